#include "ui/detail/ContentImage.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>
#include <stdexcept>

namespace {

QByteArray FormatForExtension(const QString& AFileName) {
  const QString suffix = QFileInfo(AFileName).suffix().toLower();
  if (suffix == QLatin1String("gif")) return "gif";
  if (suffix == QLatin1String("jpg")) return "jpeg";
  if (suffix == QLatin1String("png")) return "png";
  if (suffix == QLatin1String("ico")) return "ico";
  return {};
}

[[noreturn]] void Fail(const QString& AFileName, const QString& AReason) {
  throw std::runtime_error(
      QStringLiteral("Cannot show picture \"%1\". %2").arg(AFileName, AReason).toStdString());
}

}  // namespace

TContentImage::TContentImage(QWidget* AParent) : QWidget(AParent) {}

TContentImage::~TContentImage() = default;

void TContentImage::LoadFromFile(const QString& AFileName) {
  const QByteArray format = FormatForExtension(AFileName);
  if (format.isEmpty()) Fail(AFileName, QStringLiteral("Unknown picture file extension."));
  QImageReader reader(AFileName, format);
  reader.setDecideFormatFromContent(false);
  if (format == "gif" && reader.supportsAnimation() && reader.imageCount() > 1) {
    auto movie = std::make_unique<QMovie>(AFileName, format);
    if (!movie->isValid() || !movie->jumpToFrame(0) || movie->currentImage().isNull())
      Fail(AFileName, QStringLiteral("Not a valid GIF picture."));
    connect(movie.get(), &QMovie::frameChanged, this, [this] { update(); });
    Movie_ = std::move(movie);
    Image_ = QImage();
    Movie_->start();
  } else {
    QImage image = reader.read();
    if (image.isNull()) Fail(AFileName, reader.errorString());
    Movie_.reset();
    Image_ = std::move(image);
  }
  update();
}

QImage TContentImage::CurrentFrame() const {
  return Movie_ ? Movie_->currentImage() : Image_;
}

QSize TContentImage::PictureSize() const {
  return CurrentFrame().size();
}

void TContentImage::paintEvent(QPaintEvent* AEvent) {
  const QImage frame = CurrentFrame();
  if (frame.isNull()) return;
  QPainter painter(this);
  const QPoint origin((width() - frame.width()) / 2, (height() - frame.height()) / 2);
  // Only the part that is on screen is drawn: a large picture shows its middle.
  const QRect target = AEvent->rect() & QRect(origin, frame.size());
  if (!target.isEmpty()) painter.drawImage(target, frame, target.translated(-origin));
}
