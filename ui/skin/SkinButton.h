#pragma once
// A tool bar button showing its caption beside a 16 x 16 picture from the skin's picture list.
// The picture index is state that callers read back (the server button's running state).
#include <QToolButton>

#include "ui/skin/SkinImageList.h"

class TSkinButton : public QToolButton {
  Q_OBJECT
 public:
  TSkinButton(const QString& ACaption, int AImageIndex, QWidget* AParent = nullptr)
      : QToolButton(AParent) {
    setText(ACaption);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(kSkinImageSize, kSkinImageSize));
    SetImageIndex(AImageIndex);
  }
  int ImageIndex() const { return ImageIndex_; }
  void SetImageIndex(int AIndex) {
    ImageIndex_ = AIndex;
    setIcon(SkinImageIcon(AIndex));
  }

 private:
  int ImageIndex_ = -1;
};
