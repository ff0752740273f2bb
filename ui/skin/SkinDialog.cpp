/*
 * Builds the skinned dialog frame. The constructor puts a caption bar (title and close button)
 * above a body widget, inside a kBorder margin. An event filter on the caption bar turns left
 * presses into a system move, and the mouse handlers use the SkinFrame helpers for the border
 * cursor and resizing, only when the dialog is resizable. showEvent places the dialog once through
 * CentreOnParent.
 */
#include "ui/skin/SkinDialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/skin/SkinForm.h"
#include "ui/skin/SkinFrame.h"

void CentreOnParent(QWidget* AWindow, QWidget* AParent) {
  const QWidget* owner = AParent ? AParent->window() : nullptr;
  QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
  // With no screen at all the area is invalid, so the window is centred on nothing useful and not
  // clamped.
  const QRect area = screen ? screen->availableGeometry() : QRect();
  QRect frame(QPoint(0, 0), AWindow->size());
  frame.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center() : area.center());
  if (area.isValid()) {
    // Never partly off the screen: its caption bar must stay reachable.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
  }
  AWindow->move(frame.topLeft());
}

TSkinDialog::TSkinDialog(QWidget* AParent, const QString& ATitle, bool AResizable)
    : QDialog(AParent, Qt::Dialog | Qt::FramelessWindowHint),
      Caption_(new QWidget(this)),
      Title_(new QLabel(ATitle, Caption_)),
      Close_(MakeSkinCaptionButton(Caption_, QStringLiteral("\u2715"), QStringLiteral("Close"))),
      Body_(new QWidget(this)),
      Resizable_(AResizable) {
  setObjectName(QStringLiteral("SkinDialog"));
  setAttribute(Qt::WA_StyledBackground);
  setWindowTitle(ATitle);
  // Without a button held, move events reach mouseMoveEvent only with tracking on, which the
  // border cursor needs; a fixed-size dialog does not need them.
  setMouseTracking(AResizable);
  Caption_->setObjectName(QStringLiteral("SkinCaptionBar"));
  Caption_->setAttribute(Qt::WA_StyledBackground);
  Caption_->setFixedHeight(TSkinCaptionBar::kHeight);
  // The caption bar is a plain QWidget, so its presses are caught here rather than in a subclass.
  Caption_->installEventFilter(this);
  Title_->setObjectName(QStringLiteral("SkinCaptionTitle"));
  Close_->setProperty("closeButton", true);
  connect(Close_, &QToolButton::clicked, this, &QDialog::reject);
  // Keeps the caption label in step with any later setWindowTitle call.
  connect(this, &QWidget::windowTitleChanged, Title_, &QLabel::setText);
  auto* captionLayout = new QHBoxLayout(Caption_);
  captionLayout->setContentsMargins(8, 0, 0, 0);
  captionLayout->addWidget(Title_, 1);
  captionLayout->addWidget(Close_);
  Body_->setObjectName(QStringLiteral("SkinDialogBody"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(TSkinForm::kBorder, TSkinForm::kBorder, TSkinForm::kBorder,
                             TSkinForm::kBorder);
  layout->setSpacing(0);
  layout->addWidget(Caption_);
  layout->addWidget(Body_, 1);
}

void TSkinDialog::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // Placed once; after that the user's moves are kept.
  if (Placed_) return;
  // Set before centring so a hide and show later keeps the position the user chose.
  Placed_ = true;
  CentreOnParent(this, parentWidget());
}

bool TSkinDialog::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Dragging the caption bar moves the window, as on the main window.
  if (AWatched == Caption_ && AEvent->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton && windowHandle()) {
    windowHandle()->startSystemMove();
    // Consumed, so the caption bar sees no press after the move starts.
    return true;
  }
  return QDialog::eventFilter(AWatched, AEvent);
}

Qt::Edges TSkinDialog::EdgesAt(const QPoint& APos) const {
  // A fixed-size dialog reports no edges, so it shows no resize cursor and never starts a resize.
  if (!Resizable_) return {};
  return SkinBorderEdgesAt(size(), APos);
}

void TSkinDialog::mousePressEvent(QMouseEvent* AEvent) {
  // A press that starts a resize is not passed on to QDialog.
  if (StartSkinBorderResize(*this, *AEvent, EdgesAt(AEvent->position().toPoint()))) return;
  QDialog::mousePressEvent(AEvent);
}

void TSkinDialog::mouseMoveEvent(QMouseEvent* AEvent) {
  ShowSkinBorderCursor(*this, EdgesAt(AEvent->position().toPoint()));
  QDialog::mouseMoveEvent(AEvent);
}
