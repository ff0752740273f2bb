#include "ui/detail/ContentMemo.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <stdexcept>

#include "ui/detail/SchemeHighlighter.h"

namespace {
constexpr int kRightMarginColumn = 80;
const QColor kRightMarginColor(226, 226, 226);
constexpr int kPlainGutterWidth = 12;
constexpr int kStateSliceMs = 8;
}  // namespace

class TMemoGutter : public QWidget {
 public:
  explicit TMemoGutter(TContentMemo* AMemo) : QWidget(AMemo), Memo_(AMemo) {}
  QSize sizeHint() const override { return {Memo_->GutterWidth(), 0}; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override { Memo_->PaintGutter(AEvent); }

 private:
  TContentMemo* Memo_;
};

QString MemoText(const QByteArray& ABytes) {
  qsizetype size = ABytes.indexOf('\0');
  if (size < 0) size = ABytes.size();
  QString text;
  text.reserve(size + size / 16);
  const char* data = ABytes.constData();
  qsizetype run = 0;  // start of the bytes not yet appended
  for (qsizetype i = 0; i < size; ++i) {
    const char c = data[i];
    if (c != '\r' && c != '\t') continue;
    text.append(QLatin1StringView(data + run, i - run));
    if (c == '\r') {
      if (i + 1 < size && data[i + 1] == '\n') ++i;
      text.append(u'\n');
    } else {
      text.append(QLatin1StringView("    "));
    }
    run = i + 1;
  }
  text.append(QLatin1StringView(data + run, size - run));
  return text;
}

TContentMemo::TContentMemo(bool ALineNumbers, QWidget* AParent)
    : QPlainTextEdit(AParent), LineNumbers_(ALineNumbers), Gutter_(new TMemoGutter(this)) {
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
  palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0, 0, 128));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
  setPalette(palette);
  setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(u' '));
  viewport()->setMouseTracking(true);
  OpenLink = [](const QUrl& AUrl) { QDesktopServices::openUrl(AUrl); };

  // A change of the margin re-lays out every block, so it changes only when the digits no longer
  // fit (the width holds five digits from the start).
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this] {
    if (viewportMargins().left() != GutterWidth()) setViewportMargins(GutterWidth(), 0, 0, 0);
  });
  connect(this, &QPlainTextEdit::updateRequest, this, &TContentMemo::UpdateGutter);
  setViewportMargins(GutterWidth(), 0, 0, 0);
  StateTimer_.setSingleShot(true);
  connect(&StateTimer_, &QTimer::timeout, this, &TContentMemo::AdvanceStates);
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

void TContentMemo::LoadText(const QByteArray& ABytes) {
  setPlainText(MemoText(ABytes));
  ResetFormatting();
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
}

void TContentMemo::LoadFromFile(const QString& AFileName) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                 .arg(AFileName, file.errorString())
                                 .toStdString());
  LoadText(file.readAll());
}

void TContentMemo::ResetFormatting() {
  Formatted_.assign(static_cast<std::size_t>(document()->blockCount()), 0);
  States_.clear();
  StateTimer_.stop();
  // The state pass starts once the first screen is up.
  if (Scheme_ && !Scheme_->CommentStart.isEmpty()) StateTimer_.start(50);
}

int TContentMemo::StateAfter(int ANumber) {
  if (!Scheme_ || ANumber < 0) return kStateNormal;
  if (Scheme_->CommentStart.isEmpty()) return kStateNormal;
  if (static_cast<std::size_t>(ANumber) < States_.size()) return States_[ANumber];
  QTextBlock block = document()->findBlockByNumber(static_cast<int>(States_.size()));
  while (block.isValid() && static_cast<std::size_t>(ANumber) >= States_.size()) {
    const int in = States_.empty() ? kStateNormal : States_.back();
    States_.push_back(HighlightLine(*Scheme_, block.text(), in, nullptr));
    block = block.next();
  }
  return States_.empty() ? kStateNormal
                         : States_[std::min<std::size_t>(ANumber, States_.size() - 1)];
}

void TContentMemo::AdvanceStates() {
  if (!Scheme_ || Scheme_->CommentStart.isEmpty()) return;
  const int count = document()->blockCount();
  QElapsedTimer clock;
  clock.start();
  QTextBlock block = document()->findBlockByNumber(static_cast<int>(States_.size()));
  while (block.isValid() && clock.elapsed() < kStateSliceMs) {
    for (int k = 0; k < 256 && block.isValid(); ++k) {
      const int in = States_.empty() ? kStateNormal : States_.back();
      States_.push_back(HighlightLine(*Scheme_, block.text(), in, nullptr));
      block = block.next();
    }
  }
  if (static_cast<int>(States_.size()) < count) StateTimer_.start(0);
}

void TContentMemo::FormatBlock(const QTextBlock& ABlock) {
  const auto n = static_cast<std::size_t>(ABlock.blockNumber());
  if (n >= Formatted_.size()) Formatted_.resize(static_cast<std::size_t>(blockCount()), 0);
  if (n >= Formatted_.size() || Formatted_[n]) return;
  Formatted_[n] = 1;
  std::vector<THighlightSpan> spans;
  HighlightLine(*Scheme_, ABlock.text(), StateAfter(static_cast<int>(n) - 1), &spans);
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
  const int ix = qRound(x);
  painter.drawLine(ix, AEvent->rect().top(), ix, AEvent->rect().bottom());
}

int TContentMemo::GutterWidth() const {
  if (!LineNumbers_) return kPlainGutterWidth;
  int digits = 1;
  for (int count = std::max(1, blockCount()); count >= 10; count /= 10) ++digits;
  return 10 + fontMetrics().horizontalAdvance(u'9') * std::max(digits, 5);
}

void TContentMemo::UpdateGutter(const QRect& ARect, int ADy) {
  if (ADy)
    Gutter_->scroll(0, ADy);
  else
    Gutter_->update(0, ARect.y(), Gutter_->width(), ARect.height());
}

void TContentMemo::resizeEvent(QResizeEvent* AEvent) {
  QPlainTextEdit::resizeEvent(AEvent);
  const QRect area = contentsRect();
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
    if (block.isVisible() && bottom >= AEvent->rect().top())
      painter.drawText(0, top, Gutter_->width() - 5, lineHeight, Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
    block = block.next();
    top = bottom;
  }
}

QString TContentMemo::LinkAtPoint(const QPoint& APos) const {
  const QTextCursor cursor = cursorForPosition(APos);
  const QTextBlock block = cursor.block();
  if (!block.isValid()) return {};
  int index = cursor.positionInBlock();
  if (APos.x() < cursorRect(cursor).x()) --index;
  const QString text = block.text();
  return LinkAt(text, index).toString();
}

void TContentMemo::mousePressEvent(QMouseEvent* AEvent) {
  PressPos_ = AEvent->position().toPoint();
  PressOnLink_ = AEvent->button() == Qt::LeftButton && !LinkAtPoint(PressPos_).isEmpty();
  QPlainTextEdit::mousePressEvent(AEvent);
}

void TContentMemo::mouseMoveEvent(QMouseEvent* AEvent) {
  const bool onLink = !LinkAtPoint(AEvent->position().toPoint()).isEmpty();
  viewport()->setCursor(onLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
  QPlainTextEdit::mouseMoveEvent(AEvent);
}

void TContentMemo::mouseReleaseEvent(QMouseEvent* AEvent) {
  QPlainTextEdit::mouseReleaseEvent(AEvent);
  const QPoint pos = AEvent->position().toPoint();
  if (AEvent->button() != Qt::LeftButton || !PressOnLink_) return;
  PressOnLink_ = false;
  // A drag that selects text is not a click.
  if ((pos - PressPos_).manhattanLength() > 4) return;
  const QString link = LinkAtPoint(pos);
  if (!link.isEmpty() && OpenLink) OpenLink(LinkUrl(link));
}
