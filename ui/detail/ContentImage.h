#pragma once
// TContentImage: the picture viewer of the Content page. A picture that fits is drawn centred at
// its own size; a larger one is shown fitted to the page, and a left click toggles between fitted
// and its actual size (scrollable). Animated GIF pictures play while the viewer is shown and
// pause while it is hidden. The viewer keeps its own copy of the picture's bytes, so the scratch
// file may be overwritten at any time. GUI thread only.
#include <QAbstractScrollArea>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QMovie>
#include <QString>
#include <memory>

class TContentImage : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TContentImage(QWidget* AParent = nullptr);
  ~TContentImage() override;

  // Decodes the file by its extension (gif, jpg, png, ico; any letter case) and replaces the
  // shown picture, fitted. Throws std::runtime_error on failure and keeps the previous picture.
  void LoadFromFile(const QString& AFileName);
  // Shows a picture decoded elsewhere (an SVG drawing), fitted, in place of the shown one.
  void ShowPicture(QImage AImage);
  void Clear();

  bool HasPicture() const { return Movie_ || !Image_.isNull(); }
  QSize PictureSize() const;
  bool Animated() const { return Movie_ != nullptr; }
  bool Playing() const { return Movie_ && Movie_->state() == QMovie::Running; }
  QImage CurrentFrame() const;
  QMovie* Movie() const { return Movie_.get(); }  // nullptr for a still picture

  // Whether the picture is larger than the viewer, so that the two sizes differ.
  bool Larger() const;
  bool ActualSize() const { return ActualSize_; }
  void SetActualSize(bool AValue);
  // ", 1300 x 900 px" with ", fitted (click for actual size)" or ", actual size" for a picture
  // larger than the viewer.
  QString SizeText() const;

 signals:
  void ModeChanged();

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

 private:
  void UpdateScrollBars();

  QImage Image_;
  // The movie reads its frames from Buffer_, which reads Bytes_; declared in that order so the
  // movie goes first.
  QByteArray Bytes_;
  std::unique_ptr<QBuffer> Buffer_;
  std::unique_ptr<QMovie> Movie_;
  bool ActualSize_ = false;
};
