// Save Content, the clipboard copies and the Help items on rows of a real table.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>

#include "MainFormAccess.h"
#include "MainFormFixture.h"
#include "ui/Commands.h"
#include "ui/HelpWindow.h"
#include "ui/TrafficListModel.h"

namespace {

// Fixture that seeds four traffic rows and replaces the save dialog, so the save command runs
// without a real file dialog.
class CommandsTest : public MainFormTest {
 protected:
  // Rows: 0 = 304, 1 = 200 with size 0, 2 = 200 PNG with binary content, 3 = 200 without extension
  void StartWithRows() {
    // SecondsAfterStart 0 to 3 keeps the rows in this order, so the row numbers in the cases below
    // match.
    std::vector<TSeedRow> rows(4);
    rows[0].StatusCode = 304;
    rows[1].ContentLength = 0;
    rows[2].ContentType = "image/png";
    rows[2].Extension = ".png";
    // The explicit length of 16 keeps the embedded NUL bytes, which a C string would cut off.
    rows[2].Content = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    rows[2].ContentLength = 16;
    // The byte above 0x7F checks that the URL copy keeps it; the clipboard case expects it read as
    // Latin-1.
    rows[2].URL = "http://127.0.0.1/p.png?q=\xe9";
    rows[2].RequestHeader = "GET /p.png HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    rows[2].ResponseHeader = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n";
    rows[3].Extension = "";
    rows[3].ContentType = "application/x-thing";
    for (int i = 0; i < 4; ++i) rows[i].SecondsAfterStart = i;
    Seed(rows);
    StartWindow(false);
    // Messages shown during start-up are dropped, so each test counts only the messages its own
    // commands produce.
    Messages.clear();
    // Records what the command offers and returns SavePath as the chosen file; an empty SavePath
    // plays the part of a cancelled dialog.
    Form->SaveContentDialog = [this](const QStringList& AFileTypes, const QString& ASuggested) {
      OfferedTypes.push_back(AFileTypes);
      Suggested.push_back(ASuggested);
      return SavePath;
    };
  }
  // The assertion checks that moving the grid's current index also moves the table's cursor, which
  // the commands read.
  void Select(int ARow) {
    Form->HTTPTrafficDocumentDBGrid->setCurrentIndex(Form->HTTPLogDataSource->index(ARow, 0));
    ASSERT_EQ(Form->HTTPLogTable.RowNumber(), ARow);
  }
  std::vector<QStringList> OfferedTypes;
  std::vector<QString> Suggested;
  QString SavePath;
};

// A 304 row is refused on its status and a 200 row with length 0 on its size. The dialog is never
// opened, as the empty OfferedTypes shows.
TEST_F(CommandsTest, SaveContentRefusesWithoutStatus200OrSize) {
  StartWithRows();
  const struct {
    int Row;
    const char* Message;
  } cases[] = {{0, "No content available. Please, check Status Code."},
               {1, "No content available. Please, check Content-Length."}};
  for (const auto& c : cases) {
    Messages.clear();
    Select(c.Row);
    Parts(*Form).SaveMenu()->trigger();
    ASSERT_EQ(Messages.size(), 1u) << c.Row;
    EXPECT_EQ(Messages[0].Kind, TSkinMessageKind::Error);
    EXPECT_EQ(Messages[0].Text, c.Message);
  }
  EXPECT_TRUE(OfferedTypes.empty());
}

TEST_F(CommandsTest, SaveContentWritesExactlyTheContentAndReplacesAFile) {
  StartWithRows();
  // A 1000-byte file sits at the path first, so reading back exactly the 16 content bytes proves
  // the file was replaced, not appended to.
  SavePath = AppDir + QStringLiteral("saved");  // no extension is added
  {
    QFile old(SavePath);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(1000, 'z'));
  }
  Select(2);
  Parts(*Form).SaveMenu()->trigger();
  ASSERT_EQ(OfferedTypes.size(), 1u);
  // The first filter comes from the row's content type and extension; "All files" is always
  // second.
  EXPECT_EQ(OfferedTypes[0], QStringList({"image/png (*.png)", "All files (*.*)"}));
  // The URL's file name in the home folder at first, then in the folder last saved to.
  EXPECT_EQ(Suggested[0], QDir::homePath() + QStringLiteral("/p.png"));
  QFile saved(SavePath);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  EXPECT_TRUE(Messages.empty());

  // No extension: the pattern is "*" alone. Cancelling writes nothing.
  Select(3);
  SavePath.clear();
  Parts(*Form).SaveMenu()->trigger();
  // Only the dialog's offer is checked here; with SavePath cleared nothing is written.
  EXPECT_EQ(OfferedTypes.back(), QStringList({"application/x-thing (*)", "All files (*.*)"}));
  // The second suggestion sits in AppDir, where the previous save went.
  EXPECT_EQ(QFileInfo(Suggested.back()).absolutePath(), QFileInfo(AppDir).absolutePath());

  // A path that cannot be written: the default error report, titled "Vantrel".
  SavePath = AppDir + QStringLiteral("missing/folder/file.png");
  Select(2);
  Parts(*Form).SaveMenu()->trigger();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Title, "Vantrel");
  EXPECT_TRUE(Messages[0].Text.contains(SavePath));
}

TEST_F(CommandsTest, ClipboardCopiesReplaceTheClipboardWithTheWholeField) {
  StartWithRows();
  Select(2);
  QClipboard* clipboard = QGuiApplication::clipboard();
  const struct {
    QAction* Item;
    QString Text;
  } cases[] = {
      {Parts(*Form).URLToClipboardMenu(), QString::fromLatin1("http://127.0.0.1/p.png?q=\xe9")},
      {Parts(*Form).RequestHeaderToClipboardMenu(),
       QStringLiteral("GET /p.png HTTP/1.0\r\nHost: 127.0.0.1\r\n")},
      {Parts(*Form).ResponseHeadertoClipboardMenu(),
       QStringLiteral("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n")},
  };
  for (const auto& c : cases) {
    // The clipboard is reset before each item, so a match proves that the item put the text there.
    clipboard->setText(QStringLiteral("previous"));
    c.Item->trigger();
    EXPECT_EQ(clipboard->text(), c.Text);
  }
  // Ctrl+C in the list copies the URL too.
  clipboard->setText(QStringLiteral("previous"));
  // The window is activated and the grid focused so that the key press reaches the grid.
  Form->activateWindow();
  Form->HTTPTrafficDocumentDBGrid->setFocus();
  QTest::keyClick(Form->HTTPTrafficDocumentDBGrid, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QString::fromLatin1("http://127.0.0.1/p.png?q=\xe9"));
  EXPECT_TRUE(Messages.empty());
}

// Help Index: the system's viewer when one is registered, else the built-in window over the
// pages beside the compiled file; the home item opens the guide's start page.
TEST_F(CommandsTest, HelpOpensTheViewerOrTheBuiltInWindow) {
  StartWithRows();
  const QString docs = AppDir + QStringLiteral("Documentation/");
  ASSERT_TRUE(QDir().mkpath(docs));
  const auto write = [&docs](const char* AName, const QByteArray& AText) {
    QFile file(docs + QString::fromLatin1(AName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AText);
  };
  // Only the path handed to ShellOpen is checked for this file, not its content.
  write("Vantrel.chm", "ITSF");
  write("index.html", "<html><body><h1>Start</h1><a href=\"commands.html\">next</a></body></html>");
  write("commands.html", "<html><body><h1>Commands</h1></body></html>");
  // The contents file lists two pages, which the built-in window shows as its two contents
  // entries.
  write("toc.hhc",
        "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"Vantrel\">"
        "<param name=\"Local\" value=\"index.html\"></object>"
        "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"Commands\">"
        "<param name=\"Local\" value=\"commands.html\"></object></ul>");
  std::vector<QUrl> opened;
  // Captures the URL instead of launching an outside viewer.
  Form->ShellOpen = [&](const QUrl& AUrl) { opened.push_back(AUrl); };

  Form->HelpViewerAvailable = [] { return true; };
  Parts(*Form).HelpIndexMenu()->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toLocalFile(), docs + QStringLiteral("Vantrel.chm"));
  // With a viewer registered, no built-in window is created.
  EXPECT_EQ(Form->HelpWindow(), nullptr);

  Form->HelpViewerAvailable = [] { return false; };
  Parts(*Form).HelpIndexMenu()->trigger();
  // Still one URL: the fallback path does not call ShellOpen.
  EXPECT_EQ(opened.size(), 1u);
  THelpWindow* help = Form->HelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->Browser()->source().toLocalFile(), docs + QStringLiteral("index.html"));
  ASSERT_EQ(help->Contents()->count(), 2);
  EXPECT_EQ(help->Contents()->item(1)->text(), QStringLiteral("Commands"));
  // Contents, back and forward.
  help->ShowPage(QStringLiteral("commands.html"));
  EXPECT_TRUE(help->Browser()->toPlainText().contains(QStringLiteral("Commands")));
  // Going back from the commands page returns to the start page that was opened first.
  help->Browser()->backward();
  EXPECT_TRUE(help->Browser()->toPlainText().contains(QStringLiteral("Start")));

  help->ShowPage(QStringLiteral("commands.html"));
  Parts(*Form).MorrowgateHomeMenu()->trigger();
  // The home item reuses the window that is already open instead of making a new one.
  EXPECT_EQ(Form->HelpWindow(), help);
  EXPECT_EQ(help->Browser()->source().toLocalFile(), docs + QString::fromLatin1(kHelpStartPage));
  EXPECT_TRUE(Messages.empty());
}

// The query and fragment are dropped; an empty path gives "index" plus the extension; an extension
// is added only when the name has none; percent escapes are decoded as UTF-8 and an encoded slash
// becomes "_".
TEST(SuggestedContentFileNameTest, TakesTheURLsFileName) {
  struct TCase {
    const char* URL;
    const char* Extension;
    const char* Name;
  } const cases[] = {
      {"http://127.0.0.1/img/p.png?q=1#x", ".png", "p.png"},
      {"http://127.0.0.1/", ".htm", "index.htm"},
      {"http://127.0.0.1", ".htm", "index.htm"},
      {"http://127.0.0.1/api/items", ".js", "items.js"},
      {"http://127.0.0.1/K%C3%B6ln%2Fx.txt", ".htm", "K\xc3\xb6ln_x.txt"},
      {"http://127.0.0.1/file", "", "file"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(
        SuggestedContentFileName(QString::fromLatin1(c.URL), QString::fromLatin1(c.Extension)),
        QString::fromUtf8(c.Name))
        << c.URL;
}

}  // namespace
