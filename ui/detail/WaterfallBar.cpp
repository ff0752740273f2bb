/*
 * Lays out and paints the timing waterfall. WaterfallLayout turns per-phase milliseconds into
 * pixel segments, PaintWaterfall fills each segment with its phase colour inside a rectangle, and
 * PhaseTimesText gives the same times as one line of text. The name and colour tables are indexed
 * by the phase's enum value, so both must stay in TTimingPhase order.
 */
#include "ui/detail/WaterfallBar.h"

#include <QPainter>
#include <QStringList>
#include <algorithm>

std::vector<TWaterfallSegment> WaterfallLayout(const TPhaseTimes& ATimes, int AWidth) {
  std::vector<TWaterfallSegment> segments;
  qint64 total = 0;
  int timed = 0;
  for (qint64 ms : ATimes) {
    if (ms > 0) {
      total += ms;
      ++timed;
    }
  }
  // Only positive times count, and each counted phase needs its own pixel, so a width narrower
  // than the number of timed phases gives no segments.
  if (total == 0 || AWidth < timed) return segments;
  // Edges come from the running sum, so rounding never adds up past the width; each segment
  // then keeps at least one pixel while leaving one for every segment after it.
  qint64 sum = 0;
  int left = 0;
  int after = timed;
  for (int phase = 0; phase < kTimingPhaseCount; ++phase) {
    const qint64 ms = ATimes[static_cast<std::size_t>(phase)];
    if (ms <= 0) continue;
    sum += ms;
    --after;
    // Rounds to the nearest pixel by adding half the total. Example: Connect 10 and Wait 30 at
    // width 100 give total 40; Connect's right is (1000+20)/40 = 25, Wait's is (4000+20)/40 = 100,
    // so the segments are 0..25 and 25..100.
    int right = static_cast<int>((sum * AWidth + total / 2) / total);
    // The previous right edge left room for this segment and the ones after it, so left+1 never
    // exceeds AWidth-after and the clamp bounds stay ordered.
    right = std::clamp(right, left + 1, AWidth - after);
    segments.push_back({static_cast<TTimingPhase>(phase), left, right - left});
    left = right;
  }
  return segments;
}

QString TimingPhaseName(TTimingPhase APhase) {
  static const char* const kNames[kTimingPhaseCount] = {"Blocked", "DNS",  "Connect", "TLS",
                                                        "Send",    "Wait", "Receive"};
  return QString::fromLatin1(kNames[static_cast<int>(APhase)]);
}

QColor TimingPhaseColour(TTimingPhase APhase) {
  static const QRgb kColours[kTimingPhaseCount] = {0xA0A0A0, 0x009688, 0xFF9800, 0x9C27B0,
                                                   0x2196F3, 0x4CAF50, 0x3F51B5};
  return QColor(kColours[static_cast<int>(APhase)]);
}

QString PhaseTimesText(const TPhaseTimes& ATimes) {
  QStringList parts;
  for (int phase = 0; phase < kTimingPhaseCount; ++phase) {
    const qint64 ms = ATimes[static_cast<std::size_t>(phase)];
    // A zero time is listed here as "0ms" even though WaterfallLayout gives it no segment.
    if (ms < 0) continue;
    parts << TimingPhaseName(static_cast<TTimingPhase>(phase)) + u' ' + QString::number(ms) +
                 QLatin1String("ms");
  }
  return parts.join(QLatin1String(", "));
}

void PaintWaterfall(QPainter& APainter, const QRect& ARect, const TPhaseTimes& ATimes) {
  // The layout is relative to the bar, so each segment is shifted by the rectangle's left edge; an
  // empty layout paints nothing.
  for (const TWaterfallSegment& segment : WaterfallLayout(ATimes, ARect.width())) {
    APainter.fillRect(
        QRect(ARect.left() + segment.Left, ARect.top(), segment.Width, ARect.height()),
        TimingPhaseColour(segment.Phase));
  }
}
