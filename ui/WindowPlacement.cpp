/*
 * Computes the main window's rectangle and the width of the list's last column with integer
 * arithmetic.
 */
#include "ui/WindowPlacement.h"

#include <algorithm>

QRect MainFormGeometry(const QSize& AWorkArea) {
  const int w = AWorkArea.width();
  const int h = AWorkArea.height();
  const int width = w - w / 10;
  // A 1920 x 1080 work area gives a margin of 192, a 1728 x 888 window and the position (96, 96).
  const int height = h - w / 10;
  return QRect((w - width) / 2, (h - height) / 2, width, height);
}

int LastColumnWidth(int AListWidth, int AOtherColumnsWidth, int AColumnCount, int AScrollBarWidth,
                    int AMinimum) {
  // A 1000 list, 430 of other columns, 6 columns and a 17 scroll bar give 1000 - 430 - 5 - 17 =
  // 548.
  return std::max(AMinimum, AListWidth - AOtherColumnsWidth - (AColumnCount - 1) - AScrollBarWidth);
}
