/*
 * Recognises the SVG content type and rasterises SVG bodies with QSvgRenderer. The image takes the
 * drawing's own default size, limited to kMaxSide on each side.
 */
#include "ui/detail/SvgPicture.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

constexpr int kMaxSide = 4096;

}  // namespace

bool IsSvgContentType(QByteArrayView AContentType) {
  const qsizetype semi = AContentType.indexOf(';');
  const QByteArray type =
      (semi < 0 ? AContentType : AContentType.first(semi)).toByteArray().trimmed().toLower();
  return type == "image/svg+xml";
}

QImage RenderSvg(const QByteArray& ABytes) {
  QSvgRenderer renderer;
  if (!renderer.load(ABytes) || !renderer.isValid()) return {};
  QSize size = renderer.defaultSize();
  if (size.width() <= 0 || size.height() <= 0) size = QSize(300, 150);
  if (size.width() > kMaxSide || size.height() > kMaxSide)
    size = size.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  // A new QImage holds undefined pixels, so it is cleared to transparent before painting.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  painter.end();
  return image;
}
