// The window's search box, host rule, column orders, right-click menu, HAR export and new
// Show Me items, on a real database.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "MainFormAccess.h"
#include "MainFormFixture.h"
#include "ui/RowContextMenu.h"
#include "ui/TrafficListModel.h"
#include "ui/ViewControl.h"
#include "ui/skin/SkinButton.h"

namespace {

// Returns the captions of the checked items in menu order; an empty list means no item of that
// menu is checked.
QStringList CheckedItems(QMenu* AMenu) {
  QStringList checked;
  for (QAction* item : AMenu->actions()) {
    if (item->isChecked()) checked << item->text();
  }
  return checked;
}

// Five rows: two on alpha.example (the second with status 500), a POST on beta.example, a CONNECT
// tunnel to beta.example:443 and a PUT to gamma.example. Only rows 0 and 2 hold "needle" in their
// content. SecondsAfterStart equals the index, so request-time order is the seeding order.
std::vector<TSeedRow> Rows() {
  std::vector<TSeedRow> rows(5);
  rows[0].URL = "http://alpha.example/index.html";
  rows[0].Content = "<p>needle in a page</p>";
  rows[1].URL = "http://alpha.example/app.js";
  rows[1].StatusCode = 500;
  rows[1].ContentType = "application/javascript";
  rows[1].Content = "var x = 1;";
  rows[2].URL = "http://beta.example/api";
  rows[2].HTTP = "POST";
  rows[2].ContentType = "application/json";
  rows[2].Content = "{\"needle\": true}";
  rows[3].URL = "beta.example:443";
  rows[3].HTTP = "CONNECT";
  rows[3].Content = "";
  rows[4].URL = "http://gamma.example/x";
  rows[4].HTTP = "PUT";
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].SecondsAfterStart = static_cast<int>(i);
  return rows;
}

class ViewControlTest : public MainFormTest {
 protected:
  TViewControl& View() { return *Form->ViewControl(); }
  // Column 5 holds the URL. Rows are read in display order, so the result reflects the current
  // filter, search, host rule and sort.
  QStringList URLs() {
    QStringList urls;
    for (int row = 0; row < Form->HTTPLogDataSource->rowCount(); ++row) {
      urls << Form->HTTPLogDataSource->index(row, 5).data().toString();
    }
    return urls;
  }
  // Waits until the search index holds every row (the writer fills it when idle).
  void WaitIndexed() {
    // Without this wait, a search could run against a partial index and find too few rows.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Form->HTTPLogTable.SearchProgress().Complete(); }, 20000));
  }
};

TEST_F(ViewControlTest, SearchBoxNarrowsTheListAndCountsTheMatches) {
  Seed(Rows());
  StartWindow(false);
  WaitIndexed();
  QLineEdit* box = View().SearchBox();
  // At the right end of the tool bar, right of every button.
  EXPECT_GT(box->geometry().left(), Parts(*Form).ResetDatabaseButton()->geometry().right());
  // Ctrl+F is sent to the window, not to the box, so the shortcut itself must move the focus.
  QTest::keyClick(Form.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(box->hasFocus());
  QTest::keyClicks(box, "NEEDLE");
  // The typed text reaches the table's search later, so the test polls instead of checking at
  // once. "NEEDLE" has to match "needle", so the content search ignores case.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Form->HTTPLogTable.Search() == "NEEDLE"; }, 2000));
  EXPECT_EQ(URLs(), (QStringList{"http://alpha.example/index.html", "http://beta.example/api"}));
  EXPECT_EQ(View().SearchStatus()->text(), QStringLiteral("2 matches"));
  EXPECT_TRUE(Parts(*Form).SkinStatusBar()->isAncestorOf(View().SearchStatus()));
  // With a filter too.
  Form->ShowMeItem(QStringLiteral("HTTP POST"))->trigger();
  EXPECT_EQ(URLs(), QStringList{"http://beta.example/api"});
  Form->ShowMeItem(QStringLiteral("&Everything"))->trigger();
  // Short text: the URL only.
  View().SetSearch(QStringLiteral("js"));
  EXPECT_EQ(URLs(), QStringList{"http://alpha.example/app.js"});
  EXPECT_TRUE(View().SearchStatus()->text().startsWith(QStringLiteral("1 match (URL only")));
  // Escape empties the box, brings back all five rows and hides the match count.
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_TRUE(box->text().isEmpty());
  EXPECT_EQ(Form->HTTPLogDataSource->rowCount(), 5);
  EXPECT_FALSE(View().SearchStatus()->isVisibleTo(Form.get()));
}

// A search with many matches shows its first screen at once with a count still going, then
// every match and the final count once the rest has been read in the event loop's slices.
TEST_F(ViewControlTest, ManyMatchesCountOnAfterTheFirstScreen) {
  // Rows with i % 10 == 9 lack the word, so 2600 rows give 2340 matches.
  constexpr int kRows = 2600;  // more matches than a search reads before its first screen
  std::vector<TSeedRow> rows(kRows);
  for (int i = 0; i < kRows; ++i) {
    rows[i].URL = "http://many.example/" + QByteArray::number(i);
    rows[i].Content = i % 10 == 9 ? "nothing here" : "a needle in the page";
    rows[i].SecondsAfterStart = i;
  }
  Seed(rows);
  StartWindow(false);
  WaitIndexed();
  QSignalSpy completed(&Form->HTTPLogTable, &THTTPLogTable::RowsCompleted);
  View().SetSearch(QStringLiteral("needle"));
  // This is read right after SetSearch, before the event loop runs, so only the first screen's
  // rows are listed.
  const int first = Form->HTTPLogDataSource->rowCount();
  EXPECT_GT(first, 0);
  EXPECT_LT(first, kRows * 9 / 10);
  EXPECT_EQ(View().SearchStatus()->text(), QStringLiteral("%1+ matches (counting)").arg(first));
  // RowsCompleted fires once, when the remaining matches have been read in.
  ASSERT_TRUE(QTest::qWaitFor([&] { return completed.count() == 1; }, 20000));
  EXPECT_EQ(View().SearchStatus()->text(), QStringLiteral("2340 matches"));
  ASSERT_EQ(Form->HTTPLogDataSource->rowCount(), kRows * 9 / 10);
  const QStringList urls = URLs();
  EXPECT_EQ(urls.front(), QStringLiteral("http://many.example/0"));
  // One row in ten is skipped, so match position p is row p + p / 9; for example, p = 9 gives row
  // 10, because row 9 has no match.
  EXPECT_EQ(urls.at(first), QStringLiteral("http://many.example/%1").arg(first + first / 9));
  // Row 2599 has 2599 % 10 == 9, so the last match is row 2598.
  EXPECT_EQ(urls.back(), QStringLiteral("http://many.example/%1").arg(kRows - 2));
}

TEST_F(ViewControlTest, TitlesOrderEveryColumnBothWaysAndOrderByFollows) {
  Seed(Rows());
  StartWindow(false);
  QHeaderView* titles = Form->HTTPTrafficDocumentDBGrid->horizontalHeader();
  emit titles->sectionClicked(5);  // URL, A to Z
  EXPECT_EQ(URLs().front(), QStringLiteral("beta.example:443"));
  EXPECT_EQ(titles->sortIndicatorSection(), 5);
  EXPECT_EQ(titles->sortIndicatorOrder(), Qt::AscendingOrder);
  // URL order matches none of the Order By items, so none of them stays checked.
  EXPECT_TRUE(CheckedItems(Parts(*Form).OrderByMenu()).isEmpty());
  emit titles->sectionClicked(5);  // Z to A
  EXPECT_EQ(URLs().front(), QStringLiteral("http://gamma.example/x"));
  EXPECT_EQ(titles->sortIndicatorOrder(), Qt::DescendingOrder);
  // After sorting lowest first, the 500 row lands last of the five.
  emit titles->sectionClicked(4);  // status, lowest first
  EXPECT_EQ(Form->HTTPLogDataSource->index(4, 4).data().toString(), QStringLiteral("500"));
  // Column 0 is the Request Time column, and clicking it checks the matching Order By item.
  emit titles->sectionClicked(0);
  EXPECT_EQ(CheckedItems(Parts(*Form).OrderByMenu()), QStringList{"Request Time"});
  // Gamma has the largest SecondsAfterStart (4), so it leads when the order is newest first.
  emit titles->sectionClicked(0);  // newest first: still the Request Time column
  EXPECT_EQ(URLs().front(), QStringLiteral("http://gamma.example/x"));
  EXPECT_EQ(CheckedItems(Parts(*Form).OrderByMenu()), QStringList{"Request Time"});
  // Choosing Size in the menu moves the sort indicator to column 2, descending.
  Form->OrderByItem(QStringLiteral("Size"))->trigger();
  EXPECT_EQ(titles->sortIndicatorSection(), 2);
  EXPECT_EQ(titles->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(ViewControlTest, RightClickMenuRunsTheRowCommandsAndTheHostRules) {
  Seed(Rows());
  StartWindow(false);
  QTableView* grid = Form->HTTPTrafficDocumentDBGrid;
  // In seeding order, row 1 is alpha.example/app.js.
  grid->setCurrentIndex(Form->HTTPLogDataSource->index(1, 0));
  std::unique_ptr<QMenu> menu(Form->RowContextMenu()->Build());
  QStringList captions;
  // Separators are written as "-" so the expected list can show where they fall.
  for (QAction* item : menu->actions()) captions << (item->isSeparator() ? "-" : item->text());
  EXPECT_EQ(captions, (QStringList{"Copy URL", "Copy Request Header", "Copy Response Header",
                                   "Copy as cURL", "Resend Request", "Save Content", "-",
                                   "Only This Host", "Hide This Host"}));
  menu->actions()[0]->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("http://alpha.example/app.js"));

  // Index 7 skips the separator at index 6.
  menu->actions()[7]->trigger();  // Only This Host
  // Only the two alpha.example rows stay.
  EXPECT_EQ(URLs(),
            (QStringList{"http://alpha.example/index.html", "http://alpha.example/app.js"}));
  EXPECT_EQ(View().HostStatus()->text(), QStringLiteral("Only host alpha.example"));
  EXPECT_TRUE(View().ClearHostButton()->isVisibleTo(Form.get()));
  // Clearing the host rule restores all five rows and hides the host status.
  View().ClearHostButton()->click();
  EXPECT_EQ(Form->HTTPLogDataSource->rowCount(), 5);
  EXPECT_FALSE(View().HostStatus()->isVisibleTo(Form.get()));

  grid->setCurrentIndex(Form->HTTPLogDataSource->index(2, 0));  // beta.example, POST
  menu.reset(Form->RowContextMenu()->Build());
  // The CONNECT row "beta.example:443" goes too, so the port does not count when matching the
  // host.
  menu->actions()[8]->trigger();  // Hide This Host: the tunnel to beta goes too
  EXPECT_EQ(URLs(), (QStringList{"http://alpha.example/index.html", "http://alpha.example/app.js",
                                 "http://gamma.example/x"}));
  EXPECT_EQ(View().HostStatus()->text(), QStringLiteral("Hiding host beta.example"));
}

TEST_F(ViewControlTest, ExportHARWritesTheRowsInView) {
  Seed(Rows());
  StartWindow(false);
  const QString path = Dir.filePath(QStringLiteral("view.har"));
  // Replaces the file dialog, so the export writes straight to the test's path.
  View().HARPathDialog = [&](const QString&) { return path; };
  // Other Methods leaves the CONNECT and the PUT rows.
  Form->ShowMeItem(QStringLiteral("Other Methods"))->trigger();
  // Request Time is in force: its title's click gives newest first.
  emit Form->HTTPTrafficDocumentDBGrid->horizontalHeader()->sectionClicked(0);
  View().ExportHARMenu()->trigger();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonArray entries = QJsonDocument::fromJson(file.readAll())["log"]["entries"].toArray();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0]["request"]["url"].toString(), QStringLiteral("http://gamma.example/x"));
  EXPECT_EQ(entries[1]["request"]["method"].toString(), QStringLiteral("CONNECT"));
  EXPECT_TRUE(Messages.size() <= 1);  // no error box
}

// Each item is triggered from the View menu, and the Show Me item with the same caption must
// become checked. The counts follow Rows(): one 500 row, CONNECT plus PUT, and one tunnel.
TEST_F(ViewControlTest, NewShowMeItemsFilterInBothMenus) {
  Seed(Rows());
  StartWindow(false);
  const struct {
    const char* Caption;
    int Rows;
  } cases[] = {{"Errors (4xx, 5xx and failed)", 1}, {"Other Methods", 2}, {"Tunnels", 1}};
  for (const auto& c : cases) {
    Form->ViewItem(QString::fromLatin1(c.Caption))->trigger();
    EXPECT_EQ(Form->HTTPLogDataSource->rowCount(), c.Rows) << c.Caption;
    EXPECT_TRUE(Form->ShowMeItem(QString::fromLatin1(c.Caption))->isChecked()) << c.Caption;
  }
}

}  // namespace
