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

int HighlightJsonLine(const THighlightScheme& AScheme, QStringView ALine,
                      std::vector<THighlightSpan>* VSpans) {
  if (!VSpans) return kStateNormal;
  const TJsonFormats& formats = FormatsFor(AScheme);
  const int n = static_cast<int>(ALine.size());
  std::vector<const QTextCharFormat*> marks(static_cast<std::size_t>(n), nullptr);
  const auto mark = [&marks](int AFrom, int ATo, const QTextCharFormat* AFormat) {
    for (int k = AFrom; k < ATo; ++k) marks[static_cast<std::size_t>(k)] = AFormat;
  };
  int i = 0;
  while (i < n) {
    const QChar c = ALine[i];
    if (c == u'"') {
      int j = i + 1;
      while (j < n && ALine[j] != u'"') j += ALine[j] == u'\\' ? 2 : 1;
      j = std::min(j + 1, n);
      int after = j;
      while (after < n && ALine[after].isSpace()) ++after;
      const bool key = after < n && ALine[after] == u':';
      mark(i, j, key ? &formats.Key : &formats.String);
      i = j;
    } else if ((c >= u'0' && c <= u'9') || c == u'-') {
      int j = i + 1;
      while (j < n && IsNumberChar(ALine[j])) ++j;
      mark(i, j, &formats.Number);
      i = j;
    } else if (c.isLetter()) {
      int j = i + 1;
      while (j < n && IsWordChar(ALine[j])) ++j;
      const QStringView word = ALine.mid(i, j - i);
      if (word == u"true" || word == u"false" || word == u"null") mark(i, j, &formats.Literal);
      i = j;
    } else {
      ++i;
    }
  }
  // Links, as in every scheme: a piece between blanks, quotes and commas that starts like one.
  for (int p = 0; p < n;) {
    if (IsSeparator(ALine[p])) {
      ++p;
      continue;
    }
    int q = p;
    while (q < n && !IsSeparator(ALine[q])) ++q;
    if (!LinkAt(ALine, p).isEmpty()) mark(p, q, &formats.Link);
    p = q;
  }
  for (int k = 0; k < n;) {
    const QTextCharFormat* format = marks[static_cast<std::size_t>(k)];
    int end = k + 1;
    while (end < n && marks[static_cast<std::size_t>(end)] == format) ++end;
    if (format) VSpans->push_back({k, end - k, format});
    k = end;
  }
  return kStateNormal;
}
