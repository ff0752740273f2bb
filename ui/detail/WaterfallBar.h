#pragma once
// The phases of an exchange (blocked, DNS, connect, TLS, send, wait, receive) as one row of a
// waterfall: coloured segments one after another, each as wide as its share of the time. The
// layout is a pure function; PaintWaterfall draws it (the Summary page's Timings row).
#include <QColor>
#include <QRect>
#include <QString>
#include <array>
#include <vector>

class QPainter;

enum class TTimingPhase { Blocked, DNS, Connect, TLS, Send, Wait, Receive };
constexpr int kTimingPhaseCount = 7;

// Milliseconds per phase in the order of TTimingPhase; -1 (or any negative) when it did not
// happen.
using TPhaseTimes = std::array<qint64, kTimingPhaseCount>;

struct TWaterfallSegment {
  TTimingPhase Phase;
  int Left;   // from the bar's left edge
  int Width;  // at least 1
};

// Segments for the phases that took time, left to right in phase order, filling AWidth pixels
// exactly: each as wide as its share, at least one pixel. Empty when no phase took time or
// AWidth is too small for one pixel each.
std::vector<TWaterfallSegment> WaterfallLayout(const TPhaseTimes& ATimes, int AWidth);

QString TimingPhaseName(TTimingPhase APhase);  // "Blocked", "DNS", ..., "Receive"
QColor TimingPhaseColour(TTimingPhase APhase);
// "Blocked 2ms, Connect 1ms, Wait 30ms, Receive 4ms": the phases that happened; empty if none.
QString PhaseTimesText(const TPhaseTimes& ATimes);

void PaintWaterfall(QPainter& APainter, const QRect& ARect, const TPhaseTimes& ATimes);
