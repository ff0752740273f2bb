#pragma once
// TContentMemo: the read-only text viewer of the POST Data and Content pages. Courier New 10,
// black on white, white-on-navy selection, wrapping at the client width, a white gutter (with
// line numbers from 1 when asked), a light vertical line after column 80, and links drawn blue
// and underlined that a left click opens with the system's handler.
// With a scheme set, lines are coloured lazily: only the blocks on screen (and one screen ahead)
// get formats when they are painted, so a large document shows at once and scrolls freely. The
// open-comment state of earlier lines is computed in small idle slices (and on demand for a
// short way back). Very long lines are shown in pieces (MemoText); a large text is put into the
// document in slices from the event loop, its first screen at once. GUI thread only.
#include <QByteArray>
#include <QByteArrayView>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "ui/detail/HighlightSchemes.h"
#include "ui/detail/MemoText.h"

class TMemoGutter;

class TContentMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TContentMemo(bool ALineNumbers, QWidget* AParent = nullptr);
  ~TContentMemo() override;

  // The scheme for lazy colouring from the next drawing on; nullptr: no colouring.
  void SetScheme(const THighlightScheme* AScheme);
  const THighlightScheme* Scheme() const { return Scheme_; }

  // Replaces all lines, clears the selection and puts the caret at the start. LoadText decodes
  // a body in its character set (ChooseBodyCharset with AContentType); LoadField decodes URL,
  // header or POST data text (UTF-8 when valid, else Latin-1); LoadDecoded takes text. Large
  // bytes are decoded part by part as they are put into the document.
  void LoadText(const QByteArray& ABytes, QByteArrayView AContentType = {});
  void LoadField(const QByteArray& ABytes);
  void LoadDecoded(const QString& AText);
  // LoadText from a file; throws std::runtime_error naming the file when it cannot be read.
  void LoadFromFile(const QString& AFileName, QByteArrayView AContentType = {});
  // Whether part of the text still waits to be put into the document; FinishLoading puts it all.
  bool Loading() const { return PendingAt_ < Pending().Text.size() || RawAt_ < Raw_.size(); }
  void FinishLoading();
  // The line number (from 1) of a block: pieces of a long line share their line's number.
  int LineNumber(int ABlock) const { return MemoLineNumber(Pending().Continued, ABlock); }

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
  // Copies the selection with the pieces of a long line joined again.
  QMimeData* createMimeDataFromSelection() const override;

 private:
  void ResetFormatting();
  void FormatBlock(const QTextBlock& ABlock);
  void AdvanceStates();  // one idle slice of the state pass
  void AppendSlice();    // one idle slice of a large text
  void LoadBytes(const QByteArray& ABytes, const QByteArray& ACharset, qsizetype ASkip);
  // Shows what is decoded so far from the top, and goes on loading the rest from the event loop.
  void ShowFirstPart();
  void DecodePart(qsizetype ABytes);  // decodes up to ABytes more of Raw_ into Builder_
  const TMemoText& Pending() const { return Builder_->Result(); }
  void UpdateGutter(const QRect& ARect, int ADy);

  bool LineNumbers_;
  TMemoGutter* Gutter_;
  const THighlightScheme* Scheme_ = nullptr;
  std::vector<char> Formatted_;  // per block: 0 none, 1 formats applied, 2 applied provisionally
  std::unique_ptr<TMemoTextBuilder> Builder_;  // the display text so far and its pieces
  qsizetype PendingAt_ = 0;                    // how much of that text the document holds
  QByteArray Raw_;                             // bytes still being decoded (shared, not copied)
  qsizetype RawAt_ = 0;                        // how much of Raw_ is decoded
  std::unique_ptr<QStringDecoder> Decoder_;    // nullptr: Latin-1
  QTimer LoadTimer_;
  std::vector<int> States_;  // state at the end of blocks 0 .. States_.size()-1
  QTimer StateTimer_;
  QPoint PressPos_;
  bool PressOnLink_ = false;
};
