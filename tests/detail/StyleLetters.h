#pragma once
// Formats of a laid-out block written as one letter per character, so that expected colouring
// reads as a string: '.' no format, t teal, n navy, r red, b blue, g green, o olive, k black,
// d desktop colour, F fuchsia bold, K black bold, N navy bold, G green bold, s silver italic,
// i navy italic, L link (blue underlined); '?' anything else.
#include <QTextBlock>
#include <QTextLayout>
#include <string>

#include "ui/detail/HighlightSchemes.h"

inline char StyleLetter(const QTextCharFormat& AFormat) {
  const QColor color = AFormat.foreground().color();
  const bool bold = AFormat.fontWeight() == QFont::Bold;
  const bool italic = AFormat.fontItalic();
  const bool underline = AFormat.fontUnderline();
  if (AFormat.background().color() != QColor(255, 255, 255)) return '?';
  struct TEntry {
    char Letter;
    QColor Color;
    bool Bold, Italic, Underline;
  };
  const TEntry entries[] = {
      {'t', QColor(0, 128, 128), false, false, false},
      {'n', QColor(0, 0, 128), false, false, false},
      {'r', QColor(255, 0, 0), false, false, false},
      {'b', QColor(0, 0, 255), false, false, false},
      {'g', QColor(0, 128, 0), false, false, false},
      {'o', QColor(128, 128, 0), false, false, false},
      {'k', QColor(0, 0, 0), false, false, false},
      {'d', DesktopColor(), false, false, false},
      {'F', QColor(255, 0, 255), true, false, false},
      {'K', QColor(0, 0, 0), true, false, false},
      {'N', QColor(0, 0, 128), true, false, false},
      {'G', QColor(0, 128, 0), true, false, false},
      {'s', QColor(192, 192, 192), false, true, false},
      {'i', QColor(0, 0, 128), false, true, false},
      {'L', QColor(0, 0, 255), false, false, true},
  };
  for (const TEntry& entry : entries)
    if (color == entry.Color && bold == entry.Bold && italic == entry.Italic &&
        underline == entry.Underline)
      return entry.Letter;
  return '?';
}

inline std::string StyleLetters(const QTextBlock& ABlock) {
  std::string letters(static_cast<std::size_t>(ABlock.length() - 1), '.');
  for (const QTextLayout::FormatRange& range : ABlock.layout()->formats())
    for (int k = range.start; k < range.start + range.length; ++k)
      if (k >= 0 && static_cast<std::size_t>(k) < letters.size())
        letters[static_cast<std::size_t>(k)] = StyleLetter(range.format);
  return letters;
}
