#pragma once
// Integer arithmetic of the main window's size, place and split. Pure functions.
#include <QRect>
#include <QSize>

// The window's rectangle on a work area of AWorkArea: a margin of a tenth of the work area's
// WIDTH is taken from both the width and the height, and the window is centred; divisions drop
// the remainder. The work area's own offset is not added.
QRect MainFormGeometry(const QSize& AWorkArea);

// Height of the traffic panel: a third of the client height, remainder dropped.
inline int TrafficPanelHeight(int AClientHeight) {
  return AClientHeight / 3;
}

// Width of the list's last column: the list's width minus the other columns' widths, minus one
// pixel per grid line between columns, minus the vertical scroll bar's width; never below
// AMinimum.
int LastColumnWidth(int AListWidth, int AOtherColumnsWidth, int AColumnCount, int AScrollBarWidth,
                    int AMinimum);
