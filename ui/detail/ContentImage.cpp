/*
 * Shows a picture on the Content page. LoadFromFile reads the file and decodes it by its
 * extension, keeping either a still QImage or, for a GIF with several frames, a QMovie over a
 * private copy of the bytes; ShowPicture and Clear replace that state directly. Painting, the
 * scroll bar ranges and SizeText all follow ActualSize_ and whether the picture is larger than the
 * viewport, and ModeChanged tells listeners when that may have changed. Show and hide events
 * resume and pause the movie.
 */
#include "ui/detail/ContentImage.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <stdexcept>

namespace {

// Only these four suffixes are recognised, in any letter case; an empty result makes LoadFromFile
// fail before the file is opened.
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

TContentImage::TContentImage(QWidget* AParent) : QAbstractScrollArea(AParent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

TContentImage::~TContentImage() = default;

void TContentImage::LoadFromFile(const QString& AFileName) {
  const QByteArray format = FormatForExtension(AFileName);
  if (format.isEmpty()) Fail(AFileName, QStringLiteral("Unknown picture file extension."));
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) Fail(AFileName, file.errorString());
  QByteArray bytes = file.readAll();
  auto buffer = std::make_unique<QBuffer>();
  buffer->setData(bytes);
  buffer->open(QIODevice::ReadOnly);
  QImageReader reader(buffer.get(), format);
  // The reader uses the extension's format and does not sniff the bytes.
  reader.setDecideFormatFromContent(false);
  // A GIF with a single frame takes the still path below.
  if (format == "gif" && reader.supportsAnimation() && reader.imageCount() > 1) {
    // The movie reads from its own buffer over its own bytes, never from the scratch file.
    auto movieBytes = bytes;
    auto movieBuffer = std::make_unique<QBuffer>();
    movieBuffer->setData(movieBytes);
    movieBuffer->open(QIODevice::ReadOnly);
    auto movie = std::make_unique<QMovie>(movieBuffer.get(), format);
    // Every check happens before any member changes, so a failure here leaves the previous picture
    // shown.
    if (!movie->isValid() || !movie->jumpToFrame(0) || movie->currentImage().isNull())
      Fail(AFileName, QStringLiteral("Not a valid GIF picture."));
    connect(movie.get(), &QMovie::frameChanged, viewport(), [this] { viewport()->update(); });
    // The old movie goes before its buffer and bytes are replaced, since it reads from them.
    Movie_.reset();
    Buffer_ = std::move(movieBuffer);
    Bytes_ = std::move(movieBytes);
    Movie_ = std::move(movie);
    Image_ = QImage();
    // A hidden viewer leaves the movie stopped; showEvent starts it.
    if (isVisible()) Movie_->start();
  } else {
    QImage image = reader.read();
    if (image.isNull()) Fail(AFileName, reader.errorString());
    Movie_.reset();
    Buffer_.reset();
    Bytes_.clear();
    Image_ = std::move(image);
  }
  ActualSize_ = false;
  UpdateScrollBars();
  viewport()->update();
}

void TContentImage::ShowPicture(QImage AImage) {
  Movie_.reset();
  Buffer_.reset();
  Bytes_.clear();
  Image_ = std::move(AImage);
  ActualSize_ = false;
  UpdateScrollBars();
  viewport()->update();
}

void TContentImage::Clear() {
  Movie_.reset();
  Buffer_.reset();
  Bytes_.clear();
  Image_ = QImage();
  ActualSize_ = false;
  UpdateScrollBars();
  viewport()->update();
}

QImage TContentImage::CurrentFrame() const {
  return Movie_ ? Movie_->currentImage() : Image_;
}

QSize TContentImage::PictureSize() const {
  return CurrentFrame().size();
}

bool TContentImage::Larger() const {
  // A viewer that is not on screen has no size to compare with.
  if (!isVisible()) return false;
  const QSize size = PictureSize();
  return size.width() > viewport()->width() || size.height() > viewport()->height();
}

void TContentImage::SetActualSize(bool AValue) {
  if (AValue == ActualSize_) return;
  ActualSize_ = AValue;
  UpdateScrollBars();
  viewport()->update();
  emit ModeChanged();
}

QString TContentImage::SizeText() const {
  if (!HasPicture()) return {};
  const QSize size = PictureSize();
  QString text = QStringLiteral(", %1 x %2 px").arg(size.width()).arg(size.height());
  if (ActualSize_)
    text += QStringLiteral(", actual size (click to fit)");
  else if (Larger())
    text += QStringLiteral(", fitted (click for actual size)");
  return text;
}

void TContentImage::UpdateScrollBars() {
  const QSize size = PictureSize();
  const bool scroll = ActualSize_ && HasPicture();
  // In actual size the range is the overhang: a 1300 px wide picture in a 1000 px viewport scrolls
  // 0..300; when fitted or empty, the range is 0.
  horizontalScrollBar()->setRange(0, scroll ? std::max(0, size.width() - viewport()->width()) : 0);
  verticalScrollBar()->setRange(0, scroll ? std::max(0, size.height() - viewport()->height()) : 0);
  horizontalScrollBar()->setPageStep(viewport()->width());
  verticalScrollBar()->setPageStep(viewport()->height());
}

void TContentImage::resizeEvent(QResizeEvent* AEvent) {
  QAbstractScrollArea::resizeEvent(AEvent);
  UpdateScrollBars();
  // Whether the picture fits may have changed, and with it the caption.
  if (isVisible()) emit ModeChanged();
}

void TContentImage::mouseReleaseEvent(QMouseEvent* AEvent) {
  QAbstractScrollArea::mouseReleaseEvent(AEvent);
  // A picture that fits never switches to actual size, but actual size can always be left.
  if (AEvent->button() == Qt::LeftButton && (Larger() || ActualSize_)) SetActualSize(!ActualSize_);
}

void TContentImage::showEvent(QShowEvent* AEvent) {
  QAbstractScrollArea::showEvent(AEvent);
  // Larger() was false while hidden, so the caption is refreshed now that a size can be compared.
  emit ModeChanged();
  if (!Movie_) return;
  // A movie paused by hideEvent resumes where it was; one never started begins.
  if (Movie_->state() == QMovie::Paused)
    Movie_->setPaused(false);
  else if (Movie_->state() == QMovie::NotRunning)
    Movie_->start();
}

void TContentImage::hideEvent(QHideEvent* AEvent) {
  QAbstractScrollArea::hideEvent(AEvent);
  // A movie nobody sees costs a timer and a decode ten times a second.
  if (Movie_) Movie_->setPaused(true);
}

void TContentImage::paintEvent(QPaintEvent* AEvent) {
  const QImage frame = CurrentFrame();
  if (frame.isNull()) return;
  QPainter painter(viewport());
  const QSize area = viewport()->size();
  if (!ActualSize_ && Larger()) {
    // Fitted: scaled down, keeping its proportions, centred.
    const QSize fitted = frame.size().scaled(area, Qt::KeepAspectRatio);
    const QRect target(
        QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
    return;
  }
  // The picture is centred on each axis where it is smaller; in actual size, an axis that
  // overhangs follows its scroll bar instead.
  QPoint origin((area.width() - frame.width()) / 2, (area.height() - frame.height()) / 2);
  if (ActualSize_) {
    if (frame.width() > area.width()) origin.setX(-horizontalScrollBar()->value());
    if (frame.height() > area.height()) origin.setY(-verticalScrollBar()->value());
  }
  // Only the part that is on screen is drawn.
  const QRect target = AEvent->rect() & QRect(origin, frame.size());
  // The source rectangle is the same area in picture coordinates.
  if (!target.isEmpty()) painter.drawImage(target, frame, target.translated(-origin));
}
