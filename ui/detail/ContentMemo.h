#pragma once
// TContentMemo: the read-only text viewer of the POST Data and Content pages. Courier New 10,
// black on white, white-on-navy selection, wrapping at the client width, a white gutter (with
// line numbers from 1 when asked), a light vertical line after column 80, and links drawn blue
// and underlined that a left click opens with the system's handler.
// With a scheme set, lines are coloured lazily: only the blocks on screen (and one screen ahead)
// get formats when they are painted, so a large document shows at once and scrolls freely. The
// open-comment state of earlier lines is computed on demand and in small idle slices.
// GUI thread only.
#include <QByteArray>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <vector>

#include "ui/detail/HighlightSchemes.h"

class TMemoGutter;

// Single-byte text as the viewers show it: it ends at the first zero byte, lines break at CR LF,
// a lone CR and a lone LF, and every tab becomes four spaces.
QString MemoText(const QByteArray& ABytes);

class TContentMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TContentMemo(bool ALineNumbers, QWidget* AParent = nullptr);
  ~TContentMemo() override;

  // The scheme for lazy colouring from the next drawing on; nullptr: no colouring.
  void SetScheme(const THighlightScheme* AScheme);
  const THighlightScheme* Scheme() const { return Scheme_; }

  // Replaces all lines, clears the selection and puts the caret at the start.
  void LoadText(const QByteArray& ABytes);
  // The same from a file; throws std::runtime_error naming the file when it cannot be read.
  void LoadFromFile(const QString& AFileName);

  // Gives formats to the blocks numbered AFirst..ALast now (tests and painting use it).
  void FormatBlocks(int AFirst, int ALast);
  // Open-comment state at the end of block ANumber (computed up to there when needed).
  int StateAfter(int ANumber);

  // What a link click does; opens with QDesktopServices by default.
  std::function<void(const QUrl&)> OpenLink;
  // The link under a viewport position, or an empty text.
  QString LinkAtPoint(const QPoint& APos) const;

  int GutterWidth() const;
  void PaintGutter(QPaintEvent* AEvent);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

 private:
  void ResetFormatting();
  void FormatBlock(const QTextBlock& ABlock);
  void AdvanceStates();  // one idle slice of the state pass
  void UpdateGutter(const QRect& ARect, int ADy);

  bool LineNumbers_;
  TMemoGutter* Gutter_;
  const THighlightScheme* Scheme_ = nullptr;
  std::vector<char> Formatted_;  // per block: formats applied
  std::vector<int> States_;      // state at the end of blocks 0 .. States_.size()-1
  QTimer StateTimer_;
  QPoint PressPos_;
  bool PressOnLink_ = false;
};
