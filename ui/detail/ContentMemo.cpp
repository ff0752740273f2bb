/*
 * Implements a read-only text viewer that loads text in stages and colours it lazily. The load
 * methods hand text to a TMemoTextBuilder and show its first part at once; AppendSlice then runs
 * from a zero-delay timer to decode and insert the rest. FormatBlock gives formats to blocks as
 * paintEvent reaches them, using the open-comment state from StateAfter, while AdvanceStates fills
 * States_ in timed slices. Formatted_ and States_ hold one entry per block and are reset whenever
 * the document is replaced or the scheme changes. A gutter widget draws line numbers, and link
 * clicks go through OpenLink.
 */
#include "ui/detail/ContentMemo.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>
#include <stdexcept>

#include "ui/detail/SchemeHighlighter.h"
#include "ui/detail/TextDecoding.h"

namespace {
constexpr int kRightMarginColumn = 80;
const QColor kRightMarginColor(226, 226, 226);
constexpr int kPlainGutterWidth = 12;
// Milliseconds of state computation per idle slice of AdvanceStates.
constexpr int kStateSliceMs = 8;
// The first part of a text put into the document at once; the rest follows in idle slices.
constexpr qsizetype kFirstPart = 64 * 1024;
// Bytes decoded, or characters inserted, per AppendSlice call.
constexpr qsizetype kSlicePart = 128 * 1024;
// How many blocks back the open-comment state is computed on demand; further back, the block is
// coloured as if no comment were open until the idle pass gets there.
constexpr int kOnDemandStates = 4000;
}  // namespace

// Draws nothing itself: its paint event goes to the memo's PaintGutter, and its width follows
// GutterWidth.
class TMemoGutter : public QWidget {
 public:
  explicit TMemoGutter(TContentMemo* AMemo) : QWidget(AMemo), Memo_(AMemo) {}
  QSize sizeHint() const override { return {Memo_->GutterWidth(), 0}; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override { Memo_->PaintGutter(AEvent); }

 private:
  TContentMemo* Memo_;
};

TContentMemo::TContentMemo(bool ALineNumbers, QWidget* AParent)
    : QPlainTextEdit(AParent),
      LineNumbers_(ALineNumbers),
      Gutter_(new TMemoGutter(this)),
      Builder_(std::make_unique<TMemoTextBuilder>()) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QFont font(QStringLiteral("Courier New"));
  font.setPointSize(10);
  font.setStyleHint(QFont::TypeWriter);
  setFont(font);
  document()->setDefaultFont(font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  // The inactive colours match the active ones, so a selection stays navy when focus leaves.
  palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0, 0, 128));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
  setPalette(palette);
  // Tab stops fall every four space widths of the font.
  setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(u' '));
  // Mouse tracking lets mouseMoveEvent set the hand cursor over links without a button pressed.
  viewport()->setMouseTracking(true);
  OpenLink = [](const QUrl& AUrl) { QDesktopServices::openUrl(AUrl); };

  // A change of the margin re-lays out every block, so it changes only when the digits no longer
  // fit (the width holds seven digits from the start: a 50 MB page has some 700,000 lines).
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this] {
    if (viewportMargins().left() != GutterWidth()) setViewportMargins(GutterWidth(), 0, 0, 0);
  });
  // Keeps the gutter scrolling and repainting in step with the text.
  connect(this, &QPlainTextEdit::updateRequest, this, &TContentMemo::UpdateGutter);
  setViewportMargins(GutterWidth(), 0, 0, 0);
  // Both timers are single-shot and re-armed by the slice they run, so each slice waits until
  // pending events are handled.
  StateTimer_.setSingleShot(true);
  connect(&StateTimer_, &QTimer::timeout, this, &TContentMemo::AdvanceStates);
  LoadTimer_.setSingleShot(true);
  connect(&LoadTimer_, &QTimer::timeout, this, &TContentMemo::AppendSlice);
}

TContentMemo::~TContentMemo() = default;

void TContentMemo::SetScheme(const THighlightScheme* AScheme) {
  if (AScheme == Scheme_) return;
  // Formats of the old scheme go from the blocks that have them.
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    const auto n = static_cast<std::size_t>(block.blockNumber());
    if (n < Formatted_.size() && Formatted_[n]) {
      block.layout()->clearFormats();
      document()->markContentsDirty(block.position(), block.length());
    }
  }
  Scheme_ = AScheme;
  ResetFormatting();
  viewport()->update();
}

void TContentMemo::LoadText(const QByteArray& ABytes, QByteArrayView AContentType) {
  const TCharsetChoice choice = ChooseBodyCharset(AContentType, ABytes);
  // A Latin-1 fallback gets no decoder name, and the first BomLength bytes are skipped.
  LoadBytes(ABytes, choice.Source == TCharsetSource::Latin1Fallback ? QByteArray() : choice.Name,
            choice.BomLength);
}

void TContentMemo::LoadField(const QByteArray& ABytes) {
  LoadBytes(ABytes, IsValidUtf8(ABytes) ? QByteArray("UTF-8") : QByteArray(), 0);
}

void TContentMemo::LoadBytes(const QByteArray& ABytes, const QByteArray& ACharset,
                             qsizetype ASkip) {
  LoadTimer_.stop();
  Builder_ = std::make_unique<TMemoTextBuilder>();
  Raw_ = ABytes;
  // The skip is clamped, so a BOM length larger than the data leaves nothing to decode.
  RawAt_ = std::min(ASkip, Raw_.size());
  Decoder_.reset();
  if (!ACharset.isEmpty()) {
    Decoder_ = std::make_unique<QStringDecoder>(ACharset.constData());
    // An unknown charset name gives an invalid decoder, and the text falls back to Latin-1.
    if (!Decoder_->isValid()) Decoder_.reset();
  }
  DecodePart(kFirstPart);
  // The document's first part goes only as far as the builder's Stable() position.
  PendingAt_ = Builder_->Stable();
  ShowFirstPart();
}

void TContentMemo::LoadDecoded(const QString& AText) {
  LoadTimer_.stop();
  Raw_.clear();
  RawAt_ = 0;
  Decoder_.reset();
  Builder_ = std::make_unique<TMemoTextBuilder>();
  // Here the whole text is appended at once and marked last, so only the insertion into the
  // document is sliced.
  Builder_->Append(AText, true);
  PendingAt_ = std::min(Pending().Text.size(), kFirstPart);
  // A cut between a high and a low surrogate steps back one: if index 65536 holds a low surrogate,
  // 65535 characters are shown and the pair goes in with the next slice.
  if (PendingAt_ > 1 && PendingAt_ < Pending().Text.size() &&
      Pending().Text[PendingAt_].isLowSurrogate())
    --PendingAt_;
  ShowFirstPart();
}

void TContentMemo::ShowFirstPart() {
  // setPlainText replaces the document, so formatting flags and states are reset against its new
  // block count right after.
  setPlainText(Pending().Text.left(PendingAt_));
  ResetFormatting();
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  // A zero delay lets the first part paint before the next slice runs.
  if (Loading()) LoadTimer_.start(0);
}

void TContentMemo::DecodePart(qsizetype ABytes) {
  const qsizetype count = std::min(ABytes, Raw_.size() - RawAt_);
  const QByteArrayView part = QByteArrayView(Raw_).sliced(RawAt_, count);
  RawAt_ += count;
  const bool last = RawAt_ >= Raw_.size();
  // The decoder is stateful, so a multibyte character split across two parts is completed on the
  // next call.
  const QString text = Decoder_ ? Decoder_->decode(part) : QString::fromLatin1(part);
  Builder_->Append(text, last);
  // A zero character ends the text: the rest of the bytes is not shown.
  if (last || Builder_->Finished()) {
    Raw_.clear();
    RawAt_ = 0;
  }
}

void TContentMemo::AppendSlice() {
  if (!Loading()) return;
  // More bytes are decoded only when the stable text would not cover the whole next slice.
  if (PendingAt_ + kSlicePart > Builder_->Stable() && RawAt_ < Raw_.size()) DecodePart(kSlicePart);
  qsizetype end = std::min(Builder_->Stable(), PendingAt_ + kSlicePart);
  // A slice ends between characters, not inside a surrogate pair.
  if (end > PendingAt_ + 1 && end < Pending().Text.size() && Pending().Text[end].isLowSurrogate())
    --end;
  if (end > PendingAt_) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringView(Pending().Text).sliced(PendingAt_, end - PendingAt_).toString());
    PendingAt_ = end;
  }
  Formatted_.resize(static_cast<std::size_t>(document()->blockCount()), 0);
  // While text remains, the next slice is queued; once everything is in, the state pass starts
  // unless it is already running.
  if (Loading()) {
    LoadTimer_.start(0);
  } else if (Scheme_ && CarriesLineState(*Scheme_) && !StateTimer_.isActive()) {
    StateTimer_.start(0);
  }
}

void TContentMemo::FinishLoading() {
  while (Loading()) AppendSlice();
  // The loop can leave the timer armed from a slice that still had work; stopping it drops that
  // call.
  LoadTimer_.stop();
}

void TContentMemo::LoadFromFile(const QString& AFileName, QByteArrayView AContentType) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                 .arg(AFileName, file.errorString())
                                 .toStdString());
  LoadText(file.readAll(), AContentType);
}

void TContentMemo::ResetFormatting() {
  // Every block starts as unformatted, and no state is known.
  Formatted_.assign(static_cast<std::size_t>(document()->blockCount()), 0);
  States_.clear();
  StateTimer_.stop();
  // The state pass starts once the first screen is up.
  if (Scheme_ && CarriesLineState(*Scheme_)) StateTimer_.start(50);
}

int TContentMemo::StateAfter(int ANumber) {
  // Without a scheme, or for the block before the first, the state is normal.
  if (!Scheme_ || ANumber < 0) return kStateNormal;
  if (!CarriesLineState(*Scheme_)) return kStateNormal;
  if (static_cast<std::size_t>(ANumber) < States_.size()) return States_[ANumber];
  // States are computed in order, each from the one before: with 10 known and ANumber 12, blocks
  // 10, 11 and 12 are highlighted without collecting spans.
  QTextBlock block = document()->findBlockByNumber(static_cast<int>(States_.size()));
  while (block.isValid() && static_cast<std::size_t>(ANumber) >= States_.size()) {
    const int in = States_.empty() ? kStateNormal : States_.back();
    States_.push_back(HighlightLine(*Scheme_, block.text(), in, nullptr));
    block = block.next();
  }
  // A number past the last block gets the last block's state.
  return States_.empty() ? kStateNormal
                         : States_[std::min<std::size_t>(ANumber, States_.size() - 1)];
}

void TContentMemo::AdvanceStates() {
  if (!Scheme_ || !CarriesLineState(*Scheme_)) return;
  const int count = document()->blockCount();
  QElapsedTimer clock;
  clock.start();
  QTextBlock block = document()->findBlockByNumber(static_cast<int>(States_.size()));
  // The clock is checked only between batches of 64 blocks, so a slice may run past 8 ms by up to
  // one batch.
  while (block.isValid() && clock.elapsed() < kStateSliceMs) {
    for (int k = 0; k < 64 && block.isValid(); ++k) {
      const int in = States_.empty() ? kStateNormal : States_.back();
      States_.push_back(HighlightLine(*Scheme_, block.text(), in, nullptr));
      block = block.next();
    }
  }
  if (static_cast<int>(States_.size()) < count) {
    StateTimer_.start(0);
    return;
  }
  // The pass is done: blocks coloured provisionally are coloured again when next shown.
  bool provisional = false;
  for (char& formatted : Formatted_) {
    if (formatted == 2) {
      formatted = 0;
      provisional = true;
    }
  }
  if (provisional) viewport()->update();
}

void TContentMemo::FormatBlock(const QTextBlock& ABlock) {
  const auto n = static_cast<std::size_t>(ABlock.blockNumber());
  if (n >= Formatted_.size()) Formatted_.resize(static_cast<std::size_t>(blockCount()), 0);
  // Each block is formatted once, until its flag is cleared.
  if (n >= Formatted_.size() || Formatted_[n]) return;
  // Far ahead of the state pass, the block is coloured for now as if no comment were open; the
  // pass colours it again once it knows.
  const bool known = !CarriesLineState(*Scheme_) ||
                     n <= States_.size() + static_cast<std::size_t>(kOnDemandStates);
  // For example, with 1000 states known, block 6000 lies past 5000 and gets flag 2 with the normal
  // state; block 4500 gets flag 1, and StateAfter first computes blocks 1000 to 4499.
  Formatted_[n] = known ? 1 : 2;
  std::vector<THighlightSpan> spans;
  HighlightLine(*Scheme_, ABlock.text(), known ? StateAfter(static_cast<int>(n) - 1) : kStateNormal,
                &spans);
  QList<QTextLayout::FormatRange> ranges;
  ranges.reserve(static_cast<qsizetype>(spans.size()));
  for (const THighlightSpan& span : spans) ranges.append({span.Start, span.Length, *span.Format});
  ABlock.layout()->setFormats(ranges);
  document()->markContentsDirty(ABlock.position(), ABlock.length());
}

void TContentMemo::FormatBlocks(int AFirst, int ALast) {
  if (!Scheme_) return;
  for (QTextBlock block = document()->findBlockByNumber(AFirst);
       block.isValid() && block.blockNumber() <= ALast; block = block.next())
    FormatBlock(block);
}

void TContentMemo::paintEvent(QPaintEvent* AEvent) {
  if (Scheme_) {
    // What is on screen and one screen below it.
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    const qreal limit = 2.0 * viewport()->height();
    // Formatting happens before the base class paints, so these blocks are drawn with colour in
    // this same pass.
    while (block.isValid() && top <= limit) {
      FormatBlock(block);
      top += blockBoundingRect(block).height();
      block = block.next();
    }
  }
  QPlainTextEdit::paintEvent(AEvent);
  QPainter painter(viewport());
  painter.setPen(kRightMarginColor);
  const qreal x = contentOffset().x() + document()->documentMargin() +
                  kRightMarginColumn * QFontMetricsF(font()).horizontalAdvance(u'x');
  // The line sits 80 widths of 'x' past the document margin and moves with horizontal scrolling
  // through contentOffset.
  const int ix = qRound(x);
  painter.drawLine(ix, AEvent->rect().top(), ix, AEvent->rect().bottom());
}

int TContentMemo::GutterWidth() const {
  if (!LineNumbers_) return kPlainGutterWidth;
  int digits = 1;
  // The gutter holds the digits of the block count but at least seven: 12,345,678 blocks need 8,
  // so it widens by one digit.
  for (int count = std::max(1, blockCount()); count >= 10; count /= 10) ++digits;
  return 10 + fontMetrics().horizontalAdvance(u'9') * std::max(digits, 7);
}

void TContentMemo::UpdateGutter(const QRect& ARect, int ADy) {
  // A scroll moves the gutter's pixels by the same amount; any other update repaints the matching
  // band.
  if (ADy)
    Gutter_->scroll(0, ADy);
  else
    Gutter_->update(0, ARect.y(), Gutter_->width(), ARect.height());
}

void TContentMemo::resizeEvent(QResizeEvent* AEvent) {
  QPlainTextEdit::resizeEvent(AEvent);
  const QRect area = contentsRect();
  // The gutter occupies the left viewport margin reserved by setViewportMargins.
  Gutter_->setGeometry(QRect(area.left(), area.top(), GutterWidth(), area.height()));
}

void TContentMemo::PaintGutter(QPaintEvent* AEvent) {
  QPainter painter(Gutter_);
  painter.fillRect(AEvent->rect(), Qt::white);
  if (!LineNumbers_) return;
  painter.setPen(QColor(128, 128, 128));
  painter.setFont(font());
  QTextBlock block = firstVisibleBlock();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  const int lineHeight = fontMetrics().height();
  while (block.isValid() && top <= AEvent->rect().bottom()) {
    const int bottom = top + qRound(blockBoundingRect(block).height());
    const int number = block.blockNumber();
    const bool continued =
        std::binary_search(Pending().Continued.begin(), Pending().Continued.end(), number);
    // Pieces continuing a long line get no number; binary_search needs Continued to be sorted.
    if (block.isVisible() && bottom >= AEvent->rect().top() && !continued)
      painter.drawText(0, top, Gutter_->width() - 5, lineHeight, Qt::AlignRight,
                       QString::number(LineNumber(number)));
    block = block.next();
    top = bottom;
  }
}

QString TContentMemo::LinkAtPoint(const QPoint& APos) const {
  const QTextCursor cursor = cursorForPosition(APos);
  const QTextBlock block = cursor.block();
  if (!block.isValid()) return {};
  int index = cursor.positionInBlock();
  // cursorForPosition gives the nearest character boundary; a point left of that caret lies in the
  // previous character.
  if (APos.x() < cursorRect(cursor).x()) --index;
  const QString text = block.text();
  return LinkAt(text, index).toString();
}

void TContentMemo::mousePressEvent(QMouseEvent* AEvent) {
  PressPos_ = AEvent->position().toPoint();
  // Only a left press that starts on a link can open one on release.
  PressOnLink_ = AEvent->button() == Qt::LeftButton && !LinkAtPoint(PressPos_).isEmpty();
  QPlainTextEdit::mousePressEvent(AEvent);
}

void TContentMemo::mouseMoveEvent(QMouseEvent* AEvent) {
  const bool onLink = !LinkAtPoint(AEvent->position().toPoint()).isEmpty();
  viewport()->setCursor(onLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
  QPlainTextEdit::mouseMoveEvent(AEvent);
}

void TContentMemo::mouseReleaseEvent(QMouseEvent* AEvent) {
  // The base class handles selection first, whether or not a link opens.
  QPlainTextEdit::mouseReleaseEvent(AEvent);
  const QPoint pos = AEvent->position().toPoint();
  if (AEvent->button() != Qt::LeftButton || !PressOnLink_) return;
  PressOnLink_ = false;
  // A drag that selects text is not a click.
  if ((pos - PressPos_).manhattanLength() > 4) return;
  const QString link = LinkAtPoint(pos);
  if (!link.isEmpty() && OpenLink) OpenLink(LinkUrl(link));
}

QMimeData* TContentMemo::createMimeDataFromSelection() const {
  const QTextCursor cursor = textCursor();
  // The caller takes ownership of the QMimeData, which stays empty when nothing is selected.
  auto* data = new QMimeData;
  if (!cursor.hasSelection()) return data;
  const int start = cursor.selectionStart();
  const int end = cursor.selectionEnd();
  QString text;
  for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() <= end;
       block = block.next()) {
    const int from = std::max(start - block.position(), 0);
    // The end stops before the block's length, which counts the separator after its last
    // character.
    const int to = std::min(end - block.position(), block.length() - 1);
    // A line break goes in only before a block that starts a new line, so the pieces of one long
    // line join without one.
    if (block.position() > start &&
        !std::binary_search(Pending().Continued.begin(), Pending().Continued.end(),
                            block.blockNumber()))
      text += u'\n';
    text += block.text().mid(from, to - from);
  }
  data->setText(text);
  return data;
}
