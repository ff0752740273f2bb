// The waterfall bar's layout: phases that took time, in order, sharing the width exactly.
#include <gtest/gtest.h>

#include "ui/detail/WaterfallBar.h"

namespace {

using P = TTimingPhase;

// Each case gives seven phase times in the order Blocked, DNS, Connect, TLS, Send, Wait, Receive,
// as the "every phase" case shows; -1 marks a phase that did not happen and 0 one that took no
// time, and neither gets a segment.
TEST(WaterfallLayout, SegmentsShareTheWidthInPhaseOrder) {
  struct TCase {
    const char* Name;
    TPhaseTimes Times;
    int Width;
    std::vector<std::tuple<P, int, int>> Segments;  // phase, left, width
  } const cases[] = {
      {"nothing happened", {-1, -1, -1, -1, -1, -1, -1}, 100, {}},
      {"all phases took 0 ms", {0, 0, 0, -1, 0, 0, 0}, 100, {}},
      {"one phase fills the bar", {-1, -1, -1, -1, -1, 7, -1}, 100, {{P::Wait, 0, 100}}},
      {"shares by time, zero and missing phases left out",
       {0, -1, 10, -1, 0, 30, 60},
       100,
       {{P::Connect, 0, 10}, {P::Wait, 10, 30}, {P::Receive, 40, 60}}},
      {"rounding never passes the width",
       {1, 1, 1, -1, -1, -1, -1},
       10,
       {{P::Blocked, 0, 3}, {P::DNS, 3, 4}, {P::Connect, 7, 3}}},
      {"a tiny phase keeps one pixel and the last ends at the edge",
       {-1, -1, -1, -1, 1, 10000, 1},
       50,
       {{P::Send, 0, 1}, {P::Wait, 1, 48}, {P::Receive, 49, 1}}},
      {"every phase",
       {1, 1, 1, 1, 1, 1, 1},
       7,
       {{P::Blocked, 0, 1},
        {P::DNS, 1, 1},
        {P::Connect, 2, 1},
        {P::TLS, 3, 1},
        {P::Send, 4, 1},
        {P::Wait, 5, 1},
        {P::Receive, 6, 1}}},
      {"too narrow for a pixel each", {1, 1, 1, -1, -1, -1, -1}, 2, {}},
      {"no width", {5, -1, -1, -1, -1, -1, -1}, 0, {}},
  };
  // In the rounding case, three equal 1 ms phases split 10 pixels as 3, 4 and 3, so the lefts 0,
  // 3, 7 plus the last width end exactly at 10. In the tiny-phase case, 1, 10000 and 1 ms over 50
  // pixels still give the small phases one pixel each.
  for (const TCase& c : cases) {
    std::vector<std::tuple<P, int, int>> got;
    // Segments are turned into tuples so a failing case prints every segment next to the expected
    // ones.
    for (const TWaterfallSegment& s : WaterfallLayout(c.Times, c.Width))
      got.emplace_back(s.Phase, s.Left, s.Width);
    EXPECT_EQ(got, c.Segments) << c.Name;
  }
}

TEST(WaterfallLayout, TextNamesThePhasesThatHappened) {
  // Only phases at 0 or above are named, zero shown as "0ms", joined by ", "; when no phase
  // happened the text is an empty QString.
  EXPECT_EQ(PhaseTimesText({0, -1, 12, -1, 0, 30, 4}),
            QStringLiteral("Blocked 0ms, Connect 12ms, Send 0ms, Wait 30ms, Receive 4ms"));
  EXPECT_EQ(PhaseTimesText({-1, -1, -1, -1, -1, -1, -1}), QString());
}

}  // namespace
