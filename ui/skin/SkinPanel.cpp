/*
 * Builds a panel whose layout holds the fixed-height caption and, below it, at most one body
 * widget that takes all the remaining height.
 */
#include "ui/skin/SkinPanel.h"

#include <QVBoxLayout>

TSkinPanel::TSkinPanel(const QString& ACaption, QWidget* AParent)
    : QWidget(AParent), Caption_(new QLabel(ACaption, this)) {
  setObjectName(QStringLiteral("SkinPanel"));
  Caption_->setObjectName(QStringLiteral("PanelCaption"));
  Caption_->setFixedHeight(kCaptionHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Caption_);
}

void TSkinPanel::SetBody(QWidget* AWidget) {
  // Replacing a body removes and deletes the previous one, so the panel holds one body at a time.
  if (Body_ != nullptr) {
    layout()->removeWidget(Body_);
    delete Body_;
  }
  Body_ = AWidget;
  AWidget->setParent(this);
  static_cast<QVBoxLayout*>(layout())->addWidget(AWidget, 1);
}
