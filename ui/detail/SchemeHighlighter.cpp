/*
 * Colours one line by turning a scheme into per-character lookup tables once, in RulesFor, and
 * then scanning the line piece by piece. Every coloured run goes through Emit, which merges it
 * into the previous span when format and position follow on. Schemes with JsonTokens set are
 * handed to HighlightJsonLine instead. Span formats point into the static rules cache or the
 * static link format, not into the caller's data. Only an open multi-line comment reaches the
 * return value; quoted text and line comments end with the line.
 */
#include "ui/detail/SchemeHighlighter.h"

#include <QTextDocument>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include "ui/detail/JsonHighlighter.h"

namespace {

// A scheme turned into lookup tables, built once per scheme.
struct TRules {
  // Indexed by a character code below 256; the value is a group number or -1. Characters at 256 or
  // above have no entry and never match.
  std::array<signed char, 256> SymbolGroup;
  std::array<signed char, 256> QuoteGroup;
  std::unordered_map<std::string, int> Keywords;  // upper-case word -> first group holding it
  // Lets HighlightLine skip the keyword lookup for any word longer than every keyword.
  std::size_t LongestWord = 0;
  std::vector<QTextCharFormat> GroupFormats;
  QTextCharFormat Comment;
  QTextCharFormat Number;
};

// Tables are built on the first call for a given scheme address and reused on every later call for
// that address.
const TRules& RulesFor(const THighlightScheme& AScheme) {
  static std::map<const THighlightScheme*, std::unique_ptr<TRules>> cache;
  auto& slot = cache[&AScheme];
  if (slot) return *slot;
  slot = std::make_unique<TRules>();
  TRules& rules = *slot;
  rules.SymbolGroup.fill(-1);
  rules.QuoteGroup.fill(-1);
  for (std::size_t g = 0; g < AScheme.Groups.size(); ++g) {
    const TSchemeGroup& group = AScheme.Groups[g];
    rules.GroupFormats.push_back(group.Style.ToCharFormat());
    const auto index = static_cast<signed char>(g);
    switch (group.Kind) {
      case TSchemeGroupKind::Symbol:
        // When several groups list one character, the first group keeps it.
        for (QChar c : group.Symbols)
          if (c.unicode() < 256 && rules.SymbolGroup[c.unicode()] < 0)
            rules.SymbolGroup[c.unicode()] = index;
        break;
      case TSchemeGroupKind::Quoted:
        if (group.StartChar.unicode() < 256 && rules.QuoteGroup[group.StartChar.unicode()] < 0)
          rules.QuoteGroup[group.StartChar.unicode()] = index;
        break;
      case TSchemeGroupKind::Keyword:
        for (const QString& word : group.Words) {
          std::string key = word.toUpper().toStdString();
          rules.LongestWord = std::max(rules.LongestWord, key.size());
          rules.Keywords.emplace(std::move(key), static_cast<int>(g));
        }
        break;
    }
  }
  rules.Comment = AScheme.CommentStyle.ToCharFormat();
  rules.Number = AScheme.NumberStyle.ToCharFormat();
  return rules;
}

const QTextCharFormat& LinkFormat() {
  static const QTextCharFormat format = LinkStyle().ToCharFormat();
  return format;
}

// Runs of these characters and runs of all others form the pieces a line is cut into.
bool IsSeparator(QChar AChar) {
  const char16_t c = AChar.unicode();
  return c == u' ' || c == u'"' || c == u'\'' || c == u',';
}

bool IsLinkPiece(QStringView APiece) {
  static const char* const kPrefixes[] = {"http://", "https://", "ftp://",
                                          "nntp://", "mailto:",  "www."};
  for (const char* prefix : kPrefixes)
    if (APiece.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return true;
  return false;
}

bool IsNumberChar(QChar AChar) {
  const char16_t c = AChar.unicode();
  // 'e' and 'E' may continue a number but not start one, so "e5" is never coloured as a number.
  return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' || c == u'E';
}

bool IsNumberStart(QChar AChar) {
  const char16_t c = AChar.unicode();
  return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

int Lookup(const std::array<signed char, 256>& ATable, QChar AChar) {
  return AChar.unicode() < 256 ? ATable[AChar.unicode()] : -1;
}

// Spans {0,3,A} followed by Emit(3,2,A) become one span {0,5,A}; a different format or a gap
// starts a new span.
void Emit(std::vector<THighlightSpan>* VSpans, int AStart, int ALength,
          const QTextCharFormat* AFormat) {
  if (!VSpans || ALength <= 0) return;
  if (!VSpans->empty()) {
    THighlightSpan& last = VSpans->back();
    if (last.Format == AFormat && last.Start + last.Length == AStart) {
      last.Length += ALength;
      return;
    }
  }
  VSpans->push_back({AStart, ALength, AFormat});
}

}  // namespace

int HighlightLine(const THighlightScheme& AScheme, QStringView ALine, int AState,
                  std::vector<THighlightSpan>* VSpans) {
  if (AScheme.JsonTokens) return HighlightJsonLine(AScheme, ALine, AState, VSpans);
  const TRules& rules = RulesFor(AScheme);
  // Without a comment start, a stored in-comment state is ignored and the line starts normal.
  const bool multiLine = !AScheme.CommentStart.isEmpty();
  const QStringView commentStart(AScheme.CommentStart);
  const QStringView commentEnd(AScheme.CommentEnd);
  const QStringView lineComment(AScheme.LineComment);
  bool inComment = multiLine && AState == kStateInComment;
  bool inLineComment = false;
  // An open quote is kept across pieces, so quoted text may contain blanks and commas.
  int quote = -1;  // group of the open quoted text
  std::string token;

  const int n = static_cast<int>(ALine.size());
  int i = 0;
  while (i < n) {
    const bool separators = IsSeparator(ALine[i]);
    int j = i;
    while (j < n && IsSeparator(ALine[j]) == separators) ++j;
    const QStringView piece = ALine.mid(i, j - i);
    // A link piece is coloured as a link whatever state is open, and its characters are not
    // scanned, so a comment or quote end inside it is not seen.
    if (!separators && IsLinkPiece(piece)) {
      Emit(VSpans, i, j - i, &LinkFormat());
      i = j;
      continue;
    }
    // Once a line comment starts, every later piece except a link is comment colour.
    if (inLineComment) {
      Emit(VSpans, i, j - i, &rules.Comment);
      i = j;
      continue;
    }
    int p = i;
    // Each non-link piece begins a token, so a word after a blank can be a number or keyword.
    bool tokenStart = true;
    while (p < j) {
      const QStringView rest = ALine.mid(p, j - p);
      if (inComment) {
        // Searching from the current position, the comment end and everything before it get
        // comment colour; with no end, the comment runs to the piece's end.
        const qsizetype end = rest.indexOf(commentEnd);
        if (end < 0) {
          Emit(VSpans, p, j - p, &rules.Comment);
          p = j;
          break;
        }
        const int length = static_cast<int>(end + commentEnd.size());
        Emit(VSpans, p, length, &rules.Comment);
        p += length;
        inComment = false;
        tokenStart = true;
        continue;
      }
      // A comment start is checked before quotes, so it opens a comment even inside quoted text
      // and closes the quote.
      if (multiLine && rest.startsWith(commentStart)) {
        Emit(VSpans, p, static_cast<int>(commentStart.size()), &rules.Comment);
        p += static_cast<int>(commentStart.size());
        inComment = true;
        quote = -1;
        continue;
      }
      // A line comment opens only outside quoted text.
      if (quote < 0 && !lineComment.isEmpty() && rest.startsWith(lineComment)) {
        Emit(VSpans, p, j - p, &rules.Comment);
        inLineComment = true;
        p = j;
        break;
      }
      const QChar c = ALine[p];
      if (quote >= 0) {
        Emit(VSpans, p, 1, &rules.GroupFormats[static_cast<std::size_t>(quote)]);
        // The opening character was coloured without this check, so a group whose start and end
        // character are the same closes at the next occurrence.
        if (c == AScheme.Groups[static_cast<std::size_t>(quote)].EndChar) quote = -1;
        ++p;
        tokenStart = false;
        continue;
      }
      if (const int g = Lookup(rules.QuoteGroup, c); g >= 0) {
        quote = g;
        Emit(VSpans, p, 1, &rules.GroupFormats[static_cast<std::size_t>(g)]);
        ++p;
        tokenStart = false;
        continue;
      }
      // A symbol ends the token, so in "x=1" with '=' a symbol, the "1" can be coloured as a
      // number.
      if (const int g = Lookup(rules.SymbolGroup, c); g >= 0) {
        Emit(VSpans, p, 1, &rules.GroupFormats[static_cast<std::size_t>(g)]);
        ++p;
        tokenStart = true;
        continue;
      }
      // At a token start "-1.5e3" becomes one number span of length 6; the scan stays inside the
      // piece.
      if (tokenStart && IsNumberStart(c)) {
        int q = p + 1;
        while (q < j && IsNumberChar(ALine[q])) ++q;
        Emit(VSpans, p, q - p, &rules.Number);
        p = q;
        tokenStart = false;
        continue;
      }
      if (tokenStart) {
        int t = p;
        while (t < j) {
          const QChar d = ALine[t];
          // A word ends at a blank, ':', ';' or any symbol character.
          if (d == u' ' || d == u':' || d == u';' || Lookup(rules.SymbolGroup, d) >= 0) break;
          ++t;
        }
        // Only the current line is kept when formats are not wanted: the state needs no words.
        if (VSpans && static_cast<std::size_t>(t - p) <= rules.LongestWord) {
          token.clear();
          // Each character is upper-cased and narrowed to one byte, to match the upper-case keys.
          for (int k = p; k < t; ++k) token.push_back(ALine[k].toUpper().toLatin1());
          const auto found = rules.Keywords.find(token);
          if (found != rules.Keywords.end()) {
            Emit(VSpans, p, t - p, &rules.GroupFormats[static_cast<std::size_t>(found->second)]);
            p = t;
            tokenStart = false;
            continue;
          }
        }
      }
      // Any other character ends the token start, so the "1" in "a1" is not a number.
      tokenStart = false;
      ++p;
    }
    i = j;
  }
  return inComment ? kStateInComment : kStateNormal;
}

QStringView LinkAt(QStringView ALine, int APos) {
  // A position on a separator is on no link.
  if (APos < 0 || APos >= ALine.size() || IsSeparator(ALine[APos])) return {};
  int start = APos;
  while (start > 0 && !IsSeparator(ALine[start - 1])) --start;
  int end = APos;
  while (end < ALine.size() && !IsSeparator(ALine[end])) ++end;
  const QStringView piece = ALine.mid(start, end - start);
  return IsLinkPiece(piece) ? piece : QStringView();
}

QUrl LinkUrl(QStringView ALink) {
  const QString text = ALink.toString();
  if (ALink.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
    return QUrl(QStringLiteral("http://") + text, QUrl::TolerantMode);
  return QUrl(text, QUrl::TolerantMode);
}
