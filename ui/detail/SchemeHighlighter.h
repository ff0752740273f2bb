#pragma once
// Colouring of one line by a highlighting scheme. A line is cut into pieces (runs of blank, quote,
// apostrophe and comma, and runs of everything else); pieces that start with a link prefix are
// links. The other pieces are walked left to right with the scheme's rules: open multi-line
// comment, comment start, line comment, quoted text, quote start, symbol, number at a token start,
// keyword at a token start. The only state carried from line to line is an open multi-line comment.
// GUI thread only.
#include <QStringView>
#include <QTextCharFormat>
#include <QUrl>
#include <vector>

#include "ui/detail/HighlightSchemes.h"

struct THighlightSpan {
  int Start = 0;
  int Length = 0;
  const QTextCharFormat* Format = nullptr;
};

// Block states: no open comment, or inside a multi-line comment.
inline constexpr int kStateNormal = 0;
inline constexpr int kStateInComment = 1;

// Colours ALine, which starts in AState (a negative state counts as normal), and returns the
// state at its end. With VSpans the coloured spans are appended in order (adjacent spans of one
// format merged); without it only the state is computed.
int HighlightLine(const THighlightScheme& AScheme, QStringView ALine, int AState,
                  std::vector<THighlightSpan>* VSpans);

// The link piece of ALine that covers APos, or an empty view when APos is not on a link.
QStringView LinkAt(QStringView ALine, int APos);
// The address a link piece opens: "www." pieces open over http.
QUrl LinkUrl(QStringView ALink);
