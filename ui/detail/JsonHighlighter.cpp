/*
 * Colours one line with a left-to-right scan that records a format pointer per character, then
 * marks link pieces over those marks and merges equal neighbours into spans. Later marks win, so a
 * link inside a string replaces the string format. With no span vector the scan still runs to
 * learn the end state, but no per-character array is filled. Formats are built once per scheme and
 * cached.
 */
#include "ui/detail/JsonHighlighter.h"

#include <QTextCharFormat>
#include <map>
#include <memory>

namespace {

struct TJsonFormats {
  QTextCharFormat Key;
  QTextCharFormat String;
  QTextCharFormat Literal;
  QTextCharFormat Number;
  QTextCharFormat Link;
};

// The cache is keyed by the scheme's address, which stays valid because schemes live for the whole
// run; a scheme with fewer than three groups gets default formats for the missing ones.
const TJsonFormats& FormatsFor(const THighlightScheme& AScheme) {
  static std::map<const THighlightScheme*, std::unique_ptr<TJsonFormats>> cache;
  auto& slot = cache[&AScheme];
  if (!slot) {
    slot = std::make_unique<TJsonFormats>();
    const auto group = [&AScheme](std::size_t AIndex) {
      return AIndex < AScheme.Groups.size() ? AScheme.Groups[AIndex].Style.ToCharFormat()
                                            : QTextCharFormat();
    };
    slot->Key = group(0);
    slot->String = group(1);
    slot->Literal = group(2);
    slot->Number = AScheme.NumberStyle.ToCharFormat();
    slot->Link = LinkStyle().ToCharFormat();
  }
  return *slot;
}

bool IsSeparator(QChar AChar) {
  const char16_t c = AChar.unicode();
  return c == u' ' || c == u'"' || c == u'\'' || c == u',';
}

bool IsNumberChar(QChar AChar) {
  const char16_t c = AChar.unicode();
  return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' || c == u'E';
}

bool IsWordChar(QChar AChar) {
  return AChar.isLetterOrNumber() || AChar == u'_';
}

}  // namespace

int HighlightJsonLine(const THighlightScheme& AScheme, QStringView ALine, int AState,
                      std::vector<THighlightSpan>* VSpans) {
  const TJsonFormats& formats = FormatsFor(AScheme);
  const int n = static_cast<int>(ALine.size());
  std::vector<const QTextCharFormat*> marks(VSpans ? static_cast<std::size_t>(n) : 0, nullptr);
  const auto mark = [&marks, VSpans](int AFrom, int ATo, const QTextCharFormat* AFormat) {
    if (!VSpans) return;
    for (int k = AFrom; k < ATo; ++k) marks[static_cast<std::size_t>(k)] = AFormat;
  };
  // Scans a string's rest from AFrom (after its opening quote); returns the index after its
  // closing quote, or n when the line ends inside it (endState then says how).
  int endState = kStateNormal;
  const auto stringEnd = [&](int AFrom, bool AEscaped) {
    int j = AFrom;
    bool escaped = AEscaped;
    while (j < n) {
      const QChar d = ALine[j++];
      if (escaped)
        escaped = false;
      else if (d == u'\\')
        escaped = true;
      else if (d == u'"')
        return j;
    }
    // Only a string that runs off the end of the line sets endState; the main loop then stops,
    // because i equals n.
    endState = escaped ? kStateInJsonEscape : kStateInJsonString;
    return n;
  };
  int i = 0;
  if (AState == kStateInJsonString || AState == kStateInJsonEscape) {
    // A string cut by the split of a long line: its rest is a string.
    i = stringEnd(0, AState == kStateInJsonEscape);
    mark(0, i, &formats.String);
  }
  while (i < n) {
    const QChar c = ALine[i];
    if (c == u'"') {
      const int j = stringEnd(i + 1, false);
      int after = j;
      while (after < n && ALine[after].isSpace()) ++after;
      // Only the same line is checked, so a key whose colon is on the next line is coloured as a
      // string.
      const bool key = after < n && ALine[after] == u':';
      mark(i, j, key ? &formats.Key : &formats.String);
      i = j;
    } else if ((c >= u'0' && c <= u'9') || c == u'-') {
      // Numbers are not validated: any run of digits, signs, dots and e that starts with a digit
      // or minus gets the number style, for example 1e+5 or 1-2.
      int j = i + 1;
      while (j < n && IsNumberChar(ALine[j])) ++j;
      mark(i, j, &formats.Number);
      i = j;
    } else if (c.isLetter()) {
      // The whole word is read first, so nulls or trueish are not coloured as literals.
      int j = i + 1;
      while (j < n && IsWordChar(ALine[j])) ++j;
      const QStringView word = ALine.mid(i, j - i);
      if (word == u"true" || word == u"false" || word == u"null") mark(i, j, &formats.Literal);
      i = j;
    } else {
      ++i;
    }
  }
  if (!VSpans) return endState;
  // Links, as in every scheme: a piece between blanks, quotes and commas that starts like one.
  for (int p = 0; p < n;) {
    if (IsSeparator(ALine[p])) {
      ++p;
      continue;
    }
    int q = p;
    while (q < n && !IsSeparator(ALine[q])) ++q;
    // The whole piece is marked when LinkAt returns a non-empty result at the piece's start.
    if (!LinkAt(ALine, p).isEmpty()) mark(p, q, &formats.Link);
    p = q;
  }
  // Runs of equal marks become one span, and unmarked runs give none; for example marks K K K - N
  // N give spans (0,3,Key) and (4,2,Number).
  for (int k = 0; k < n;) {
    const QTextCharFormat* format = marks[static_cast<std::size_t>(k)];
    int end = k + 1;
    while (end < n && marks[static_cast<std::size_t>(end)] == format) ++end;
    if (format) VSpans->push_back({k, end - k, format});
    k = end;
  }
  return endState;
}
