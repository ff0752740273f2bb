#pragma once
// TSkinDialog: every window the main window opens (message boxes, progress, Help, Save) wears
// the main window's skin: frameless, with its own caption bar (title and close button; drag it to
// move) and border, so it looks the same with or without a window manager. When first shown it
// is centred on its parent's window. A resizable one is sized by dragging its border.
// Subclasses and callers put their content into Body(). GUI thread only.
#include <QDialog>

class QLabel;
class QToolButton;

class TSkinDialog : public QDialog {
  Q_OBJECT
 public:
  TSkinDialog(QWidget* AParent, const QString& ATitle, bool AResizable = false);

  QWidget* Body() const { return Body_; }
  QWidget* CaptionBar() const { return Caption_; }
  QLabel* Title() const { return Title_; }
  QToolButton* CloseButton() const { return Close_; }

 protected:
  void showEvent(QShowEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;

 private:
  Qt::Edges EdgesAt(const QPoint& APos) const;

  QWidget* Caption_;
  QLabel* Title_;
  QToolButton* Close_;
  QWidget* Body_;
  bool Resizable_;
  bool Placed_ = false;
};

// Moves AWindow so that its centre is the centre of AParent's top-level window (or of the
// screen without a parent), kept inside that screen's work area.
void CentreOnParent(QWidget* AWindow, QWidget* AParent);
