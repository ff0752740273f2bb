// JSON and SVG on the Content page: the formatter's rules as a table, the JSON colouring, the
// preview with its raw toggle and its sliced formatting of a large body, SVG drawn as a picture
// (or shown as text when invalid); and the Summary's decoded query parameters and cookies.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QToolButton>

#include "RowSeeding.h"
#include "StyleLetters.h"
#include "log/Database.h"
#include "log/HTTPLogTable.h"
#include "log/WriteHTTPLogTable.h"
#include "ui/detail/ContentImage.h"
#include "ui/detail/ContentMemo.h"
#include "ui/detail/DetailPages.h"
#include "ui/detail/JsonFormat.h"
#include "ui/detail/JsonHighlighter.h"
#include "ui/detail/JsonPreview.h"
#include "ui/detail/RequestDecoding.h"
#include "ui/detail/SchemeHighlighter.h"
#include "ui/detail/SummaryModel.h"
#include "ui/detail/SvgPicture.h"

namespace {

// Formats AInput whole, and again one byte at a time; both must agree.
QByteArray Formatted(const QByteArray& AInput, bool* VValid) {
  TJsonFormatter whole(1 << 20);
  whole.Feed(AInput);
  *VValid = whole.Finish();
  TJsonFormatter bytewise(1 << 20);
  for (const char c : AInput) bytewise.Feed(QByteArrayView(&c, 1));
  EXPECT_EQ(bytewise.Finish(), *VValid) << AInput.constData();
  if (*VValid) {
    EXPECT_EQ(bytewise.Output(), whole.Output()) << AInput.constData();
  }
  return whole.Output();
}

TEST(JsonFormatterTest, ReindentsValidTextAndRefusesInvalid) {
  struct TCase {
    const char* Input;
    const char* Output;  // nullptr: invalid
  } const cases[] = {
      {R"({"b":1,"a":[true,false,null]})",
       "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    false,\n    null\n  ]\n}"},
      // Values are copied as written: key order, long numbers, escapes.
      {R"( {"z" : 12345678901234567890123 , "y":-0.5e+10,"s":"a\"b\\u00e9\n"} )",
       "{\n  \"z\": 12345678901234567890123,\n  \"y\": -0.5e+10,\n  \"s\": "
       "\"a\\\"b\\\\u00e9\\n\"\n}"},
      {"{}", "{}"},
      {"[ ]", "[]"},
      {R"([{},[],{"k":{}}])", "[\n  {},\n  [],\n  {\n    \"k\": {}\n  }\n]"},
      {"\"just a string\"", "\"just a string\""},
      {"  42\r\n", "42"},
      {R"({"a":1,})", nullptr},
      {R"({"a" 1})", nullptr},
      {"{'a':1}", nullptr},
      {"[01]", nullptr},
      {"[1.]", nullptr},
      {"[-]", nullptr},
      {"[1e]", nullptr},
      {"tru", nullptr},
      {"nulll", nullptr},
      {"1 2", nullptr},
      {"[1]]", nullptr},
      {"[1", nullptr},
      {"{\"a\":1]", nullptr},
      {"\"tab\tinside\"", nullptr},
      {R"("bad \x escape")", nullptr},
      {R"("\u12G4")", nullptr},
      {"", nullptr},
      {"<html>", nullptr},
  };
  for (const TCase& c : cases) {
    bool valid = false;
    const QByteArray output = Formatted(c.Input, &valid);
    EXPECT_EQ(valid, c.Output != nullptr) << c.Input;
    if (c.Output && valid) {
      EXPECT_EQ(output.toStdString(), std::string(c.Output)) << c.Input;
    }
  }
}

TEST(JsonFormatterTest, GivesUpPastItsOutputBound) {
  // Deep nesting of short values grows a lot when indented; the bound stops it.
  const QByteArray deep = QByteArray(2000, '[') + QByteArray(2000, ']');
  TJsonFormatter bounded(10000);
  bounded.Feed(deep);
  EXPECT_FALSE(bounded.Finish());
  TJsonFormatter roomy(1 << 24);
  roomy.Feed(deep);
  EXPECT_TRUE(roomy.Finish());
}

TEST(JsonFormatterTest, KnowsJsonContentTypes) {
  EXPECT_TRUE(IsJsonContentType("application/json"));
  EXPECT_TRUE(IsJsonContentType("Application/JSON; charset=utf-8"));
  EXPECT_TRUE(IsJsonContentType("application/problem+json"));
  EXPECT_FALSE(IsJsonContentType("application/jsonp"));
  EXPECT_FALSE(IsJsonContentType("text/html"));
  EXPECT_TRUE(IsSvgContentType("image/svg+xml; charset=utf-8"));
  EXPECT_FALSE(IsSvgContentType("image/png"));
}

// One letter per character (StyleLetters.h), '.' where nothing colours; VState is the state the
// line starts in and, after, the state it ends in.
std::string JsonLetters(const QString& ALine, int* VState = nullptr) {
  std::vector<THighlightSpan> spans;
  const int state =
      HighlightLine(ContentJSONMemoStyler(), ALine, VState ? *VState : kStateNormal, &spans);
  if (VState) *VState = state;
  std::string letters(static_cast<std::size_t>(ALine.size()), '.');
  for (const THighlightSpan& span : spans)
    for (int k = span.Start; k < span.Start + span.Length; ++k)
      letters[static_cast<std::size_t>(k)] = StyleLetter(*span.Format);
  return letters;
}

TEST(JsonHighlightTest, ColoursKeysStringsNumbersLiteralsAndLinks) {
  // N key (navy bold), g string (green), F number (fuchsia bold), b literal (blue), L link.
  EXPECT_EQ(JsonLetters(QStringLiteral(R"(  "id" : "a\"b", -1.5e3, true, nullx)")),
            "..NNNN...gggggg..FFFFFF..bbbb.......");
  EXPECT_EQ(JsonLetters(QStringLiteral(R"("u": "http://x.test/a", null)")),
            "NNN..gLLLLLLLLLLLLLLLg..bbbb");
  // A long line is shown in pieces: a string cut between two pieces goes on in the next one,
  // also right after a backslash, and the state pass agrees with the colouring.
  int state = kStateNormal;
  EXPECT_EQ(JsonLetters(QStringLiteral(R"(1, "abc)"), &state), "F..gggg");
  EXPECT_EQ(state, kStateInJsonString);
  EXPECT_EQ(HighlightLine(ContentJSONMemoStyler(), u"1, \"abc", kStateNormal, nullptr), state);
  EXPECT_EQ(JsonLetters(QStringLiteral(R"(d, e", 2)"), &state), "ggggg..F");
  EXPECT_EQ(state, kStateNormal);
  EXPECT_EQ(JsonLetters(QStringLiteral(R"("ab\)"), &state), "gggg");
  EXPECT_EQ(state, kStateInJsonEscape);
  EXPECT_EQ(JsonLetters(QStringLiteral(R"("cd" : 2)"), &state), "gggg...F");
  EXPECT_EQ(state, kStateNormal);
}

struct TRow {
  QByteArray ContentType;
  QByteArray Content;
  QByteArray URL = "http://127.0.0.1/x";
  QByteArray RequestHeader = "Host: a\r\n";
};

class JsonSvgPagesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("Database")));
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("Temp")));
    Database.SetDirectory(Dir.path() + QStringLiteral("/Database"));
    Database.Connect();
    Writer.Open();
    Pages.SetAppDir(Dir.path() + QStringLiteral("/"));
    Pages.CreateContentViewers();
    Pages.resize(700, 400);
    Pages.setCurrentWidget(Pages.ContentPanel());
    Pages.show();
  }

  void Add(const TRow& ARow) {
    AddRow(Writer, {
                       {QStringLiteral("HTTP"), QByteArray("GET")},
                       {QStringLiteral("URL"), ARow.URL},
                       {QStringLiteral("RequestHeader"), ARow.RequestHeader},
                       {QStringLiteral("ResponseHeader"), QByteArray("HTTP/1.0 200 OK\r\n")},
                       {QStringLiteral("Content"), ARow.Content},
                       {QStringLiteral("ContentType"), ARow.ContentType},
                       {QStringLiteral("ContentFileExtension"), QByteArray(".htm")},
                       {QStringLiteral("StatusCode"), 200},
                       {QStringLiteral("ContentLength"), qlonglong(ARow.Content.size())},
                   });
  }

  void Open() {
    Table.SetReadOnly(true);
    Table.Open();
  }

  void Select(int ARow) {
    Table.MoveTo(ARow);
    Pages.HTTPLogTableAfterScroll();
  }

  QString MemoText() {
    Pages.ContentMemo()->FinishLoading();
    return Pages.ContentMemo()->toPlainText();
  }

  QTemporaryDir Dir;
  TDatabase Database;
  TWriteHTTPLogTable Writer{Database};
  THTTPLogTable Table{Database};
  TDetailPages Pages{Table};
};

TEST_F(JsonSvgPagesTest, JsonIsPrettyWithARawToggleAndInvalidJsonStaysRaw) {
  Add({"application/json; charset=utf-8", R"({"name":"caf\u00e9","n":[1,2]})"});
  Add({"application/ld+json", R"({"a":1,})"});
  Add({"image/png", "not a png"});
  Open();
  TJsonPreview* json = Pages.JsonPreview();
  ASSERT_NE(json, nullptr);

  Select(0);
  EXPECT_FALSE(Pages.ContentMemo()->isHidden());
  EXPECT_EQ(Pages.ContentMemo()->Scheme(), &ContentJSONMemoStyler());
  EXPECT_TRUE(json->ShowsFormatted());
  EXPECT_EQ(MemoText(), QStringLiteral("{\n  \"name\": \"caf\\u00e9\",\n  \"n\": [\n    1,\n    "
                                       "2\n  ]\n}"));
  EXPECT_FALSE(json->RawButton()->isHidden());
  EXPECT_TRUE(json->RawButton()->isEnabled());
  json->RawButton()->click();
  EXPECT_FALSE(json->ShowsFormatted());
  EXPECT_EQ(MemoText(), QStringLiteral(R"({"name":"caf\u00e9","n":[1,2]})"));
  json->RawButton()->click();
  EXPECT_TRUE(json->ShowsFormatted());

  Select(1);
  EXPECT_FALSE(json->Valid());
  EXPECT_FALSE(json->RawButton()->isEnabled());
  EXPECT_EQ(MemoText(), QStringLiteral(R"({"a":1,})"));

  // Another kind of preview takes the page: the toggle goes with the JSON.
  Select(2);
  EXPECT_TRUE(json->RawButton()->isHidden());
}

TEST_F(JsonSvgPagesTest, LargeJsonShowsRawAtOnceAndFormattedWhenItsSlicesAreDone) {
  QByteArray big = "[";
  for (int i = 0; big.size() < 3 * kJsonSyncBytes; ++i)
    big += (i ? "," : "") + QByteArray(R"({"i":)") + QByteArray::number(i) + R"(,"s":"x"})";
  big += "]";
  Add({"application/json", big});
  Add({"application/json", R"({"small":true})"});
  Open();
  TJsonPreview* json = Pages.JsonPreview();

  Select(0);
  // The handler returned before formatting the whole body: the raw text is up, the rest waits
  // for the event loop.
  EXPECT_TRUE(json->Formatting());
  EXPECT_FALSE(json->ShowsFormatted());
  EXPECT_FALSE(Pages.ContentMemo()->isHidden());
  QElapsedTimer bound;
  bound.start();
  while (json->Formatting() && bound.elapsed() < 60000) QApplication::processEvents();
  ASSERT_FALSE(json->Formatting());
  EXPECT_TRUE(json->ShowsFormatted());
  EXPECT_TRUE(
      MemoText().startsWith(QStringLiteral("[\n  {\n    \"i\": 0,\n    \"s\": \"x\"\n  },")));

  // Moving on while a large body is still being formatted drops that work.
  Select(0);
  ASSERT_TRUE(json->Formatting());
  Select(1);
  EXPECT_FALSE(json->Formatting());
  EXPECT_EQ(MemoText(), QStringLiteral("{\n  \"small\": true\n}"));
}

TEST_F(JsonSvgPagesTest, SvgIsDrawnCentredAndInvalidSvgShowsAsText) {
  const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
                         R"(<rect width="40" height="30" fill="#ff0000"/></svg>)";
  Add({"image/svg+xml", svg});
  Add({"image/svg+xml", "<svg><rect"});
  Add({"image/svg+xml",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="50000"/>)"});
  Open();

  Select(0);
  ASSERT_FALSE(Pages.ContentImage()->isHidden());
  EXPECT_TRUE(Pages.ContentMemo()->isHidden());
  EXPECT_EQ(Pages.ContentImage()->PictureSize(), QSize(40, 30));
  EXPECT_EQ(Pages.ContentImage()->CurrentFrame().pixelColor(20, 15), QColor(255, 0, 0));
  EXPECT_EQ(Pages.ContentCaption(),
            QStringLiteral("image/svg+xml, %1 bytes, 40 x 30 px").arg(svg.size()));
  // Centred like any picture: the middle of the viewer is red, its corner is not.
  const QImage shot = Pages.ContentImage()->viewport()->grab().toImage();
  EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(255, 0, 0));
  EXPECT_NE(shot.pixelColor(2, 2), QColor(255, 0, 0));

  Select(1);
  EXPECT_TRUE(Pages.ContentImage()->isHidden());
  EXPECT_FALSE(Pages.ContentMemo()->isHidden());
  EXPECT_EQ(MemoText(), QStringLiteral("<svg><rect"));

  // A claimed size past what is sensible is drawn smaller, in proportion.
  Select(2);
  EXPECT_EQ(Pages.ContentImage()->PictureSize(), QSize(4096, 2048));
}

TEST(RequestDecodingTest, QueryParametersDecodedOneALine) {
  struct TCase {
    const char* URL;
    QStringList Lines;
  } const cases[] = {
      {"http://h/p", {}},
      {"http://h/p?", {}},
      {"http://h/p?a=1&b=two+words&&c", {"a = 1", "b = two words", "c"}},
      {"http://h/p?q=caf%C3%A9%20%2B%26&x=%E9", {"q = caf\u00e9 +&", "x = \u00e9"}},
      {"http://h/p?k=v=w&bad=%zz%4#frag=1", {"k = v=w", "bad = %zz%4"}},
      {"http://h/p?%41%3D=1", {"A= = 1"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(QueryParameterLines(c.URL), c.Lines) << c.URL;
}

TEST(RequestDecodingTest, CookiesOfEveryCookieLineDecodedOneALine) {
  struct TCase {
    const char* Header;
    QStringList Lines;
  } const cases[] = {
      {"Host: h\r\n", {}},
      {"Host: h\r\nCookie: a=1; b=x%20y;c=\r\nAccept: */*\r\n", {"a = 1", "b = x y", "c = "}},
      {"cookie: a+b=1;;  flag \r\nCOOKIE: z=%C3%A9\r\n", {"a+b = 1", "flag", "z = \u00e9"}},
      {"Set-Cookie: no=1\r\nX-Cookie: no=2\r\n", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(RequestCookieLines(c.Header), c.Lines) << c.Header;
}

TEST_F(JsonSvgPagesTest, SummaryListsQueryParametersAndCookies) {
  Add({"text/html", "x", "http://h/search?q=a+b&lang=en",
       "Host: h\r\nCookie: sid=42; theme=dark\r\n"});
  Open();
  Select(0);
  EXPECT_EQ(Pages.SummaryModel()->Text(TSummaryModel::QueryRow),
            QStringLiteral("q = a b\nlang = en"));
  EXPECT_EQ(Pages.SummaryModel()->Text(TSummaryModel::CookiesRow),
            QStringLiteral("sid = 42\ntheme = dark"));
  EXPECT_EQ(Pages.SummaryModel()->headerData(TSummaryModel::QueryRow, Qt::Vertical),
            QStringLiteral("Query String"));
}

}  // namespace
