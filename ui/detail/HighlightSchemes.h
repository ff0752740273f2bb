#pragma once
// The six highlighting schemes as data: comment markers, comment and number styles, and the
// ordered groups (keywords, quoted text, symbol characters) with their styles. The schemes are
// built once on first use and live for the whole run. GUI thread only (the desktop colour reads
// the application palette).
#include <QColor>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <vector>

struct THighlightStyle {
  QColor Color;
  QColor Background = QColor(255, 255, 255);
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;

  QTextCharFormat ToCharFormat() const;
};

enum class TSchemeGroupKind { Keyword, Quoted, Symbol };

struct TSchemeGroup {
  QString Label;
  TSchemeGroupKind Kind = TSchemeGroupKind::Keyword;
  THighlightStyle Style;
  QStringList Words;  // keyword groups
  QChar StartChar;    // quoted groups
  QChar EndChar;      // quoted groups
  QString Symbols;    // symbol groups: the set's characters
};

struct THighlightScheme {
  QString Name;
  QString LineComment;   // "//"
  QString CommentStart;  // empty: no multi-line comment
  QString CommentEnd;
  THighlightStyle CommentStyle;
  THighlightStyle NumberStyle;
  std::vector<TSchemeGroup> Groups;
  // JSON tokens instead of the rules above: groups 0 to 2 style keys, strings and the literals
  // true, false and null; NumberStyle styles numbers.
  bool JsonTokens = false;
};

// Whether a line's colouring can depend on the lines before it (an open comment, or a JSON
// string cut where a long line was split into pieces).
inline bool CarriesLineState(const THighlightScheme& AScheme) {
  return !AScheme.CommentStart.isEmpty() || AScheme.JsonTokens;
}

const THighlightScheme& ParametersXMLMemoStyler();
const THighlightScheme& ContentXMLMemoStyler();
const THighlightScheme& ContentCSSMemoStyler();
const THighlightScheme& ContentHTMLMemoStyler();
const THighlightScheme& ContentJSMemoStyler();
const THighlightScheme& ContentJSONMemoStyler();

// Links in every scheme: blue, underlined, on white.
const THighlightStyle& LinkStyle();

// The colour of the desktop background. This platform has no such system colour; the
// application palette's dark shade stands in for it, so it follows the user's colour theme.
QColor DesktopColor();
