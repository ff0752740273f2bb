/*
 * Draws a byte array as hex-dump lines in a scroll area whose vertical scroll bar counts lines,
 * not pixels. SetBytes stores the array, recomputes both scroll ranges and returns to the top;
 * resizeEvent recomputes them as the viewport changes. paintEvent turns the exposed rectangle into
 * a range of line numbers and formats each through HexLine, so only visible lines are built.
 */
#include "ui/detail/HexView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

namespace {
constexpr int kMargin = 4;
}  // namespace

// The offset is eight lowercase hex digits; each missing byte of a short last line is padded with
// two blanks, so the character column stays aligned, and only present bytes appear between the
// bars.
QString HexLine(QByteArrayView ABytes, qint64 AOffset) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const qsizetype count = std::min<qsizetype>(ABytes.size(), kHexBytesPerLine);
  QString line = QStringLiteral("%1 ").arg(AOffset, 8, 16, QLatin1Char('0'));
  for (qsizetype i = 0; i < kHexBytesPerLine; ++i) {
    line += u' ';
    // The extra blank before the ninth byte splits the hex into two groups of eight.
    if (i == kHexBytesPerLine / 2) line += u' ';
    if (i < count) {
      const auto byte = static_cast<unsigned char>(ABytes[i]);
      line += QLatin1Char(kDigits[byte >> 4]);
      line += QLatin1Char(kDigits[byte & 15]);
    } else {
      line += QLatin1String("  ");
    }
  }
  line += QLatin1String("  |");
  for (qsizetype i = 0; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(ABytes[i]);
    // Only printable ASCII, 0x20 to 0x7E, is shown as itself.
    line += (byte >= 0x20 && byte < 0x7F) ? QLatin1Char(static_cast<char>(byte)) : QLatin1Char('.');
  }
  line += u'|';
  return line;
}

THexView::THexView(QWidget* AParent) : QAbstractScrollArea(AParent) {
  QFont font(QStringLiteral("Courier New"));
  font.setPointSize(10);
  font.setStyleHint(QFont::TypeWriter);
  setFont(font);
  QPalette palette = viewport()->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  viewport()->setPalette(palette);
  viewport()->setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
}

void THexView::SetBytes(const QByteArray& ABytes) {
  Bytes_ = ABytes;
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
}

qint64 THexView::LineCount() const {
  // Rounds up: 0 bytes give 0 lines, 16 give 1, 17 give 2.
  return (Bytes_.size() + kHexBytesPerLine - 1) / kHexBytesPerLine;
}

qint64 THexView::FirstVisibleLine() const {
  return verticalScrollBar()->value();
}

int THexView::LineHeight() const {
  return fontMetrics().height();
}

void THexView::UpdateScrollBars() {
  // At least one line, so a viewport shorter than a line never gives a page step of 0.
  const int visible = std::max(1, viewport()->height() / LineHeight());
  // A scroll bar counts in int: 2^31 lines are 32 GB, far beyond a recorded body.
  const qint64 maximum = std::max<qint64>(0, LineCount() - visible);
  verticalScrollBar()->setRange(0, static_cast<int>(std::min<qint64>(maximum, INT_MAX)));
  verticalScrollBar()->setPageStep(visible);
  verticalScrollBar()->setSingleStep(1);
  const int lineWidth =
      fontMetrics().horizontalAdvance(HexLine(QByteArray(kHexBytesPerLine, 'x'), 0));
  horizontalScrollBar()->setRange(0, std::max(0, lineWidth + 2 * kMargin - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
}

void THexView::resizeEvent(QResizeEvent* AEvent) {
  QAbstractScrollArea::resizeEvent(AEvent);
  UpdateScrollBars();
}

void THexView::paintEvent(QPaintEvent* AEvent) {
  QPainter painter(viewport());
  painter.setFont(font());
  painter.setPen(Qt::black);
  const int height = LineHeight();
  const int ascent = fontMetrics().ascent();
  const int x = kMargin - horizontalScrollBar()->value();
  // Lines come from the exposed rectangle; last is clamped to LineCount() - 1, so an empty array
  // gives -1 and nothing is drawn.
  const qint64 first = FirstVisibleLine() + AEvent->rect().top() / height;
  const qint64 last =
      std::min(LineCount() - 1, FirstVisibleLine() + AEvent->rect().bottom() / height);
  for (qint64 line = first; line <= last; ++line) {
    const qint64 offset = line * kHexBytesPerLine;
    // y is relative to the first visible line, since the scroll bar value is a line number.
    const int y = static_cast<int>(line - FirstVisibleLine()) * height;
    painter.drawText(
        x, y + ascent,
        HexLine(QByteArrayView(Bytes_).sliced(
                    offset, std::min<qint64>(kHexBytesPerLine, Bytes_.size() - offset)),
                offset));
  }
}
