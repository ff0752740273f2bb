#pragma once
// What every skinned top-level window shares: a border of TSkinForm::kBorder pixels that resizes
// the window when dragged (with the matching cursor while hovered), and caption-bar buttons of one
// look. Used by TSkinForm and TSkinDialog. GUI thread only.
#include <QtCore/qnamespace.h>

class QMouseEvent;
class QPoint;
class QSize;
class QString;
class QToolButton;
class QWidget;

// The border edges under APos in a window of ASize (none, one, or two at a corner).
Qt::Edges SkinBorderEdgesAt(const QSize& ASize, const QPoint& APos);

// On a left press over AEdges, hands the resize to the window system; true when it did.
bool StartSkinBorderResize(QWidget& AWindow, const QMouseEvent& AEvent, Qt::Edges AEdges);

// Shows the resize cursor for AEdges, or the normal cursor off the border.
void ShowSkinBorderCursor(QWidget& AWindow, Qt::Edges AEdges);

// A caption-bar button: flat, no focus, as high as the caption bar, AHint as its tooltip.
QToolButton* MakeSkinCaptionButton(QWidget* AParent, const QString& AText, const QString& AHint);
