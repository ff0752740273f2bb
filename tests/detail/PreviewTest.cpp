// The pages on a real HTTPLog in a temporary AppDir: summary texts, POST data, and the content
// preview's viewer choice, scratch files, caption, visibility and failures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <tuple>

#include "RowSeeding.h"
#include "StyleLetters.h"
#include "log/Database.h"
#include "log/HTTPLogTable.h"
#include "log/WriteHTTPLogTable.h"
#include "ui/detail/ContentCaption.h"
#include "ui/detail/ContentImage.h"
#include "ui/detail/ContentMemo.h"
#include "ui/detail/DetailPages.h"
#include "ui/detail/HexView.h"
#include "ui/detail/HighlightSchemes.h"
#include "ui/detail/SummaryModel.h"

// Rows are written with designated initializers; the members left out keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// One row to write into the log; each default gives an ordinary GET answered 200 with a text/html
// body, so a case names only the members that differ.
struct TRowSpec {
  QByteArray HTTP = "GET";
  QByteArray URL = "http://127.0.0.1/x";
  QByteArray ContentType = "text/html";
  QByteArray Extension = ".htm";
  QByteArray Content;
  QByteArray PostParameters;
  QVariant StatusCode = 200;
  // Left as a null QVariant, Add stores the size of Content; cases set it to make the recorded
  // size differ from the stored body, for a compressed body or one with no stored bytes.
  QVariant ContentLength;  // the body's size when left null
  QVariant Elapsed = 15;
  QByteArray ResponseHeader = "HTTP/1.0 200 OK\r\n";
  QByteArray ContentEncoding;
  // Applied last in Add, so an entry here overrides a column set from any other member.
  TRowValues Extra;  // further columns by name
};

// Builds a real single-colour PNG in memory so picture tests can check the decoded size;
// QImage::save writes through a QBuffer into the returned array.
QByteArray Png(int AWidth, int AHeight) {
  QImage image(AWidth, AHeight, QImage::Format_RGB32);
  image.fill(QColor(10, 200, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Each test gets its own temporary directory with Database and Temp folders, a fresh log database,
// a writer that fills it, a read-only table over it, and the detail pages bound to that table.
class PreviewTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("Database")));
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("Temp")));
    // AppDir ends in a slash, so this names the Database folder created just above.
    Database.SetDirectory(AppDir() + QStringLiteral("Database"));
    Database.Connect();
    // The writer must be open before Add is called; the reading table opens only later, in Open,
    // once all rows are written.
    Writer.Open();
    Pages.SetAppDir(AppDir());
    // The fixture expects CreateContentViewers to report false in this setup; a true result fails
    // every test at set-up.
    EXPECT_FALSE(Pages.CreateContentViewers());
    Pages.resize(700, 400);
    // The pages are shown so that visibility and geometry checks see a laid-out widget.
    Pages.show();
  }

  // The trailing slash matters: callers append folder and file names to it directly.
  QString AppDir() const { return Dir.path() + QStringLiteral("/"); }

  void Add(const TRowSpec& ARow) {
    // Columns every row gets; DateTime moves on one second per added row from Start, so the rows
    // have distinct, increasing times.
    TRowValues values{
        {QStringLiteral("VantrelIP"), QByteArray("127.0.0.1")},
        {QStringLiteral("ClientIP"), QByteArray("127.0.0.2")},
        {QStringLiteral("DateTime"), Start.addSecs(Rows++)},
        {QStringLiteral("Elapsed"), ARow.Elapsed},
        {QStringLiteral("HTTP"), ARow.HTTP},
        {QStringLiteral("RequestHeader"), QByteArray("GET /x HTTP/1.1\r\nHost: a\r\n")},
        {QStringLiteral("ResponseHeader"), ARow.ResponseHeader},
        {QStringLiteral("URL"), ARow.URL},
        {QStringLiteral("Content"), ARow.Content},
        {QStringLiteral("ContentType"), ARow.ContentType},
        {QStringLiteral("ContentFileExtension"), ARow.Extension},
        {QStringLiteral("StatusCode"), ARow.StatusCode},
        {QStringLiteral("ContentLength"), ARow.ContentLength.isNull()
                                              ? QVariant(qlonglong(ARow.Content.size()))
                                              : ARow.ContentLength},
    };
    // Optional columns are put into the values only when the spec sets them, so a null member
    // leaves that column out of the row.
    if (!ARow.ContentEncoding.isNull())
      values[QStringLiteral("ContentEncoding")] = ARow.ContentEncoding;
    if (!ARow.PostParameters.isNull())
      values[QStringLiteral("PostParameters")] = ARow.PostParameters;
    // Extra goes in after every other column, so it can add new columns or replace any set above.
    for (const auto& [name, value] : ARow.Extra) values[name] = value;
    AddRow(Writer, values);
  }

  // Called after all Add calls so the opened table holds every written row; rows added later need
  // Table.Refresh.
  void Open() {
    Table.SetReadOnly(true);
    Table.Open();
  }

  // What the user does: select a row, and the window runs the current-row-changed handler.
  void Select(int ARow) {
    // The summary tests call MoveTo alone and the summary model follows; the content preview and
    // POST data need this handler call as well.
    Table.MoveTo(ARow);
    Pages.HTTPLogTableCurrentRowChanged();
  }

  // isHidden reflects an explicit hide or show, so the check answers which viewer the pages chose
  // even where a parent is not visible.
  bool MemoShown() const { return !Pages.ContentMemo()->isHidden(); }
  bool ImageShown() const { return !Pages.ContentImage()->isHidden(); }
  // Reads the scratch file the pages wrote for this extension, returning the text <missing> when
  // it cannot be opened so that a comparison with a body fails.
  QByteArray Scratch(const char* AExtension) const {
    QFile file(Pages.ScratchFileName(QString::fromLatin1(AExtension)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir Dir;
  TDatabase Database;
  TWriteHTTPLogTable Writer{Database};
  THTTPLogTable Table{Database};
  TDetailPages Pages{Table};
  // Base time for the DateTime column; each row adds its index in seconds.
  QDateTime Start = QDateTime(QDate(2026, 5, 1), QTime(10, 0));
  // Number of rows added so far, which is also the seconds offset of the next row.
  int Rows = 0;
};

// A failure's reason is often in its body: a 404 page, a 500 trace, the proxy's own 502 text.
TEST_F(PreviewTest, BodiesOfEveryStatusAreShown) {
  struct TCase {
    int Status;
    QByteArray Type, Body, Header;
  } const cases[] = {
      {404, "text/html", "<h1>Not Found</h1>", "HTTP/1.1 404 Not Found\r\n"},
      {500, "text/plain", "Traceback (most recent call last):\n  boom", "HTTP/1.1 500 Oops\r\n"},
      {502, "text/plain", "Vantrel could not connect to 127.0.0.1:9: Connection refused",
       "HTTP/1.1 502 Bad Gateway\r\n"},
      {200, "text/html", "<p>fine</p>", "HTTP/1.1 200 OK\r\n"},
  };
  // All rows go in before Open, so row i of the table is cases[i].
  for (const TCase& c : cases)
    Add({.ContentType = c.Type,
         .Content = c.Body,
         .StatusCode = c.Status,
         .ResponseHeader = c.Header});
  Open();
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(cases[i].Status);
    Select(i);
    EXPECT_TRUE(MemoShown());
    EXPECT_EQ(Pages.ContentMemo()->toPlainText(), QString::fromLatin1(cases[i].Body));
    // Every case keeps the default .htm extension, so each selection overwrites the same scratch
    // file with its own body.
    EXPECT_EQ(Scratch(".htm"), cases[i].Body);
    // The caption is the type, a comma and the byte count; all these bodies are under 1,000 bytes,
    // so no digit grouping shows.
    EXPECT_EQ(Pages.ContentCaption(), QString::fromLatin1(cases[i].Type) + QStringLiteral(", ") +
                                          QString::number(cases[i].Body.size()) +
                                          QStringLiteral(" bytes"));
  }
}

// Whatever row came before, the caption and the viewer describe the row selected now.
TEST_F(PreviewTest, CaptionDescribesTheSelectedRowAfterAnyOther) {
  // 6 + 7000 + 7 = 7013 bytes, stored with a recorded length of 337 and gzip encoding, hence the
  // caption "7,013 bytes (337 gzip)".
  const QByteArray page = "<html>" + QByteArray(7000, 'x') + "</html>";
  const QByteArray png = Png(40, 30);
  // Which viewer must be visible after the selection; None means neither the memo nor the image.
  enum TViewer { None, Memo, Image };
  struct TCase {
    TRowSpec Row;
    QString Caption;
    TViewer Viewer;
  } const cases[] = {
      {{.Content = page, .ContentLength = qlonglong(337), .ContentEncoding = "gzip"},
       QStringLiteral("text/html, 7,013 bytes (337 gzip)"),
       Memo},
      {{.Content = "",
        .StatusCode = 304,
        .ContentLength = 0,
        .ResponseHeader = "HTTP/1.1 304 Not Modified\r\nETag: \"a\"\r\n"},
       QStringLiteral("304 Not Modified, no body"),
       None},
      {{.Content = "", .ContentLength = 0}, QStringLiteral("200 OK, no body"), None},
      {{.ContentType = "image/png", .Extension = ".png", .Content = png},
       QStringLiteral("image/png, %1 bytes, 40 x 30 px").arg(png.size()),
       Image},
  };
  for (const TCase& c : cases) Add(c.Row);
  Open();
  Pages.setCurrentIndex(4);
  const int count = static_cast<int>(std::size(cases));
  // Every ordered pair of distinct rows, 12 in all: the second selection must replace whatever the
  // first left, whether a text body, no body or a picture.
  for (int before = 0; before < count; ++before) {
    for (int now = 0; now < count; ++now) {
      if (now == before) continue;
      SCOPED_TRACE(QStringLiteral("%1 then %2").arg(before).arg(now).toStdString());
      Select(before);
      Select(now);
      EXPECT_EQ(Pages.ContentCaption(), cases[now].Caption);
      EXPECT_EQ(MemoShown(), cases[now].Viewer == Memo);
      EXPECT_EQ(ImageShown(), cases[now].Viewer == Image);
      // None of these rows is shown in hex, so the hex view must stay hidden whatever came before.
      EXPECT_TRUE(Pages.ContentHex()->isHidden());
    }
  }
}

// BodyCaption takes the type, the stored size, the recorded size and the encoding; equal sizes
// with no encoding add nothing in parentheses.
TEST(ContentCaptionTest, NamesTypeSizesAndStatus) {
  EXPECT_EQ(BodyCaption("text/html", 7012, 337, "gzip"),
            QStringLiteral("text/html, 7,012 bytes (337 gzip)"));
  EXPECT_EQ(BodyCaption("text/css", 1234567, 1234567, ""),
            QStringLiteral("text/css, 1,234,567 bytes"));
  // A body cut at the recording limit names what the server sent.
  EXPECT_EQ(BodyCaption("video/mp4", 100, 5000, ""),
            QStringLiteral("video/mp4, 100 bytes (5,000 on the wire)"));
  // An empty type reads "no Content-Type", a size of 1 takes the singular "byte", and a recorded
  // size of 0 adds no parentheses.
  EXPECT_EQ(BodyCaption("", 1, 0, ""), QStringLiteral("no Content-Type, 1 byte"));
  // NoBodyCaption uses the status and reason from the first header line only; with no header it is
  // just the number, and -1 reads "No response".
  EXPECT_EQ(NoBodyCaption("HTTP/1.1 204 No Content\r\nX: 1\r\n", 204),
            QStringLiteral("204 No Content, no body"));
  EXPECT_EQ(NoBodyCaption("", 301), QStringLiteral("301, no body"));
  EXPECT_EQ(NoBodyCaption("", -1), QStringLiteral("No response, no body"));
}

TEST_F(PreviewTest, PngRowWritesTheScratchFileAndShowsThePicture) {
  const QByteArray png = Png(41, 23);
  Add({.ContentType = "image/png", .Extension = ".png", .Content = png});
  Open();
  Select(0);
  EXPECT_EQ(Scratch(".png"), png);
  EXPECT_TRUE(ImageShown());
  EXPECT_FALSE(MemoShown());
  EXPECT_EQ(Pages.ContentImage()->PictureSize(), QSize(41, 23));
  EXPECT_EQ(Pages.ContentCaption(),
            QStringLiteral("image/png, %1 bytes, 41 x 23 px").arg(png.size()));
  // The caption label is 21 pixels high, the same height the layout test relies on.
  EXPECT_EQ(Pages.ContentPanel()->findChild<QLabel*>(QStringLiteral("PanelCaption"))->height(), 21);
}

// The caption bar stays on top and the shown viewer fills the rest of the page, also after the
// pages are resized and the viewer changes.
TEST_F(PreviewTest, CaptionOnTopAndTheViewerFillsTheRestOfThePage) {
  Add({.ContentType = "image/png", .Extension = ".png", .Content = Png(8, 8)});
  Add({.ContentType = "text/html", .Extension = ".htm", .Content = "<p>x</p>"});
  Open();
  Pages.setCurrentIndex(4);
  QWidget* panel = Pages.ContentPanel();
  const auto* caption = panel->findChild<QLabel*>(QStringLiteral("PanelCaption"));
  // Three sizes, one smaller and one larger than the first, so the layout is checked after
  // shrinking and after growing.
  for (const QSize size : {QSize(700, 400), QSize(520, 300), QSize(900, 640)}) {
    SCOPED_TRACE(size.width());
    Pages.resize(size);
    for (int row : {0, 1}) {
      Select(row);
      // processEvents lets the pending layout run before geometry is read.
      QApplication::processEvents();
      QWidget* viewer = row == 0 ? static_cast<QWidget*>(Pages.ContentImage())
                                 : static_cast<QWidget*>(Pages.ContentMemo());
      ASSERT_FALSE(viewer->isHidden());
      // The caption spans the full width at the top, 21 pixels high, and the shown viewer takes
      // exactly the rest below it.
      EXPECT_EQ(caption->geometry(), QRect(0, 0, panel->width(), 21));
      EXPECT_EQ(QRect(viewer->mapTo(panel, QPoint(0, 0)), viewer->size()),
                QRect(0, 21, panel->width(), panel->height() - 21));
    }
  }
}

// A 3 x 2 GIF with two frames (red, then blue) that loops.
const unsigned char kAnimatedGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x02, 0x00, 0xf0, 0x00, 0x00, 0xff, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x21, 0xff, 0x0b, 0x4e, 0x45,
    0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00, 0x2c, 0x00,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x02, 0x02, 0x84, 0x5f, 0x00, 0x21, 0xf9, 0x04,
    0x00, 0x0a, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x80, 0x00,
    0x00, 0xff, 0x00, 0x00, 0x00, 0x02, 0x02, 0x84, 0x5f, 0x00, 0x3b};

TEST_F(PreviewTest, AnimatedGifPlays) {
  // The explicit size makes the array take the whole table rather than stop at the first zero
  // byte.
  const QByteArray gif(reinterpret_cast<const char*>(kAnimatedGif), sizeof kAnimatedGif);
  Add({.ContentType = "image/gif", .Extension = ".gif", .Content = gif});
  Open();
  Pages.setCurrentIndex(4);
  Select(0);
  EXPECT_EQ(Scratch(".gif"), gif);
  EXPECT_TRUE(ImageShown());
  EXPECT_TRUE(Pages.ContentImage()->Animated());
  EXPECT_EQ(Pages.ContentImage()->PictureSize(), QSize(3, 2));
  EXPECT_EQ(Pages.ContentCaption(),
            QStringLiteral("image/gif, %1 bytes, 3 x 2 px").arg(gif.size()));
  EXPECT_TRUE(Pages.ContentImage()->Playing());

  // A hidden movie stops; shown again, it plays on. Its frames come from its own bytes, so the
  // scratch file may be overwritten by another row meanwhile.
  Add({.Content = "<p>text</p>"});
  // Refresh makes the open table see the row added after Open, so row 1 exists for Select.
  Table.Refresh();
  Select(1);
  EXPECT_TRUE(Pages.ContentImage()->isHidden());
  EXPECT_FALSE(Pages.ContentImage()->Playing());
  // Truncating the scratch GIF to nothing means any frame the movie gives afterwards must come
  // from the bytes it holds itself.
  QFile scratch(Pages.ScratchFileName(QStringLiteral(".gif")));
  ASSERT_TRUE(scratch.open(QIODevice::WriteOnly | QIODevice::Truncate));
  scratch.close();
  // Showing the image viewer again is enough to restart playback; no row is selected.
  Pages.ContentImage()->show();
  EXPECT_TRUE(Pages.ContentImage()->Playing());
  Pages.ContentImage()->Movie()->jumpToNextFrame();
  EXPECT_FALSE(Pages.ContentImage()->CurrentFrame().isNull());
}

// A picture larger than the page is fitted; a click shows its actual size and scrolls, another
// fits it again; the caption says which.
TEST_F(PreviewTest, LargePictureTogglesBetweenFittedAndActualSize) {
  // 1600 x 1200 is larger than the 700 x 400 pages, so the picture starts fitted.
  const QByteArray png = Png(1600, 1200);
  Add({.ContentType = "image/png", .Extension = ".png", .Content = png});
  Open();
  Pages.setCurrentIndex(4);
  Select(0);
  // processEvents lets the viewport get its size before Larger and the caption are read.
  QApplication::processEvents();
  TContentImage& image = *Pages.ContentImage();
  ASSERT_TRUE(image.Larger());
  EXPECT_FALSE(image.ActualSize());
  const QString caption =
      QStringLiteral("image/png, %1 bytes, 1600 x 1200 px").arg(GroupedNumber(png.size()));
  EXPECT_EQ(Pages.ContentCaption(), caption + QStringLiteral(", fitted (click for actual size)"));
  QTest::mouseClick(image.viewport(), Qt::LeftButton);
  EXPECT_TRUE(image.ActualSize());
  // At actual size the picture overflows the viewport, so the vertical scroll bar gets a range;
  // fitted again, the range is back to 0.
  EXPECT_GT(image.verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(Pages.ContentCaption(), caption + QStringLiteral(", actual size (click to fit)"));
  QTest::mouseClick(image.viewport(), Qt::LeftButton);
  EXPECT_FALSE(image.ActualSize());
  EXPECT_EQ(image.verticalScrollBar()->maximum(), 0);
}

TEST_F(PreviewTest, AShorterBodyReplacesTheWholeScratchFile) {
  const QByteArray large = Png(300, 200), small = Png(3, 2);
  // The check is only meaningful when the first body is the longer one, so that bytes left over
  // from it would show in the file read back.
  ASSERT_GT(large.size(), small.size());
  Add({.ContentType = "image/png", .Extension = ".png", .Content = large});
  Add({.ContentType = "image/png", .Extension = ".png", .Content = small});
  Open();
  Select(0);
  Select(1);
  EXPECT_EQ(Scratch(".png"), small);
  EXPECT_EQ(Pages.ContentImage()->PictureSize(), QSize(3, 2));
}

// Bodies that span many database pages come back whole and in order; a stored empty body with a
// recorded size (a HEAD answer) is a row without a body: no scratch file, no picture.
TEST_F(PreviewTest, ScratchFileHoldsTheStoredBodyByteForByte) {
  // Pixel bytes from a linear congruential sequence seeded with 7 compress poorly, so the PNG
  // stays large and the run is the same every time.
  QImage noise(256, 200, QImage::Format_RGB888);
  quint32 seed = 7;
  for (int y = 0; y < noise.height(); ++y) {
    uchar* line = noise.scanLine(y);
    for (int x = 0; x < noise.width() * 3; ++x)
      line[x] = static_cast<uchar>((seed = seed * 1103515245u + 12345u) >> 16);
  }
  QByteArray large;
  QBuffer buffer(&large);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(noise.save(&buffer, "PNG"));
  // Over 100,000 bytes, so the stored body spans many database pages.
  ASSERT_GT(large.size(), 100000);
  const QByteArray small = Png(5, 4);

  struct TCase {
    QByteArray Body;
    QVariant ContentLength;
    QSize Picture;  // what the viewer holds afterwards
    bool Shown;     // whether it is shown
  };
  // The third row has an empty body with a recorded length of 10; it follows the small PNG, so the
  // file and picture stay the small ones and the image is hidden.
  const TCase cases[] = {
      {large, QVariant(), QSize(256, 200), true},
      {small, QVariant(), QSize(5, 4), true},
      {QByteArray(""), qlonglong(10), QSize(5, 4), false},
      {large, QVariant(), QSize(256, 200), true},
  };
  for (const TCase& c : cases)
    Add({.ContentType = "image/png",
         .Extension = ".png",
         .Content = c.Body,
         .ContentLength = c.ContentLength});
  Open();
  for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
    SCOPED_TRACE(row);
    Select(row);
    // An empty body writes no scratch file, so the file still holds the previous row's bytes.
    EXPECT_EQ(Scratch(".png"), cases[row].Body.isEmpty() ? cases[row - 1].Body : cases[row].Body);
    // CurrentContent returns the stored body, which must match the written bytes exactly, whatever
    // its size.
    EXPECT_EQ(Table.CurrentContent(), cases[row].Body);
    EXPECT_EQ(Pages.ContentImage()->PictureSize(), cases[row].Picture);
    EXPECT_EQ(ImageShown(), cases[row].Shown);
  }
}

// A picture that cannot be decoded never shows the previous row's picture under its caption.
TEST_F(PreviewTest, BadPictureShowsItsBytesNotThePreviousPicture) {
  Add({.ContentType = "image/png", .Extension = ".png", .Content = Png(17, 9)});
  Add({.ContentType = "image/x-icon", .Extension = ".ico", .Content = "not an icon at all"});
  Add({.Content = "<b>t</b>"});
  Add({.ContentType = "image/gif", .Extension = ".gif", .Content = "GIF89a broken"});
  Open();
  // Each pair selects a row with a readable view first, a picture and then a text body, and then a
  // picture that does not decode.
  for (const auto& [before, now, caption] :
       {std::tuple{0, 1, "image/x-icon, 18 bytes, not a readable picture"},
        std::tuple{2, 3, "image/gif, 13 bytes, not a readable picture"}}) {
    Select(before);
    Select(now);
    EXPECT_FALSE(ImageShown()) << now;
    EXPECT_FALSE(MemoShown()) << now;
    // An undecodable picture falls back to the hex view, with neither the memo nor the image
    // shown.
    EXPECT_FALSE(Pages.ContentHex()->isHidden()) << now;
    // 18 and 13 are the lengths of the two bodies; the caption adds "not a readable picture" after
    // the size.
    EXPECT_EQ(Pages.ContentCaption(), QString::fromLatin1(caption));
  }
  // The scratch file is written even for bytes that do not decode.
  EXPECT_EQ(Scratch(".ico"), QByteArray("not an icon at all"));
}

TEST_F(PreviewTest, SchemeFollowsTheContentTypeAndTextIsLoadedByTheRules) {
  struct TCase {
    QByteArray ContentType, Extension;
    const THighlightScheme& (*Scheme)();
  } const cases[] = {
      {"text/css; charset=utf-8", ".htm", ContentHTMLMemoStyler},
      {"text/css", ".css", ContentCSSMemoStyler},
      {"TEXT/HTML", ".htm", ContentHTMLMemoStyler},
      {"text/xml", ".xml", ContentXMLMemoStyler},
      {"application/x-javascript", ".js", ContentJSMemoStyler},
      {"text/javascript", ".js", ContentJSMemoStyler},
      {"application/json", ".htm", ContentJSONMemoStyler},
  };
  // The explicit length of 13 holds a CRLF, a lone CR and a tab; the memo shows "line1", "    b"
  // and "c", each line break becoming one newline, the tab four spaces, and no empty line for the
  // final CRLF.
  const QByteArray body("line1\r\n\tb\rc\r\n", 13);
  for (const TCase& c : cases)
    Add({.ContentType = c.ContentType, .Extension = c.Extension, .Content = body});
  Open();
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    Select(i);
    EXPECT_EQ(Pages.ContentMemo()->Scheme(), &cases[i].Scheme()) << cases[i].ContentType.data();
    EXPECT_TRUE(MemoShown());
    EXPECT_EQ(Pages.ContentMemo()->toPlainText(), QStringLiteral("line1\n    b\nc"));
    // The scratch file keeps the raw bytes, line endings and tab as stored.
    EXPECT_EQ(Scratch(cases[i].Extension.constData()), body);
    EXPECT_EQ(Pages.ContentCaption(),
              QString::fromLatin1(cases[i].ContentType) + QStringLiteral(", 13 bytes"));
  }
}

TEST_F(PreviewTest, MissingTempFolderReportsTheFileErrorAndTheRestFollows) {
  Add({.Content = "<p>first</p>"});
  Add({.HTTP = "POST", .Content = "<p>second</p>", .PostParameters = "q=2"});
  Add({.HTTP = "POST", .Content = "", .PostParameters = "q=3", .StatusCode = 304});
  Open();
  Select(0);
  ASSERT_TRUE(MemoShown());
  const QString caption = Pages.ContentCaption();
  // With Temp gone, the next attempt to write a scratch file fails.
  ASSERT_TRUE(QDir(AppDir() + QStringLiteral("Temp")).removeRecursively());

  // MoveTo and the handler are called apart so that the try block catches an exception from the
  // handler alone.
  Table.MoveTo(1);
  try {
    Pages.HTTPLogTableCurrentRowChanged();
    ADD_FAILURE() << "no error reported";
  } catch (const std::runtime_error& error) {
    // The error message must name the full path of the scratch file that could not be written.
    EXPECT_NE(
        QString::fromLocal8Bit(error.what()).indexOf(AppDir() + QStringLiteral("Temp/Temp.htm")),
        -1)
        << error.what();
  }
  // After the error the POST data shows the new row, while the caption and the memo still show the
  // first row.
  EXPECT_EQ(Pages.ParametersMemo()->toPlainText(), QStringLiteral("q=2"));
  EXPECT_EQ(Pages.ContentCaption(), caption);
  EXPECT_TRUE(MemoShown());
  EXPECT_TRUE(Pages.ContentMemo()->toPlainText().contains(QStringLiteral("first")));
  // A row that writes no scratch file selects silently.
  EXPECT_NO_THROW(Select(2));
  EXPECT_EQ(Pages.ParametersMemo()->toPlainText(), QStringLiteral("q=3"));
}

// No Flash player exists here: a movie's bytes are shown, under its own caption.
TEST_F(PreviewTest, FlashRowsShowTheirBytes) {
  Add({.Content = "<i>x</i>"});
  Add({.ContentType = "application/x-shockwave-flash", .Extension = ".swf", .Content = "FWS1"});
  Open();
  Select(0);
  // Selecting the text row first means the hidden memo shows the switch away from it.
  Select(1);
  EXPECT_EQ(Scratch(".swf"), QByteArray("FWS1"));
  EXPECT_FALSE(MemoShown());
  EXPECT_FALSE(ImageShown());
  EXPECT_FALSE(Pages.ContentHex()->isHidden());
  // A 4-byte body gives "4 bytes", with nothing added after the size.
  EXPECT_EQ(Pages.ContentCaption(), QStringLiteral("application/x-shockwave-flash, 4 bytes"));
}

TEST_F(PreviewTest, POSTDataShowsTheWholeBodyUnlessItIsBlank) {
  struct TCase {
    QByteArray Body;
    QString Shown;
  } const cases[] = {
      {QByteArray(), QString()},
      {QByteArray(" \t\r\n  \r\n"), QString()},
      {QByteArray("\r\n  a=1&b=2"), QStringLiteral("\n  a=1&b=2")},
      {QByteArray("a=1&b=2"), QStringLiteral("a=1&b=2")},
  };
  // Each row is a POST with an empty content body, so only the POST data page differs between
  // rows.
  for (const TCase& c : cases) Add({.HTTP = "POST", .Content = "", .PostParameters = c.Body});
  // A null body and one of only spaces, tabs and line breaks both show nothing; otherwise the
  // whole body is shown, leading line break and spaces included, with CRLF as one newline.
  Open();
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    Select(i);
    EXPECT_EQ(Pages.ParametersMemo()->toPlainText(), cases[i].Shown) << i;
  }
  // The body is coloured by the XML scheme.
  Pages.ParametersMemo()->FormatBlocks(0, 0);
  EXPECT_EQ(StyleLetters(Pages.ParametersMemo()->document()->firstBlock()), ".tF..tF");
}

TEST_F(PreviewTest, SummaryAndHeaderPagesFollowTheCurrentRow) {
  const QByteArray longURL = "http://127.0.0.1/" + QByteArray(300, 'u');
  // An elapsed time of 0 shows as an empty cell, while a status of -1 shows as "-1"; a null status
  // (row 2) shows empty.
  Add({.URL = longURL, .Content = "", .StatusCode = -1, .ContentLength = 0, .Elapsed = 0});
  Add({.ContentType = "image/gif", .Content = "x", .StatusCode = 404, .Elapsed = 1500});
  Add({.Content = "",
       .StatusCode = QVariant(),
       .ContentLength = QVariant(qlonglong(0)),
       .Elapsed = 250});
  Open();
  TSummaryModel& model = *Pages.SummaryModel();
  struct TExpect {
    int Row;
    const char *Elapsed, *Size, *Status;
  } const expected[] = {{0, "", "0", "-1"}, {1, "1500ms", "1", "404"}, {2, "250ms", "0", ""}};
  for (const TExpect& e : expected) {
    // MoveTo alone updates the summary model; no handler call is needed for it.
    Table.MoveTo(e.Row);
    EXPECT_EQ(model.Text(TSummaryModel::ElapsedRow), QString::fromLatin1(e.Elapsed)) << e.Row;
    EXPECT_EQ(model.Text(TSummaryModel::ContentLengthRow), QString::fromLatin1(e.Size)) << e.Row;
    EXPECT_EQ(model.Text(TSummaryModel::StatusCodeRow), QString::fromLatin1(e.Status)) << e.Row;
  }
  Table.MoveTo(0);
  EXPECT_EQ(model.Text(TSummaryModel::URLRow), QString::fromLatin1(longURL));
  EXPECT_EQ(model.Text(TSummaryModel::VantrelIPRow), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(model.Text(TSummaryModel::HTTPRow), QStringLiteral("GET"));
  EXPECT_EQ(model.headerData(TSummaryModel::ContentTypeRow, Qt::Vertical).toString(),
            QStringLiteral("Content-Type"));
  // The stored header's CRLF lines become newline-separated lines, with no empty line for the
  // trailing CRLF.
  EXPECT_EQ(Pages.RequestHeaderDBMemo()->toPlainText(), QStringLiteral("GET /x HTTP/1.1\nHost: a"));
  EXPECT_TRUE(Pages.RequestHeaderDBMemo()->isReadOnly());
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
  // The long URL row grows to show the whole text.
  Pages.setCurrentIndex(0);
  QApplication::processEvents();
  // The 317-character URL wraps, so its row is more than twice as tall as the HTTP row.
  EXPECT_GT(Pages.SummaryDBVerticalGrid()->rowHeight(TSummaryModel::URLRow),
            2 * Pages.SummaryDBVerticalGrid()->rowHeight(TSummaryModel::HTTPRow));

  // Closing the table must empty the summary cells and the request header page.
  Table.Close();
  EXPECT_EQ(model.Text(TSummaryModel::URLRow), QString());
  EXPECT_EQ(Pages.RequestHeaderDBMemo()->toPlainText(), QString());
}

TEST_F(PreviewTest, SummaryShowsBothSizesAndThePhasesAsAWaterfall) {
  // Gives qlonglong QVariants, so the timing and size columns are written as integers.
  const auto ms = [](qlonglong AValue) { return QVariant(AValue); };
  // DNS and TLS are -1 and are left out of the timings text, while 0 ms phases are kept; the kept
  // phases add up to 0 + 2 + 0 + 30 + 8 = 40, the elapsed time.
  Add({.Content = "decoded body",
       .ContentLength = 12,
       .Elapsed = 40,
       .Extra = {{QStringLiteral("TimeBlocked"), ms(0)},
                 {QStringLiteral("TimeDNS"), ms(-1)},
                 {QStringLiteral("TimeConnect"), ms(2)},
                 {QStringLiteral("TimeTLS"), ms(-1)},
                 {QStringLiteral("TimeSend"), ms(0)},
                 {QStringLiteral("TimeWait"), ms(30)},
                 {QStringLiteral("TimeReceive"), ms(8)},
                 {QStringLiteral("DecodedLength"), ms(12)},
                 {QStringLiteral("WireLength"), ms(7)}}});
  Add({.Content = "an older row"});  // written before these columns: all of them null
  Open();
  TSummaryModel& model = *Pages.SummaryModel();
  Table.MoveTo(0);
  EXPECT_EQ(model.Text(TSummaryModel::TimingsRow),
            QStringLiteral("Blocked 0ms, Connect 2ms, Send 0ms, Wait 30ms, Receive 8ms"));
  EXPECT_EQ(model.Text(TSummaryModel::DecodedLengthRow), QStringLiteral("12"));
  EXPECT_EQ(model.Text(TSummaryModel::WireLengthRow), QStringLiteral("7"));
  EXPECT_EQ(model.headerData(TSummaryModel::WireLengthRow, Qt::Vertical).toString(),
            QStringLiteral("Wire Size"));
  const QModelIndex timings = model.index(TSummaryModel::TimingsRow, 0);
  // The phase-times role holds one entry for each of the kTimingPhaseCount phases.
  EXPECT_EQ(timings.data(TSummaryModel::kPhaseTimesRole).toList().size(), kTimingPhaseCount);

  // The bar is drawn above the numbers: the wait, three quarters of the time, in its colour.
  Pages.setCurrentIndex(0);
  QApplication::processEvents();
  QTableView* grid = Pages.SummaryDBVerticalGrid();
  const QRect cell = grid->visualRect(timings);
  // The timings cell is taller than a plain row, leaving room for the bar above the text.
  ASSERT_GT(cell.height(), grid->rowHeight(TSummaryModel::HTTPRow));
  const QImage shot = grid->viewport()->grab().toImage();
  // The bar is inset 2 pixels on each side; the wait runs from 2/40 = 5% to 32/40 = 80% of the
  // bar, so 60% is inside it, and receive runs from 80% to 100%, so 95% is inside that.
  const int barLeft = cell.left() + 2, barWidth = cell.width() - 4;
  // cell.top() + 5 samples the band the bar is drawn in at the top of the cell.
  EXPECT_EQ(shot.pixelColor(barLeft + barWidth * 6 / 10, cell.top() + 5).rgb(),
            TimingPhaseColour(TTimingPhase::Wait).rgb());
  EXPECT_EQ(shot.pixelColor(barLeft + barWidth * 95 / 100, cell.top() + 5).rgb(),
            TimingPhaseColour(TTimingPhase::Receive).rgb());

  Table.MoveTo(1);
  // A row with every timing and size column null shows empty text and no phase list.
  EXPECT_EQ(model.Text(TSummaryModel::TimingsRow), QString());
  EXPECT_EQ(model.Text(TSummaryModel::DecodedLengthRow), QString());
  EXPECT_FALSE(
      model.index(TSummaryModel::TimingsRow, 0).data(TSummaryModel::kPhaseTimesRole).isValid());
}

// Bodies that are not text go to the hex view (by type, or a zero byte near the start); text is
// decoded in its character set; POST data the same way.
TEST_F(PreviewTest, BinaryBodiesShowInHexAndTextInItsCharacterSet) {
  // A ZIP-style header with zero bytes; the explicit length keeps all 8 bytes.
  const QByteArray zip("PK\x03\x04\x14\x00\x00\x00", 8);
  Add({.ContentType = "application/octet-stream", .Content = zip});
  // Declared as text/html, but the zero byte near the start sends it to the hex view anyway.
  Add({.ContentType = "text/html", .Content = QByteArray("<p>\0\x01</p>", 9)});
  Add({.ContentType = "text/html; charset=utf-8", .Content = "<p>caf\xc3\xa9 K\xc3\xb6ln</p>"});
  Add({.ContentType = "text/html", .Content = "<p>caf\xe9</p>"});
  Add({.HTTP = "POST", .Content = "", .PostParameters = QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)});
  Add({.HTTP = "POST", .Content = "", .PostParameters = "city=K\xc3\xb6ln"});
  Open();
  THexView& hex = *Pages.ContentHex();
  // Both rows go to the hex view, which holds exactly the stored body.
  for (int row : {0, 1}) {
    Select(row);
    EXPECT_FALSE(hex.isHidden()) << row;
    EXPECT_FALSE(MemoShown()) << row;
    EXPECT_EQ(hex.Bytes(), Table.CurrentContent()) << row;
  }
  // The scratch file and the caption are as for any body.
  EXPECT_EQ(Scratch(".htm"), QByteArray("<p>\0\x01</p>", 9));
  EXPECT_EQ(Pages.ContentCaption(), QStringLiteral("text/html, 9 bytes"));
  Select(2);
  EXPECT_TRUE(hex.isHidden());
  EXPECT_EQ(Pages.ContentMemo()->toPlainText(),
            QString::fromUtf8("<p>caf\xc3\xa9 K\xc3\xb6ln</p>"));
  // With no charset given, each byte of the body becomes one character, so the single high byte
  // shows as one letter.
  Select(3);
  EXPECT_EQ(Pages.ContentMemo()->toPlainText(), QString::fromLatin1("<p>caf\xe9</p>"));

  Select(4);
  // POST bytes with zeros go to the parameters hex view, all 10 of them.
  EXPECT_FALSE(Pages.ParametersHex()->isHidden());
  EXPECT_TRUE(Pages.ParametersMemo()->isHidden());
  EXPECT_EQ(Pages.ParametersHex()->Bytes().size(), 10);
  Select(5);
  EXPECT_TRUE(Pages.ParametersHex()->isHidden());
  EXPECT_EQ(Pages.ParametersMemo()->toPlainText(), QString::fromUtf8("city=K\xc3\xb6ln"));
}

// A header block as the proxy records it (no request line): the page starts with the operation
// and the URL.
TEST(RequestHeaderPageTextTest, StartsWithTheRequestLine) {
  // With no request line in the header block, the page starts with the method and the URL, which
  // is decoded as UTF-8.
  EXPECT_EQ(RequestHeaderPageText("POST", "http://127.0.0.1/f\xc3\xa9", "Host: a\r\nX: 1\r\n"),
            QString::fromUtf8("POST http://127.0.0.1/f\xc3\xa9\nHost: a\nX: 1"));
  // A header that already starts with a request line is shown as is, with nothing added.
  EXPECT_EQ(RequestHeaderPageText("GET", "http://h/", "GET /x HTTP/1.1\r\nHost: h\r\n"),
            QStringLiteral("GET /x HTTP/1.1\nHost: h"));
  // An empty header gives just the method and URL, with no trailing newline.
  EXPECT_EQ(RequestHeaderPageText("GET", "http://h/", ""), QStringLiteral("GET http://h/"));
}

// When the table closes (a reset empties it and reopens it), no page keeps the old row.
TEST_F(PreviewTest, ClosingTheTableEmptiesThePOSTDataAndContentPages) {
  Add({.HTTP = "POST", .Content = "<p>secret</p>", .PostParameters = "password=1"});
  Add({.ContentType = "image/png", .Extension = ".png", .Content = Png(4, 4)});
  Open();
  Select(0);
  ASSERT_TRUE(MemoShown());
  ASSERT_EQ(Pages.ParametersMemo()->toPlainText(), QStringLiteral("password=1"));
  // The reset goes in this order: close the table, disconnect, empty the stored rows, reconnect
  // and reopen.
  Table.Close();
  Database.Disconnect();
  Writer.EmptyTable();
  Database.Connect();
  Table.Open();
  EXPECT_EQ(Table.RecordCount(), 0);
  // Closing the table must clear the POST data, hide both viewers, empty the memo and clear the
  // caption, even though a new empty table opens after.
  EXPECT_EQ(Pages.ParametersMemo()->toPlainText(), QString());
  EXPECT_FALSE(MemoShown());
  EXPECT_FALSE(ImageShown());
  EXPECT_TRUE(Pages.ContentMemo()->toPlainText().isEmpty());
  EXPECT_EQ(Pages.ContentCaption(), QString());
}

}  // namespace
