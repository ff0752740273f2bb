/*
 * Builds the highlight schemes the preview memos use: each a THighlightScheme of comment
 * delimiters, a number style and an ordered list of keyword, quoted and symbol groups. Small
 * helpers fill one group kind each, and XMLScheme shares one layout between the two XML schemes.
 * Every public getter builds its scheme once in a function-local static on first call and returns
 * a reference to it, so the reference stays valid for the rest of the program.
 */
#include "ui/detail/HighlightSchemes.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

// Colours by red, green and blue value, shared by all schemes.
const QColor kBlack(0, 0, 0);
const QColor kNavy(0, 0, 128);
const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 128, 0);
const QColor kTeal(0, 128, 128);
const QColor kOlive(128, 128, 0);
const QColor kRed(255, 0, 0);
const QColor kFuchsia(255, 0, 255);
const QColor kSilver(192, 192, 192);

// Bold and italic default to off; Background and Underline keep their defaults.
THighlightStyle Style(const QColor& AColor, bool ABold = false, bool AItalic = false) {
  THighlightStyle style;
  style.Color = AColor;
  style.Bold = ABold;
  style.Italic = AItalic;
  return style;
}

// A keyword group: its words are stored as given.
TSchemeGroup Keywords(const QString& ALabel, const THighlightStyle& AStyle,
                      const QStringList& AWords) {
  TSchemeGroup group;
  group.Label = ALabel;
  group.Kind = TSchemeGroupKind::Keyword;
  group.Style = AStyle;
  group.Words = AWords;
  return group;
}

// The same character opens and closes the quoted run.
TSchemeGroup Quoted(const QString& ALabel, const THighlightStyle& AStyle, QChar AChar) {
  TSchemeGroup group;
  group.Label = ALabel;
  group.Kind = TSchemeGroupKind::Quoted;
  group.Style = AStyle;
  group.StartChar = AChar;
  group.EndChar = AChar;
  return group;
}

TSchemeGroup Symbols(const QString& ALabel, const THighlightStyle& AStyle,
                     const QString& ASymbols) {
  TSchemeGroup group;
  group.Label = ALabel;
  group.Kind = TSchemeGroupKind::Symbol;
  group.Style = AStyle;
  group.Symbols = ASymbols;
  return group;
}

// Symbol sets, each with the blank, CR and LF.
const QString kXMLSymbols = QStringLiteral(" =<?/>#\r\n");
// The CSS set holds braces; kCodeSymbols is the same set without them.
const QString kCSSSymbols = QStringLiteral(" ,;:.(){}[]=-*/^%<>#\r\n");
const QString kCodeSymbols = QStringLiteral(" ,;:.()[]=-*/^%<>#\r\n");

// Both "<!-- -->" blocks and "//" lines are comments; groups go in order: keywords, single quote,
// double quote, delimiters.
THighlightScheme XMLScheme(const QString& AName, const QStringList& AWords) {
  THighlightScheme scheme;
  scheme.Name = AName;
  scheme.LineComment = QStringLiteral("//");
  scheme.CommentStart = QStringLiteral("<!--");
  scheme.CommentEnd = QStringLiteral("-->");
  scheme.CommentStyle = Style(kNavy, false, true);
  scheme.NumberStyle = Style(kFuchsia, true);
  scheme.Groups.push_back(Keywords(QStringLiteral("XML Default"), Style(kGreen), AWords));
  scheme.Groups.push_back(Quoted(QStringLiteral("Single quote"), Style(kBlue), u'\''));
  scheme.Groups.push_back(Quoted(QStringLiteral("Double Quote"), Style(kBlack, true), u'"'));
  scheme.Groups.push_back(Symbols(QStringLiteral("XML delimiters"), Style(kTeal), kXMLSymbols));
  return scheme;
}

}  // namespace

// Every field is written, so a non-bold style sets Normal weight rather than keeping a bold one.
QTextCharFormat THighlightStyle::ToCharFormat() const {
  QTextCharFormat format;
  format.setForeground(Color);
  format.setBackground(Background);
  format.setFontWeight(Bold ? QFont::Bold : QFont::Normal);
  format.setFontItalic(Italic);
  format.setFontUnderline(Underline);
  return format;
}

// Read from the application palette at call time; the HTML scheme calls it once while building its
// static, so later palette changes do not reach that scheme.
QColor DesktopColor() {
  return QGuiApplication::palette().color(QPalette::Dark);
}

// Differs from ContentXMLMemoStyler only in name and keyword order.
const THighlightScheme& ParametersXMLMemoStyler() {
  static const THighlightScheme scheme =
      XMLScheme(QStringLiteral("ParametersXMLMemoStyler"),
                {QStringLiteral("encoding"), QStringLiteral("val"), QStringLiteral("xml version")});
  return scheme;
}

const THighlightScheme& ContentXMLMemoStyler() {
  static const THighlightScheme scheme =
      XMLScheme(QStringLiteral("ContentXMLMemoStyler"),
                {QStringLiteral("val"), QStringLiteral("encoding"), QStringLiteral("xml version")});
  return scheme;
}

const THighlightScheme& ContentCSSMemoStyler() {
  static const THighlightScheme scheme = [] {
    THighlightScheme s;
    s.Name = QStringLiteral("ContentCSSMemoStyler");
    s.LineComment = QStringLiteral("//");
    s.CommentStyle = Style(kNavy, false, true);
    s.NumberStyle = Style(kFuchsia, true);
    // The keywords start with a dot, as class selectors are written.
    s.Groups.push_back(Keywords(QStringLiteral("CSS Standard Default"), Style(kGreen),
                                {".H1", ".H2", ".H3", ".H4", ".H5", ".BORDER", ".COMMENT"}));
    s.Groups.push_back(Quoted(QStringLiteral("Simple Quote"), Style(kBlue), u'\''));
    s.Groups.push_back(Quoted(QStringLiteral("Double Quote"), Style(kBlue), u'"'));
    s.Groups.push_back(Symbols(QStringLiteral("Symbols Delimiters"), Style(kTeal), kCSSSymbols));
    return s;
  }();
  return scheme;
}

const THighlightScheme& ContentHTMLMemoStyler() {
  static const THighlightScheme scheme = [] {
    THighlightScheme s;
    s.Name = QStringLiteral("ContentHTMLMemoStyler");
    s.LineComment = QStringLiteral("//");
    s.CommentStart = QStringLiteral("<!--");
    s.CommentEnd = QStringLiteral("-->");
    // HTML comments are silver italic and numbers plain black.
    s.CommentStyle = Style(kSilver, false, true);
    s.NumberStyle = Style(kBlack);
    s.Groups.push_back(Keywords(
        QStringLiteral("HTML Standard Default"), Style(kNavy),
        {"&lt",       "ABREV",     "ACRONYM",  "ADDRESS",  "APPLET",   "AREA",     "AU",
         "AUTHOR",    "B",         "BANNER",   "BASE",     "BASEFONT", "BGSOUND",  "BIG",
         "BLINK",     "BLOCQUOTE", "BODY",     "BQ",       "BR",       "CAPTION",  "CENTER",
         "CITE",      "CODE",      "COL",      "COLGROUP", "COMMENT",  "CREDIT",   "DEL",
         "DFN",       "DIR",       "DIV",      "DL",       "DT",       "DD",       "EM",
         "EMBED",     "FIG",       "FN",       "FONT",     "FORM",     "FRAME",    "FRAMESET",
         "HEAD",      "H1",        "H2",       "H3",       "H4",       "H5",       "H6",
         "HR",        "HTML",      "I",        "IFRAME",   "IMG",      "INPUT",    "INS",
         "ISINDEX",   "KBD",       "LANG",     "LH",       "LI",       "LINK",     "LISTING",
         "MAP",       "MARQUEE",   "MATH",     "MENU",     "META",     "MULTICOL", "NOBR",
         "NOFRAMES",  "NOTE",      "OL",       "OVERLAY",  "P",        "PARAM",    "PERSON",
         "PLAINTEXT", "PRE",       "Q",        "RANGE",    "SAMP",     "SCRIPT",   "SELECT",
         "SMALL",     "SPACER",    "SPOT",     "STRIKE",   "STRONG",   "SUB",      "SUP",
         "TAB",       "TBODY",     "TEXTAREA", "TEXTFLOW", "TFOOT",    "TH",       "THEAD",
         "TITLE",     "TT",        "U",        "UL",       "VAR",      "WBR",      "XMP",
         "DOCTYPE",   "PUBLIC"}));
    s.Groups.push_back(Keywords(QStringLiteral("HTML Table Keywords"), Style(kOlive),
                                {"TABLE", "BORDER", "TD", "TR", "STYLE", "BORDERCOLOR", "WIDTH",
                                 "ID", "BORDERCOLORLIGHT", "BORDERCOLORDARK"}));
    s.Groups.push_back(Keywords(QStringLiteral("HTML Link Keywords"), Style(kRed), {"A", "HREF"}));
    // Single-quoted text takes the palette's Dark colour as read on the first call.
    s.Groups.push_back(Quoted(QStringLiteral("Simple Bracket"), Style(DesktopColor()), u'\''));
    s.Groups.push_back(Quoted(QStringLiteral("Double Bracket"), Style(kBlue), u'"'));
    s.Groups.push_back(Symbols(QStringLiteral("Symbols Delimiters"), Style(kTeal), kCodeSymbols));
    return s;
  }();
  return scheme;
}

const THighlightScheme& ContentJSMemoStyler() {
  static const THighlightScheme scheme = [] {
    THighlightScheme s;
    s.Name = QStringLiteral("ContentJSMemoStyler");
    s.LineComment = QStringLiteral("//");
    s.CommentStart = QStringLiteral("<!--");
    s.CommentEnd = QStringLiteral("-->");
    s.CommentStyle = Style(kSilver, false, true);
    s.NumberStyle = Style(kNavy, true);
    // "WINDOW" is listed twice; the second entry never matches before the first.
    s.Groups.push_back(
        Keywords(QStringLiteral("Script Standard Default"), Style(kFuchsia, true),
                 {"SCRIPT", "OBJECT",   "FOR", "IF",     "THEN",  "THIS",   "DO",     "WHILE",
                  "BREAK",  "{",        "}",   "(",      ")",     "SWITCH", "ELSE",   "FUNCTION",
                  "WINDOW", "DOCUMENT", ";",   "RETURN", "STYLE", "VAR",    "WINDOW", "LOCATION"}));
    s.Groups.push_back(Quoted(QStringLiteral("Simple Quote"), Style(kGreen), u'\''));
    s.Groups.push_back(Quoted(QStringLiteral("Double Quote"), Style(kTeal), u'"'));
    s.Groups.push_back(Symbols(QStringLiteral("Symbols Delimiters"), Style(kTeal), kCodeSymbols));
    // Function names form their own bold green group, after the symbol delimiters.
    s.Groups.push_back(
        Keywords(QStringLiteral("JavaScript Functions"), Style(kGreen, true),
                 {"alert", "confirm", "prompt", "indexOf", "select", "write", "focus"}));
    return s;
  }();
  return scheme;
}

const THighlightScheme& ContentJSONMemoStyler() {
  static const THighlightScheme scheme = [] {
    THighlightScheme s;
    s.Name = QStringLiteral("ContentJSONMemoStyler");
    // Both quoted groups use the double quote, keys listed before strings; JsonTokens is set only
    // here.
    s.JsonTokens = true;
    s.CommentStyle = Style(kSilver, false, true);
    s.NumberStyle = Style(kFuchsia, true);
    s.Groups.push_back(Quoted(QStringLiteral("JSON Keys"), Style(kNavy, true), u'"'));
    s.Groups.push_back(Quoted(QStringLiteral("JSON Strings"), Style(kGreen), u'"'));
    s.Groups.push_back(
        Keywords(QStringLiteral("JSON Literals"), Style(kBlue), {"true", "false", "null"}));
    return s;
  }();
  return scheme;
}

// Blue and underlined, built once on first call.
const THighlightStyle& LinkStyle() {
  static const THighlightStyle style = [] {
    THighlightStyle s;
    s.Color = kBlue;
    s.Underline = true;
    return s;
  }();
  return style;
}
