/*
 * Shared helpers for skinned windows. SkinBorderEdgesAt hit-tests the kBorder band inside the
 * window, StartSkinBorderResize hands a left press on that band to the window system, and
 * ShowSkinBorderCursor shows the matching cursor. MakeSkinCaptionButton builds the caption bar
 * buttons used by both TSkinForm and TSkinDialog.
 */
#include "ui/skin/SkinFrame.h"

#include <QMouseEvent>
#include <QToolButton>
#include <QWindow>

#include "ui/skin/SkinForm.h"

Qt::Edges SkinBorderEdgesAt(const QSize& ASize, const QPoint& APos) {
  constexpr int border = TSkinForm::kBorder;
  Qt::Edges edges;
  // Example: size 400 x 300 and point (2, 298) give x < 4 and y >= 296, so Left and Bottom, the
  // bottom-left corner.
  if (APos.x() < border) edges |= Qt::LeftEdge;
  if (APos.x() >= ASize.width() - border) edges |= Qt::RightEdge;
  if (APos.y() < border) edges |= Qt::TopEdge;
  if (APos.y() >= ASize.height() - border) edges |= Qt::BottomEdge;
  return edges;
}

bool StartSkinBorderResize(QWidget& AWindow, const QMouseEvent& AEvent, Qt::Edges AEdges) {
  // False tells the caller to pass the press on as usual.
  if (AEvent.button() != Qt::LeftButton || !AEdges || AWindow.windowHandle() == nullptr) {
    return false;
  }
  AWindow.windowHandle()->startSystemResize(AEdges);
  return true;
}

void ShowSkinBorderCursor(QWidget& AWindow, Qt::Edges AEdges) {
  const bool horizontal = AEdges & (Qt::LeftEdge | Qt::RightEdge);
  const bool vertical = AEdges & (Qt::TopEdge | Qt::BottomEdge);
  if (horizontal && vertical) {
    const bool falling =
        AEdges == (Qt::LeftEdge | Qt::TopEdge) || AEdges == (Qt::RightEdge | Qt::BottomEdge);
    AWindow.setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
  } else if (horizontal) {
    AWindow.setCursor(Qt::SizeHorCursor);
  } else if (vertical) {
    AWindow.setCursor(Qt::SizeVerCursor);
  } else {
    AWindow.unsetCursor();
  }
}

QToolButton* MakeSkinCaptionButton(QWidget* AParent, const QString& AText, const QString& AHint) {
  auto* button = new QToolButton(AParent);
  button->setObjectName(QStringLiteral("SkinCaptionButton"));
  button->setText(AText);
  button->setToolTip(AHint);
  // Clicking a caption button leaves keyboard focus where it was.
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoRaise(true);
  button->setFixedHeight(TSkinCaptionBar::kHeight);
  return button;
}
