#pragma once
// THexView: a read-only hex view of a byte array, sixteen bytes a line: offset, the bytes in hex,
// and the printable characters (others as '.'). It keeps a shared copy of the bytes and draws
// only the lines on screen, so a body of any size shows at once. It has no selection: the
// window's Copy and Save keep the stored bytes. GUI thread only.
#include <QAbstractScrollArea>
#include <QByteArray>
#include <QString>

inline constexpr int kHexBytesPerLine = 16;

// One line of the view for the bytes at AOffset (at most kHexBytesPerLine of them), e.g.
// "00000010  48 65 6c 6c 6f 00 0a 41  42 ...  |Hello..AB...|" (hexdump's canonical layout).
QString HexLine(QByteArrayView ABytes, qint64 AOffset);

class THexView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit THexView(QWidget* AParent = nullptr);

  void SetBytes(const QByteArray& ABytes);  // shares ABytes; scrolls to the top
  const QByteArray& Bytes() const { return Bytes_; }
  qint64 LineCount() const;
  qint64 FirstVisibleLine() const;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  void UpdateScrollBars();
  int LineHeight() const;

  QByteArray Bytes_;
};
