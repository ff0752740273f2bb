#pragma once
// TContentImage: the picture viewer of the Content page. The picture is drawn centred at its own
// size, without scaling or scroll bars (a larger picture shows its middle); animated GIF pictures
// play. GUI thread only.
#include <QImage>
#include <QMovie>
#include <QString>
#include <QWidget>
#include <memory>

class TContentImage : public QWidget {
  Q_OBJECT
 public:
  explicit TContentImage(QWidget* AParent = nullptr);
  ~TContentImage() override;

  // Decodes the file by its extension (gif, jpg, png, ico; any letter case) and replaces the
  // shown picture. Throws std::runtime_error on failure and keeps the previous picture.
  void LoadFromFile(const QString& AFileName);

  bool HasPicture() const { return Movie_ || !Image_.isNull(); }
  QSize PictureSize() const;
  bool Animated() const { return Movie_ != nullptr; }
  QImage CurrentFrame() const;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  QImage Image_;
  std::unique_ptr<QMovie> Movie_;
};
