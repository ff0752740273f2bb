/*
 * Paints the tool bar's pictures with QPainter strokes on a 16-unit grid, so one drawing serves
 * every size. Render makes a cleared square pixmap, scales the painter by size over 16 and hands
 * it to PaintImage, whose switch holds each picture. SkinImageIcon and SkinTrayIcon gather several
 * rendered sizes into one QIcon. SkinImageDrawn must list exactly the cases PaintImage draws, or
 * an index gets a blank icon or none at all.
 */
#include "ui/skin/SkinImageList.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kInk(0x37, 0x47, 0x4f);
const QColor kAccent(0x1e, 0x88, 0xe5);

// Draws picture AIndex into the 16 x 16 square of the painter (scaled by the caller).
void PaintImage(QPainter& p, int AIndex) {
  p.setRenderHint(QPainter::Antialiasing);
  QPen ink(kInk, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  // An index without a case falls to default and paints nothing, so its pixmap stays fully
  // transparent.
  switch (AIndex) {
    case 0: {  // stopped: grey disc with a red square
      p.setPen(QPen(QColor(0x75, 0x75, 0x75), 1));
      p.setBrush(QColor(0xe0, 0xe0, 0xe0));
      p.drawEllipse(QRectF(1, 1, 14, 14));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xd3, 0x2f, 0x2f));
      p.drawRect(QRectF(5, 5, 6, 6));
      break;
    }
    case 1: {  // running: green disc with a white play mark
      p.setPen(QPen(QColor(0x1b, 0x5e, 0x20), 1));
      p.setBrush(QColor(0x43, 0xa0, 0x47));
      p.drawEllipse(QRectF(1, 1, 14, 14));
      QPainterPath play;
      play.moveTo(6, 4.5);
      play.lineTo(11.5, 8);
      play.lineTo(6, 11.5);
      play.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawPath(play);
      break;
    }
    case 2: {  // Show Me: a funnel
      QPainterPath funnel;
      funnel.moveTo(1.5, 2.5);
      funnel.lineTo(14.5, 2.5);
      funnel.lineTo(9.5, 8.5);
      funnel.lineTo(9.5, 13.5);
      funnel.lineTo(6.5, 12);
      funnel.lineTo(6.5, 8.5);
      funnel.closeSubpath();
      p.setPen(ink);
      p.setBrush(kAccent.lighter(150));
      p.drawPath(funnel);
      break;
    }
    case 3: {  // Order By: bars of falling length with an arrow
      p.setPen(ink);
      p.drawLine(QPointF(2, 3), QPointF(2, 13));
      p.drawLine(QPointF(0.5, 11), QPointF(2, 13));
      p.drawLine(QPointF(3.5, 11), QPointF(2, 13));
      p.setPen(QPen(kAccent, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(6, 3.5), QPointF(14.5, 3.5));
      p.drawLine(QPointF(6, 7.5), QPointF(12, 7.5));
      p.drawLine(QPointF(6, 11.5), QPointF(9.5, 11.5));
      break;
    }
    case 7: {  // Refresh View: a circular arrow
      p.setPen(QPen(kAccent, 1.8, Qt::SolidLine, Qt::RoundCap));
      // Angles are in sixteenths of a degree: the arc starts at 40 degrees and runs 280, leaving
      // an 80-degree gap at the upper right where the arrowhead sits.
      p.drawArc(QRectF(2.5, 2.5, 11, 11), 40 * 16, 280 * 16);
      QPainterPath head;
      head.moveTo(13.8, 1.5);
      head.lineTo(13.8, 6.5);
      head.lineTo(9, 5.2);
      head.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(kAccent);
      p.drawPath(head);
      break;
    }
    case 9: {  // Reset Database: a cylinder with a red cross
      p.setPen(ink);
      p.setBrush(QColor(0xcf, 0xd8, 0xdc));
      // The body is drawn first so that the top ellipse, drawn over it, hides the rectangle's
      // upper edge; the half arc starting at 180 degrees and spanning 180 more rounds the base.
      p.drawRect(QRectF(2, 3.5, 10, 10));
      p.drawEllipse(QRectF(2, 1.5, 10, 4));
      p.drawArc(QRectF(2, 11.5, 10, 4), 180 * 16, 180 * 16);
      p.setPen(QPen(QColor(0xd3, 0x2f, 0x2f), 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(10.5, 9.5), QPointF(15, 14));
      p.drawLine(QPointF(15, 9.5), QPointF(10.5, 14));
      break;
    }
    default:
      break;
  }
}

QPixmap Render(int AIndex, int ASize) {
  QPixmap pixmap(ASize, ASize);
  // A new pixmap's contents are undefined, so it is cleared to transparent before painting.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  // For ASize 32 the factor is 2, so the 14-unit disc of pictures 0 and 1 spans 28 pixels.
  p.scale(ASize / 16.0, ASize / 16.0);
  PaintImage(p, AIndex);
  return pixmap;
}

}  // namespace

QIcon SkinImageIcon(int AIndex) {
  QIcon icon;
  if (!SkinImageDrawn(AIndex)) return icon;
  // With two sizes, the icon can use the 32-pixel copy on dense screens instead of scaling up the
  // 16-pixel one.
  icon.addPixmap(Render(AIndex, 16));
  icon.addPixmap(Render(AIndex, 32));
  return icon;
}

bool SkinImageDrawn(int AIndex) {
  for (int index : {0, 1, 2, 3, 7, 9})
    if (AIndex == index) return true;
  return false;
}

QIcon SkinTrayIcon(bool ARunning) {
  QIcon icon;
  // Stopped uses picture 0 and running uses picture 1, rendered at four sizes.
  for (int size : {16, 22, 32, 48}) icon.addPixmap(Render(ARunning ? 1 : 0, size));
  return icon;
}
