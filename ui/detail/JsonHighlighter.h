#pragma once
// Colouring of one line of JSON text by the JSON scheme: a string followed (after blanks) by ':'
// is a key, any other string a string, true/false/null literals, numbers in the number style;
// punctuation and anything else plain. Link pieces (as in every scheme) are drawn as links, also
// inside strings. The one state that crosses lines is a string left open, which happens where a
// long line was split into pieces: the next piece starts inside it (after a backslash, too).
// GUI thread only.
#include <QStringView>
#include <vector>

#include "ui/detail/HighlightSchemes.h"
#include "ui/detail/SchemeHighlighter.h"

// Block states besides kStateNormal: inside a string, and inside one right after a backslash.
inline constexpr int kStateInJsonString = 2;
inline constexpr int kStateInJsonEscape = 3;

// Colours ALine, which starts in AState, appending its spans to VSpans when given; returns the
// state at its end.
int HighlightJsonLine(const THighlightScheme& AScheme, QStringView ALine, int AState,
                      std::vector<THighlightSpan>* VSpans);
