// The five schemes on a bare document: (scheme, lines) -> one style letter per character.
#include <gtest/gtest.h>

#include <QTextDocument>
#include <vector>

#include "StyleLetters.h"
#include "tests/detail/TestSchemeHighlighter.h"
#include "ui/detail/HighlightSchemes.h"

namespace {

// One table row: a label streamed on failure, a function that returns the scheme under test, the
// input lines, and the expected style letters for each line, one letter per character.
struct THighlightCase {
  const char* Name;
  // A function pointer rather than a reference, so the table can be a constant array of
  // aggregates; the test calls it to get the scheme object.
  const THighlightScheme& (*Scheme)();
  std::vector<const char*> Lines;
  std::vector<const char*> Expected;
};

// Joins the lines with newlines into one plain-text document, so each input line becomes one
// block, runs a scheme highlighter over it, and reads back one letter string per block through
// StyleLetters.
std::vector<std::string> Colour(const THighlightScheme& AScheme,
                                const std::vector<const char*>& ALines) {
  QStringList lines;
  // fromLatin1 turns each byte into one character, so a line's length always equals the length of
  // its expected letter string.
  for (const char* line : ALines) lines << QString::fromLatin1(line);
  QTextDocument document;
  document.setPlainText(lines.join(u'\n'));
  TSchemeHighlighter highlighter(&document, AScheme);
  // rehighlight goes through the blocks in order, so a comment left open on one line carries into
  // the next through the block state, as the three-line HTML comment case needs.
  highlighter.rehighlight();
  std::vector<std::string> result;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    result.push_back(StyleLetters(block));
  return result;
}

// Each Expected string must have exactly as many letters as its line has characters, with '.'
// where nothing colours; for example "<html>" gives "tnnnnt", a symbol letter at each angle
// bracket and a name letter for each of the four letters between.
const THighlightCase kCases[] = {
    {"html tag, any case",
     ContentHTMLMemoStyler,
     {"<html>", "<HTML>", "<Html>"},
     {"tnnnnt", "tnnnnt", "tnnnnt"}},
    {"a href with a quoted value",
     ContentHTMLMemoStyler,
     {"<a href=\"x.htm\">"},
     {"trtrrrrtbbbbbbbt"}},
    {"table keywords olive, unknown words plain",
     ContentHTMLMemoStyler,
     {"<td class=x>"},
     {"toot.....t.t"}},
    {"single quotes take the desktop colour", ContentHTMLMemoStyler, {"'x'"}, {"ddd"}},
    {"JavaScript var line", ContentJSMemoStyler, {"var name = 'value';"}, {"FFFt....tttgggggggt"}},
    {"JavaScript braces are keywords, parentheses symbols",
     ContentJSMemoStyler,
     {"if (a) {", "ALERT(1)"},
     {"FFtt.ttF", "GGGGGtNt"}},
    {"POST body in the XML scheme", ParametersXMLMemoStyler, {"a=1&b=2"}, {".tF..tF"}},
    {"XML declaration",
     ContentXMLMemoStyler,
     {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
     {"tt...t.......tKKKKKtggggggggtKKKKKKKtt"}},
    {"three-line HTML comment",
     ContentHTMLMemoStyler,
     {"<!-- one", "two", "three --> <b>"},
     {"ssssssss", "sss", "sssssssssttnt"}},
    {"two slashes: HTML", ContentHTMLMemoStyler, {"x // y"}, {".tssss"}},
    {"two slashes: JavaScript, not inside quotes",
     ContentJSMemoStyler,
     {"x // y", "'a//b' //c"},
     {".tssss", "ggggggtsss"}},
    {"two slashes: XML", ContentXMLMemoStyler, {"x // y"}, {".tiiii"}},
    {"two slashes: POST data", ParametersXMLMemoStyler, {"x // y"}, {".tiiii"}},
    {"two slashes: CSS", ContentCSSMemoStyler, {"x // y"}, {".tiiii"}},
    {"www. link inside a comment",
     ContentHTMLMemoStyler,
     {"<!-- www.ex.com -->"},
     {"sssssLLLLLLLLLLssss"}},
    {"www. link inside quotes", ContentHTMLMemoStyler, {"\"www.ex.com\""}, {"bLLLLLLLLLLb"}},
    {"link after a line comment, any case",
     ContentJSMemoStyler,
     {"// HTTP://a.b c"},
     {"sssLLLLLLLLLLss"}},
    {"a link in the CSS scheme", ContentCSSMemoStyler, {"a www.b.c"}, {".tLLLLLLL"}},
    {"a link piece must start with the prefix", ContentCSSMemoStyler, {"(www.b)"}, {"t...t.t"}},
    {"CSS words never match; 12px is a number then plain",
     ContentCSSMemoStyler,
     {".H1 { width: 12px }"},
     {"t..ttt.....ttFF..tt"}},
    {"-5 and .5 are numbers in XML", ContentXMLMemoStyler, {"x=-5 .5"}, {".tFFtFF"}},
    {"-5 and .5 are symbols then numbers in HTML", ContentHTMLMemoStyler, {"x=-5 .5"}, {".ttkttk"}},
    {"xml version never matches, val and encoding do",
     ParametersXMLMemoStyler,
     {"val Encoding xml"},
     {"gggtggggggggt..."}},
    {"a comment closed mid-line ends there",
     ContentHTMLMemoStyler,
     {"<!--a--><p>"},
     {"sssssssstnt"}},
};

class HighlighterTest : public testing::TestWithParam<THighlightCase> {};

TEST_P(HighlighterTest, ColoursAsExpected) {
  const THighlightCase& c = GetParam();
  const std::vector<std::string> expected(c.Expected.begin(), c.Expected.end());
  // Comparing whole vectors reports every differing line at once; the case name is streamed so the
  // failing table row can be found.
  EXPECT_EQ(Colour(c.Scheme(), c.Lines), expected) << c.Name;
}

// ValuesIn makes one test instance per table entry, named by its index.
INSTANTIATE_TEST_SUITE_P(Schemes, HighlighterTest, testing::ValuesIn(kCases));

// With a null span pointer HighlightLine only works out the state the line ends in from the state
// it starts in, so no colouring is collected.
TEST(HighlightLineTest, StateCarriesOnlyAnOpenComment) {
  const THighlightScheme& html = ContentHTMLMemoStyler();
  EXPECT_EQ(HighlightLine(html, u"a <!-- b", kStateNormal, nullptr), kStateInComment);
  EXPECT_EQ(HighlightLine(html, u"b --> c", kStateInComment, nullptr), kStateNormal);
  // An unclosed quote does not carry to the next line; only an open comment changes the end state.
  EXPECT_EQ(HighlightLine(html, u"\"unclosed quote", kStateNormal, nullptr), kStateNormal);
  // A comment start inside a link piece is part of the link.
  EXPECT_EQ(HighlightLine(html, u"www.x<!--", kStateNormal, nullptr), kStateNormal);
  // CSS has no multi-line comment.
  EXPECT_EQ(HighlightLine(ContentCSSMemoStyler(), u"<!--", kStateNormal, nullptr), kStateNormal);
}

// LinkAt takes a character offset into the line and returns the link piece that covers it, or an
// empty piece when the offset is outside any link.
TEST(LinkTest, FindsThePieceAndItsAddress) {
  const QString line = QStringLiteral("see \"www.ex.com/a?b\", mailto:x@y.z");
  // Offset 0 falls on "see", which is not part of a link.
  EXPECT_EQ(LinkAt(line, 0).toString(), QString());
  EXPECT_EQ(LinkAt(line, 8).toString(), QStringLiteral("www.ex.com/a?b"));
  EXPECT_EQ(LinkAt(line, 4).toString(), QString());  // the quote is not part of it
  EXPECT_EQ(LinkUrl(LinkAt(line, 8)), QUrl(QStringLiteral("http://www.ex.com/a?b")));
  EXPECT_EQ(LinkUrl(LinkAt(line, 25)), QUrl(QStringLiteral("mailto:x@y.z")));
}

}  // namespace
