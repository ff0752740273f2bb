#pragma once
// Colouring of one line of JSON text by the JSON scheme: a string followed (after blanks) by ':'
// is a key, any other string a string, true/false/null literals, numbers in the number style;
// punctuation and anything else plain. Link pieces (as in every scheme) are drawn as links, also
// inside strings. No state crosses lines. GUI thread only.
#include <QStringView>
#include <vector>

#include "ui/detail/HighlightSchemes.h"
#include "ui/detail/SchemeHighlighter.h"

// Appends the line's coloured spans to VSpans (when given) and returns kStateNormal.
int HighlightJsonLine(const THighlightScheme& AScheme, QStringView ALine,
                      std::vector<THighlightSpan>* VSpans);
