// Save Content, the clipboard copies and the Help items on rows of a real table.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>

#include "MainFormFixture.h"
#include "ui/Commands.h"
#include "ui/TrafficListModel.h"

namespace {

class CommandsTest : public MainFormTest {
 protected:
  // Rows: 0 = 304, 1 = 200 with size 0, 2 = 200 PNG with binary content, 3 = 200 without extension
  void StartWithRows() {
    std::vector<TSeedRow> rows(4);
    rows[0].StatusCode = 304;
    rows[1].ContentLength = 0;
    rows[2].ContentType = "image/png";
    rows[2].Extension = ".png";
    rows[2].Content = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    rows[2].ContentLength = 16;
    rows[2].URL = "http://127.0.0.1/p.png?q=\xe9";
    rows[2].RequestHeader = "GET /p.png HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    rows[2].ResponseHeader = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n";
    rows[3].Extension = "";
    rows[3].ContentType = "application/x-thing";
    for (int i = 0; i < 4; ++i) rows[i].SecondsAfterStart = i;
    Seed(rows);
    StartWindow(false);
    Messages.clear();
    Form->SaveContentDialog = [this](const QStringList& AFileTypes) {
      OfferedTypes.push_back(AFileTypes);
      return SavePath;
    };
  }
  void Select(int ARow) {
    Form->HTTPTrafficDocumentDBGrid->setCurrentIndex(Form->HTTPLogDataSource->index(ARow, 0));
    ASSERT_EQ(Form->HTTPLogTable.RecNo(), ARow);
  }
  std::vector<QStringList> OfferedTypes;
  QString SavePath;
};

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
    Form->SaveMenu->trigger();
    ASSERT_EQ(Messages.size(), 1u) << c.Row;
    EXPECT_EQ(Messages[0].Kind, TSkinMessageKind::Error);
    EXPECT_EQ(Messages[0].Text, c.Message);
  }
  EXPECT_TRUE(OfferedTypes.empty());
}

TEST_F(CommandsTest, SaveContentWritesExactlyTheContentAndReplacesAFile) {
  StartWithRows();
  SavePath = AppDir + QStringLiteral("saved");  // no extension is added
  {
    QFile old(SavePath);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(1000, 'z'));
  }
  Select(2);
  Form->SaveMenu->trigger();
  ASSERT_EQ(OfferedTypes.size(), 1u);
  EXPECT_EQ(OfferedTypes[0], QStringList({"image/png (*.png)", "All files (*.*)"}));
  QFile saved(SavePath);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  EXPECT_TRUE(Messages.empty());

  // No extension: the pattern is "*" alone. Cancelling writes nothing.
  Select(3);
  SavePath.clear();
  Form->SaveMenu->trigger();
  EXPECT_EQ(OfferedTypes.back(), QStringList({"application/x-thing (*)", "All files (*.*)"}));

  // A path that cannot be written: the default error report, titled "Vantrel".
  SavePath = AppDir + QStringLiteral("missing/folder/file.png");
  Select(2);
  Form->SaveMenu->trigger();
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
      {Form->URLToClipboardMenu, QString::fromLatin1("http://127.0.0.1/p.png?q=\xe9")},
      {Form->RequestHeaderToClipboardMenu,
       QStringLiteral("GET /p.png HTTP/1.0\r\nHost: 127.0.0.1\r\n")},
      {Form->ResponseHeadertoClipboardMenu,
       QStringLiteral("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n")},
  };
  for (const auto& c : cases) {
    clipboard->setText(QStringLiteral("previous"));
    c.Item->trigger();
    EXPECT_EQ(clipboard->text(), c.Text);
  }
  EXPECT_TRUE(Messages.empty());
}

TEST_F(CommandsTest, HelpItemsOpenTheHelpFileAndTheHomePageWithoutMessages) {
  StartWithRows();
  std::vector<QUrl> opened;
  Form->ShellOpen = [&](const QUrl& AUrl) { opened.push_back(AUrl); };
  Form->HelpIndexMenu->trigger();
  Form->MorrowgateHomeMenu->trigger();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].toLocalFile(), AppDir + QStringLiteral("Documentation/Vantrel.chm"));
  EXPECT_EQ(opened[1].toString(), QString::fromLatin1(kMorrowgateHomeAddress));
  EXPECT_TRUE(Messages.empty());
}

}  // namespace
