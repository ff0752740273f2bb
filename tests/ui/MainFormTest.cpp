// The window's life: start-up question, filters and orders with their menus, cell texts and
// colours, and the split and column fit on resize.
#include <sys/stat.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTest>

#include "MainFormAccess.h"
#include "MainFormFixture.h"
#include "ui/LiveList.h"
#include "ui/ServerControl.h"
#include "ui/TrafficListModel.h"
#include "ui/WindowSettings.h"
#include "ui/detail/ContentMemo.h"
#include "ui/detail/DetailPages.h"
#include "ui/skin/SkinButton.h"
#include "ui/skin/SkinPanel.h"

namespace {

// Three default rows whose URLs end in /0, /1 and /2 and that lie one second apart, so date order
// matches index order.
std::vector<TSeedRow> ThreeRows() {
  std::vector<TSeedRow> rows(3);
  for (int i = 0; i < 3; ++i) {
    rows[i].URL = "http://127.0.0.1/" + QByteArray::number(i);
    rows[i].SecondsAfterStart = i;
  }
  return rows;
}

TEST_F(MainFormTest, EmptyTableStartsWithoutQuestionAndBuildsTheWindow) {
  // An empty leftover log file in AppDir; the start-up is expected to delete it.
  QFile leftover(AppDir + QStringLiteral("Vantrel.log"));
  ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  leftover.close();
  StartWindow();
  EXPECT_TRUE(Messages.empty());
  EXPECT_FALSE(QFile::exists(AppDir + QStringLiteral("Vantrel.log")));
  EXPECT_EQ(Form->windowTitle(), "Vantrel");
  EXPECT_TRUE(Form->HTTPLogTable.ReadOnly());
  EXPECT_TRUE(Form->HTTPLogTable.Active());
  EXPECT_EQ(Form->HTTPLogDataSource->rowCount(), 0);
  EXPECT_EQ(Parts(*Form).PageControl()->currentIndex(), 0);
  // Fixed pixel sizes of the menu bar, toolbar, splitter handle, caption and server button.
  EXPECT_EQ(Parts(*Form).MainMenu()->height(), 22);
  EXPECT_EQ(Parts(*Form).ToolBar()->height(), 25);
  EXPECT_EQ(Parts(*Form).TrafficSplitter()->handleWidth(), 10);
  EXPECT_EQ(Parts(*Form).TrafficPanel()->Caption()->text(), "Traffic");
  EXPECT_EQ(Parts(*Form).TrafficPanel()->Caption()->height(), 21);
  EXPECT_EQ(Parts(*Form).ServerButton()->width(), 105);
  // Image index 0 is the stopped server picture; 597 expects 1 once the server runs.
  EXPECT_EQ(Parts(*Form).ServerButton()->ImageIndex(), 0);
  EXPECT_EQ(Parts(*Form).RefreshButton()->ImageIndex(), 7);
  EXPECT_EQ(Parts(*Form).ShowMeButton()->ImageIndex(), 2);
  EXPECT_EQ(Parts(*Form).OrderByButton()->ImageIndex(), 3);
  EXPECT_EQ(Parts(*Form).ResetDatabaseButton()->ImageIndex(), 9);
  EXPECT_EQ(Parts(*Form).PortSkinEdit()->text(), "1080");
  // No Web Port box (an absolute URL without a port means port 80): the port and the search box.
  EXPECT_EQ(Parts(*Form).ToolBar()->findChildren<QLineEdit*>().size(), 2);
  QStringList menus;
  for (QAction* a : Parts(*Form).MainMenu()->actions()) menus << a->text();
  EXPECT_EQ(menus, QStringList({"&File", "&Edit", "&View", "&Help"}));
  // Flash cannot be previewed here: greyed in both menus.
  EXPECT_FALSE(Form->ShowMeItem(QStringLiteral("Flash"))->isEnabled());
  EXPECT_FALSE(Form->ViewItem(QStringLiteral("Flash"))->isEnabled());
  // The View menu and the Show Me menu hold the same number of entries, since each filter is
  // offered in both.
  EXPECT_EQ(Parts(*Form).ViewMenu()->actions().size(), Parts(*Form).ShowMeMenu()->actions().size());
  // Showing the window again does not repeat the start-up.
  Form->hide();
  Form->show();
  // The 50 ms wait lets queued show events run before checking that no question was asked again.
  QTest::qWait(50);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(MainFormTest, StartUpQuestionAnsweredNoKeepsRowsAndYesEmptiesTheTable) {
  // Runs once per answer. Each pass clears Messages, reseeds and builds a fresh window, then
  // closes and destroys it so the next pass starts anew.
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    Messages.clear();
    Seed(ThreeRows());
    StartWindow(answer);
    ASSERT_EQ(CountMessages(QStringLiteral("Do you want to reset your database?")), 1);
    EXPECT_EQ(Messages.front().Kind, TSkinMessageKind::Confirmation);
    // Answering yes empties the table, and answering no keeps the three seeded rows.
    const int expected = answer ? 0 : 3;
    EXPECT_EQ(Form->HTTPLogTable.RecordCount(), expected);
    EXPECT_EQ(Form->HTTPLogDataSource->rowCount(), expected);
    EXPECT_TRUE(Form->HTTPLogTable.ReadOnly());
    if (answer) {
      // The orders survive emptying.
      Form->OrderByItem(QStringLiteral("Size"))->trigger();
      EXPECT_EQ(Form->HTTPLogTable.IndexName(), "Size");
    }
    Form->close();
    Form.reset();
  }
}

// Eight rows, one per file type, each with its own method. Elapsed = (i*37)%11+1 gives
// 1,5,9,2,6,10,3,7, all distinct and not in date order, so ordering by load time reorders them.
// ContentLength runs from 100 down to 93.
std::vector<TSeedRow> MixedRows() {
  const struct {
    const char* Extension;
    const char* HTTP;
  } kinds[] = {{".gif", "GET"}, {".jpg", "GET"},  {".png", "POST"}, {".ico", "GET"},
               {".htm", "GET"}, {".css", "POST"}, {".js", "GET"},   {".swf", "GET"}};
  std::vector<TSeedRow> rows;
  int i = 0;
  for (const auto& k : kinds) {
    TSeedRow row;
    row.Extension = k.Extension;
    row.HTTP = k.HTTP;
    row.URL = QByteArray("http://127.0.0.1/file") + k.Extension;
    row.Elapsed = (i * 37) % 11 + 1;
    row.ContentLength = 100 - i;
    row.SecondsAfterStart = i++;
    rows.push_back(row);
  }
  return rows;
}

// Texts of the menu's checked actions in menu order; an exclusive choice yields exactly one.
QStringList CheckedCaptions(QMenu* AMenu) {
  QStringList checked;
  for (QAction* a : AMenu->actions()) {
    if (a->isChecked()) checked << a->text();
  }
  return checked;
}

TEST_F(MainFormTest, FilterChosenInEitherMenuChecksTheSameEntryInBoth) {
  Seed(MixedRows());
  StartWindow(false);
  EXPECT_EQ(CheckedCaptions(Parts(*Form).ShowMeMenu()), QStringList{"&Everything"});
  EXPECT_EQ(CheckedCaptions(Parts(*Form).ViewMenu()), QStringList{"&Everything"});
  // Each case triggers one caption from the named menu and lists the URLs expected to stay
  // visible, in date order.
  struct TCase {
    QMenu* Menu;
    const char* Caption;
    QStringList URLs;
  } const cases[] = {
      {Parts(*Form).ViewMenu(), "GIF", {"http://127.0.0.1/file.gif"}},
      {Parts(*Form).ShowMeMenu(),
       "All Images",
       {"http://127.0.0.1/file.gif", "http://127.0.0.1/file.jpg", "http://127.0.0.1/file.png"}},
      {Parts(*Form).ViewMenu(),
       "HTTP POST",
       {"http://127.0.0.1/file.png", "http://127.0.0.1/file.css"}},
      {Parts(*Form).ShowMeMenu(),
       "Source Codes",
       {"http://127.0.0.1/file.htm", "http://127.0.0.1/file.css", "http://127.0.0.1/file.js"}},
      {Parts(*Form).ViewMenu(), "Icon", {"http://127.0.0.1/file.ico"}},
  };
  for (const TCase& c : cases) {
    const QString caption = QString::fromLatin1(c.Caption);
    SCOPED_TRACE(c.Caption);
    (c.Menu == Parts(*Form).ViewMenu() ? Form->ViewItem(caption) : Form->ShowMeItem(caption))
        ->trigger();
    EXPECT_EQ(CheckedCaptions(Parts(*Form).ShowMeMenu()), QStringList{caption});
    EXPECT_EQ(CheckedCaptions(Parts(*Form).ViewMenu()), QStringList{caption});
    QStringList urls;
    for (int row = 0; row < Form->HTTPLogDataSource->rowCount(); ++row) {
      // Column 5 is URL, per the titles checked at 552.
      urls << Form->HTTPLogDataSource->index(row, 5).data().toString();
    }
    EXPECT_EQ(urls, c.URLs);
  }
  Form->ViewItem(QStringLiteral("&Everything"))->trigger();
  EXPECT_EQ(Form->HTTPLogDataSource->rowCount(), 8);
  EXPECT_EQ(CheckedCaptions(Parts(*Form).ShowMeMenu()), QStringList{"&Everything"});
  // Filter changes add no message; the one recorded is the start-up question, since rows were
  // seeded.
  EXPECT_TRUE(Messages.size() == 1);  // only the start-up question
}

TEST_F(MainFormTest, OrderChoiceMovesToTheFirstRowAndChecksOnlyThatItem) {
  Seed(MixedRows());
  StartWindow(false);
  // Row 5 is made current first, so the move back to row 0 can be seen.
  Form->HTTPTrafficDocumentDBGrid->setCurrentIndex(Form->HTTPLogDataSource->index(5, 0));
  ASSERT_EQ(Form->HTTPLogTable.RowNumber(), 5);
  Form->OrderByItem(QStringLiteral("Time to Load"))->trigger();
  EXPECT_EQ(CheckedCaptions(Parts(*Form).OrderByMenu()), QStringList{"Time to Load"});
  EXPECT_EQ(Form->HTTPLogTable.RowNumber(), 0);
  EXPECT_EQ(Form->HTTPTrafficDocumentDBGrid->currentIndex().row(), 0);
  // Longest load first.
  qlonglong previous = LLONG_MAX;
  for (int row = 0; row < Form->HTTPLogTable.RecordCount(); ++row) {
    const qlonglong elapsed =
        Form->HTTPLogTable.FieldValue(row, THTTPLogColumn::Elapsed).toLongLong();
    EXPECT_LE(elapsed, previous);
    previous = elapsed;
  }
  Form->OrderByItem(QStringLiteral("Size"))->trigger();
  EXPECT_EQ(CheckedCaptions(Parts(*Form).OrderByMenu()), QStringList{"Size"});
  // Column 2 is Size; the seeded row with ContentLength 100 comes first, so Size orders largest
  // first.
  EXPECT_EQ(Form->HTTPLogDataSource->index(0, 2).data().toString(), "100");

  // A click on a column title chooses that order too.
  Form->HTTPTrafficDocumentDBGrid->horizontalHeader()->sectionClicked(1);
  EXPECT_EQ(CheckedCaptions(Parts(*Form).OrderByMenu()), QStringList{"Time to Load"});
  EXPECT_EQ(Form->HTTPLogTable.IndexName(), "Elapsed");

  // Regression: an order chosen while the table is closed is the one checked when it opens.
  Form->Database.Disconnect();
  Messages.clear();
  Form->OrderByItem(QStringLiteral("Size"))->trigger();
  // Choosing an order while the table is closed shows no message.
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(CheckedCaptions(Parts(*Form).OrderByMenu()), QStringList{"Size"});
  // Reopening applies the order remembered while closed.
  Form->OpenLog();
  EXPECT_EQ(Form->HTTPLogTable.IndexName(), "Size");
  EXPECT_EQ(Form->HTTPLogDataSource->index(0, 2).data().toString(), "100");
  // Refresh View on a closed table is reported, and changes nothing.
  Form->Database.Disconnect();
  Parts(*Form).RefreshButton()->click();
  // Messages was emptied at 478 and the order change added nothing, so exactly one message comes
  // from the refresh.
  EXPECT_EQ(Messages.size(), 1u);
}

TEST_F(MainFormTest, ModelKeepsItsContractThroughFiltersOrdersRefreshAndReset) {
  Seed(MixedRows());
  StartWindow(false);
  // Fatal mode stops the test at the first broken model rule during the filter, order, refresh and
  // reset below.
  QAbstractItemModelTester tester(Form->HTTPLogDataSource,
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  Form->ShowMeItem(QStringLiteral("All Images"))->trigger();
  Form->OrderByItem(QStringLiteral("Size"))->trigger();
  Parts(*Form).RefreshButton()->click();
  // The reset button asks for confirmation; true makes it go ahead.
  ConfirmAnswer = true;
  Parts(*Form).ResetDatabaseButton()->click();
  WaitForStore();
  EXPECT_EQ(Form->HTTPLogDataSource->rowCount(), 0);
  // The table's filter equals the chosen action's data, so the filter in use survives the reset.
  EXPECT_EQ(Form->HTTPLogTable.Filter(), Form->ShowMeItem(QStringLiteral("All Images"))->data());
  EXPECT_EQ(Form->HTTPLogTable.IndexName(), "Size");
}

// The Size column shows the decoded size where the row has one; a row with an outcome is coloured
// and says why in its tooltip, a complete one is not.
TEST_F(MainFormTest, DecodedSizeAndOutcomeRowsStandOut) {
  // Row 0 has a decoded size and an outcome; row 1 has neither.
  std::vector<TSeedRow> rows(2);
  rows[0].ContentLength = 300;
  rows[0].DecodedLength = qlonglong(1200);
  rows[0].Outcome = "browser left";
  rows[1].ContentLength = 77;
  rows[1].SecondsAfterStart = 1;
  Seed(rows);
  StartWindow(false);
  THTTPLogTableModel* model = Form->HTTPLogDataSource;
  // The Size cell shows 1200, the decoded size, rather than the ContentLength of 300.
  EXPECT_EQ(model->index(0, 2).data().toString(), "1200");
  EXPECT_EQ(model->index(1, 2).data().toString(), "77");
  // Every cell of the outcome row gets a foreground colour and the outcome as its tooltip, while
  // the plain row gets neither role.
  for (int c = 0; c < model->columnCount(); ++c) {
    if (c == 4) continue;  // the status code cell keeps its own colours
    EXPECT_TRUE(model->index(0, c).data(Qt::ForegroundRole).isValid()) << c;
    EXPECT_EQ(model->index(0, c).data(Qt::ToolTipRole).toString(), "browser left") << c;
    EXPECT_FALSE(model->index(1, c).data(Qt::ForegroundRole).isValid()) << c;
    EXPECT_FALSE(model->index(1, c).data(Qt::ToolTipRole).isValid()) << c;
  }
}

TEST_F(MainFormTest, CellTextsAndStatusCodeColoursAlsoWhenSelected) {
  std::vector<TSeedRow> rows(4);
  rows[0].StatusCode = 404;
  rows[0].Elapsed = 1234;
  rows[0].ContentLength = 0;
  rows[1].StatusCode = 200;
  rows[1].Elapsed = 0;
  rows[2].StatusCode = -1;
  rows[3].StatusCode = 304;
  for (int i = 0; i < 4; ++i) rows[i].SecondsAfterStart = i;
  Seed(rows);
  StartWindow(false);
  THTTPLogTableModel* model = Form->HTTPLogDataSource;
  // Elapsed shows with an ms suffix. A zero Elapsed (row 1), a zero ContentLength (row 0) and a
  // status of -1 (row 2) all show as empty text.
  EXPECT_EQ(model->index(0, 1).data().toString(), "1234ms");
  EXPECT_EQ(model->index(0, 2).data().toString(), "");
  EXPECT_EQ(model->index(0, 4).data().toString(), "404");
  EXPECT_EQ(model->index(1, 1).data().toString(), "");
  EXPECT_EQ(model->index(2, 4).data().toString(), "");
  EXPECT_EQ(model->index(0, 3).data().toString(), "GET");
  QStringList titles;
  for (int c = 0; c < model->columnCount(); ++c)
    titles << model->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(titles, QStringList({"Request Time", "Time to Load", "Size", "Operation", "Status Code",
                                 "URL"}));
  // Only the alignment bit is tested, so vertical alignment flags may also be set.
  EXPECT_EQ(model->index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
            Qt::AlignRight);

  // Paint the list with row 0 (404) selected and look at the pixels.
  QTableView* grid = Form->HTTPTrafficDocumentDBGrid;
  grid->setCurrentIndex(model->index(0, 0));
  grid->setFocus();
  QTest::qWait(20);
  // Renders the viewport into an image so the painted colours, not model roles, are checked.
  const QImage image = grid->viewport()->grab().toImage();
  const auto pixel = [&](int ARow, int AColumn) {
    const QRect cell = grid->visualRect(model->index(ARow, AColumn));
    // Samples a point 3 px left of the right edge and 2 px below the top, inside the cell but
    // clear of its grid lines.
    return image.pixelColor(cell.right() - 3, cell.top() + 2);
  };
  // 404 and 304 cells paint silver even when selected; 200 and empty status cells paint white.
  const QColor silver(192, 192, 192);
  EXPECT_EQ(pixel(0, 4), silver);  // selected 404 row
  EXPECT_NE(pixel(0, 3), silver);  // other cells of the selected row keep the selection colour
  EXPECT_NE(pixel(0, 3), QColor(Qt::white));
  EXPECT_EQ(pixel(1, 4), QColor(Qt::white));  // 200
  EXPECT_EQ(pixel(2, 4), QColor(Qt::white));  // no status
  EXPECT_EQ(pixel(3, 4), silver);             // 304, not selected
}

TEST_F(MainFormTest, FailedStartUpIsReportedAndStartServerOpensTheLogLater) {
  // A plain file where the database folder belongs: the start-up cannot open the table.
  QDir(AppDir).rmdir(QStringLiteral("Database"));
  QFile blocker(AppDir + QStringLiteral("Database"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  Form = std::make_unique<TMainForm>(AppDir);
  Form->show();
  // Waits for the error message instead of the writer table, which never opens here.
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Messages.empty(); }, 5000));
  EXPECT_EQ(Messages[0].Kind, TSkinMessageKind::PlatformError);
  EXPECT_EQ(Messages[0].Title, "Vantrel");
  EXPECT_TRUE(Form->isVisible());
  EXPECT_FALSE(Form->HTTPLogTable.Active());
  EXPECT_EQ(Form->HTTPLogDataSource->rowCount(), 0);

  // Once the folder is there, Start Server opens the log (the database is not connected).
  ASSERT_TRUE(QFile::remove(AppDir + QStringLiteral("Database")));
  ASSERT_TRUE(QDir(AppDir).mkdir(QStringLiteral("Database")));
  // Disconnecting makes Start Server connect and open both tables itself.
  Form->Database.Disconnect();
  // A free port lets the server listen, so the button switches to its running image.
  Parts(*Form).PortSkinEdit()->setText(QString::number(FreePort()));
  Parts(*Form).ServerButton()->click();
  EXPECT_EQ(Parts(*Form).ServerButton()->ImageIndex(), 1);
  EXPECT_TRUE(Form->HTTPLogTable.Active());
  EXPECT_TRUE(Form->WriteHTTPLogTable.Active());
}

// Previews are the user's alone: Temp/ and a scratch file an earlier run left readable by others
// are tightened at start-up, and a new scratch file is made 0600.
TEST_F(MainFormTest, ScratchFolderAndFilesAreTheUsersOnly) {
  // Returns the permission bits, or -1 when stat fails, so a missing file fails the comparison.
  const auto mode = [](const QString& APath) {
    struct stat info {};
    return ::stat(QFile::encodeName(APath).constData(), &info) == 0
               ? static_cast<int>(info.st_mode & 0777)
               : -1;
  };
  const QString temp = AppDir + QStringLiteral("Temp");
  ASSERT_TRUE(QDir().mkpath(temp));
  ::chmod(QFile::encodeName(temp).constData(), 0755);
  QFile old(temp + QStringLiteral("/Temp.gif"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.close();
  ::chmod(QFile::encodeName(old.fileName()).constData(), 0644);
  Seed(ThreeRows());
  StartWindow(false);
  EXPECT_EQ(mode(temp), 0700);
  EXPECT_EQ(mode(old.fileName()), 0600);
  EXPECT_EQ(mode(temp + QStringLiteral("/Temp.htm")), 0600);  // the first row's preview
}

TEST_F(MainFormTest, SelectingARowPreviewsItButRefreshViewDoesNotRebuildThePreview) {
  std::vector<TSeedRow> rows = ThreeRows();
  rows[1].Content = "second";
  rows[1].ContentLength = 6;
  Seed(rows);
  StartWindow(false);
  const QString scratch = AppDir + QStringLiteral("Temp/Temp.htm");
  // Returns <missing> when the file cannot be opened, which keeps a missing file apart from an
  // empty one.
  auto scratchText = [&] {
    QFile file(scratch);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  };
  // Opening on rows previews the first one.
  EXPECT_EQ(scratchText(), QByteArray("hello"));
  // The caption combines the content type with the byte count of the current row.
  EXPECT_EQ(Parts(*Form).PageControl()->ContentCaption(), QStringLiteral("text/html, 5 bytes"));

  Form->HTTPTrafficDocumentDBGrid->setCurrentIndex(Form->HTTPLogDataSource->index(1, 0));
  EXPECT_EQ(scratchText(), QByteArray("second"));
  EXPECT_EQ(Parts(*Form).PageControl()->ContentCaption(), QStringLiteral("text/html, 6 bytes"));

  // Once the scratch file is removed, its absence after Refresh shows that the preview was not
  // rewritten; the current row also stays on 1.
  ASSERT_TRUE(QFile::remove(scratch));
  Form->RefreshButtonClick();
  EXPECT_FALSE(QFile::exists(scratch));
  EXPECT_EQ(Form->HTTPLogTable.RowNumber(), 1);
}

TEST_F(MainFormTest, RowsWrittenMeanwhileAppearWhenTheWindowIsActivatedAgain) {
  Seed(ThreeRows());
  StartWindow(false);
  Form->HTTPTrafficDocumentDBGrid->setCurrentIndex(Form->HTTPLogDataSource->index(1, 0));
  // Written through the writer table, so the list still shows 3 rows until the window is activated
  // again.
  Form->WriteHTTPLogTable.AddRow();
  Form->WriteHTTPLogTable.SetFieldValue(QStringLiteral("DateTime"), QDateTime::currentDateTime());
  Form->WriteHTTPLogTable.SetFieldValue(QStringLiteral("URL"), QByteArray("http://127.0.0.1/new"));
  Form->WriteHTTPLogTable.Save();
  EXPECT_EQ(Form->HTTPLogDataSource->rowCount(), 3);
  QWidget other;
  other.show();
  // Activating another window and then this one again triggers the reload.
  QApplication::setActiveWindow(&other);
  QApplication::setActiveWindow(Form.get());
  ASSERT_TRUE(QTest::qWaitFor([this] { return Form->HTTPLogDataSource->rowCount() == 4; }, 2000));
  // The selection stays on the row it was on.
  EXPECT_EQ(Form->HTTPLogTable.RowNumber(), 1);
  EXPECT_EQ(Form->HTTPTrafficDocumentDBGrid->currentIndex().row(), 1);
}

TEST_F(MainFormTest, ResizeGivesTheTrafficPanelAThirdAndFitsTheUrlColumn) {
  StartWindow();
  for (const QSize size : {QSize(900, 600), QSize(1200, 760)}) {
    // The user's splitter drag is overridden by the next resize.
    Parts(*Form).TrafficSplitter()->setSizes({50, 400});
    Form->resize(size);
    QTest::qWait(20);
    // Integer division: a client height of 571 gives a panel of 190.
    EXPECT_EQ(Parts(*Form).TrafficPanel()->height(), Form->Client()->height() / 3) << size.width();
    QTableView* grid = Form->HTTPTrafficDocumentDBGrid;
    const int scrollBar = grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
    int total = 0;
    for (int c = 0; c < 6; ++c) total += grid->columnWidth(c);
    // The six columns fill the grid width minus 5 px and the vertical scroll bar's width.
    EXPECT_EQ(total, grid->width() - 5 - scrollBar) << size.width();
  }
}

// Rows written by another connection (as the recorder's writer does) join the list without
// moving the current row; the view follows them only when it was at the bottom.
TEST_F(MainFormTest, LiveListAppendsKeepsTheRowAndFollowsOnlyAtTheBottom) {
  // Sixty rows so the list can scroll, which the ASSERT_GT checks.
  std::vector<TSeedRow> rows(60);
  for (int i = 0; i < 60; ++i) rows[i].SecondsAfterStart = i;
  Seed(rows);
  StartWindow(false);
  QTableView* grid = Form->HTTPTrafficDocumentDBGrid;
  QScrollBar* bar = grid->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  grid->setCurrentIndex(Form->HTTPLogDataSource->index(3, 0));
  // Scrolled one step from the top, so the view is not at the bottom.
  bar->setValue(1);
  // Adds five rows dated AFirst seconds on, after every seeded row, so they append at the end.
  const auto more = [this](int AFirst) {
    std::vector<TSeedRow> added(5);
    for (int i = 0; i < 5; ++i) added[i].SecondsAfterStart = AFirst + i;
    Seed(added);
  };
  QSignalSpy resets(Form->HTTPLogDataSource, &QAbstractItemModel::modelReset);
  QSignalSpy inserts(Form->HTTPLogDataSource, &QAbstractItemModel::rowsInserted);
  more(100);
  // Calls the poll directly instead of waiting for its timer; the result is the number of rows
  // added.
  EXPECT_EQ(Form->LiveList()->Tick(), 5);
  EXPECT_EQ(Form->HTTPLogDataSource->rowCount(), 65);
  EXPECT_EQ(resets.count(), 0);
  ASSERT_EQ(inserts.count(), 1);
  // rowsInserted carries parent, first and last, so rows 60 to 64 arrive in one insert with no
  // reset.
  EXPECT_EQ(inserts.front().at(1).toInt(), 60);
  EXPECT_EQ(inserts.front().at(2).toInt(), 64);
  EXPECT_EQ(Form->HTTPLogTable.RowNumber(), 3);
  EXPECT_EQ(grid->currentIndex().row(), 3);
  EXPECT_EQ(bar->value(), 1);

  // At the bottom now, so the next rows should scroll into view.
  bar->setValue(bar->maximum());
  more(200);
  EXPECT_EQ(Form->LiveList()->Tick(), 5);
  EXPECT_EQ(bar->value(), bar->maximum());
  // Row 69, the last of 70, lies inside the viewport.
  EXPECT_TRUE(
      grid->viewport()->rect().intersects(grid->visualRect(Form->HTTPLogDataSource->index(69, 0))));
  EXPECT_EQ(Form->HTTPLogTable.RowNumber(), 3);
  // A poll with nothing new adds no rows.
  EXPECT_EQ(Form->LiveList()->Tick(), 0);
  EXPECT_EQ(Form->RowsStatus()->text(), QStringLiteral("70 rows"));
  Form->ShowMeItem(QStringLiteral("HTTP POST"))->trigger();
  // Every seeded row is GET, so the POST filter shows none of the 70.
  EXPECT_EQ(Form->RowsStatus()->text(), QStringLiteral("0 of 70 rows shown"));

  // The timer runs only while the server does.
  EXPECT_FALSE(Form->LiveList()->Running());
  Parts(*Form).PortSkinEdit()->setText(QString::number(FreePort()));
  Parts(*Form).ServerButton()->click();
  EXPECT_TRUE(Form->LiveList()->Running());
  Parts(*Form).ServerButton()->click();
  EXPECT_FALSE(Form->LiveList()->Running());
}

// Ports, geometry, the split and the column widths come back in the next run; a first run
// places the window by its own rule.
TEST_F(MainFormTest, SettingsRoundTripThroughTheIniFile) {
  StartWindow(false);
  const QRect first = Form->geometry();
  Parts(*Form).PortSkinEdit()->setText(QStringLiteral("8123"));
  Form->HTTPTrafficDocumentDBGrid->setColumnWidth(0, 150);
  Form->HTTPTrafficDocumentDBGrid->setColumnWidth(3, 61);
  // Moves the left and top edges in and the right and bottom edges in; processEvents lets the
  // change apply before it is read back.
  Form->setGeometry(first.adjusted(10, 20, -30, -40));
  QApplication::processEvents();
  const QRect moved = Form->geometry();
  Form->close();
  Form.reset();
  // Closing the window writes the settings file in AppDir.
  EXPECT_TRUE(QFile::exists(AppDir + QStringLiteral("Vantrel.ini")));

  StartWindow(false);
  EXPECT_EQ(PortEditText(Parts(*Form).PortSkinEdit()->text()), QStringLiteral("8123"));
  EXPECT_EQ(Form->HTTPTrafficDocumentDBGrid->columnWidth(0), 150);
  EXPECT_EQ(Form->HTTPTrafficDocumentDBGrid->columnWidth(3), 61);
  // Only the size is compared with the stored geometry.
  EXPECT_EQ(Form->geometry().size(), moved.size());

  // A missing file yields the defaults: port 1080, no geometry and no column widths.
  const TWindowSettings empty = LoadWindowSettings(AppDir + QStringLiteral("missing.ini"));
  EXPECT_EQ(empty.ProxyPort, QStringLiteral("1080"));
  EXPECT_TRUE(empty.Geometry.isEmpty());
  EXPECT_TRUE(empty.ColumnWidths.isEmpty());
}

// After Reset Database no page shows a deleted row.
TEST_F(MainFormTest, ResetLeavesNoStalePage) {
  std::vector<TSeedRow> rows(2);
  // A POST row whose page content must not outlive the reset.
  rows[0].HTTP = "POST";
  rows[0].Content = "<p>secret page</p>";
  rows[0].ContentLength = 18;
  rows[1].SecondsAfterStart = 1;
  Seed(rows);
  StartWindow(false);
  // Moving to row 1 and then back to row 0 makes the current row change, so row 0's content is
  // shown.
  Form->HTTPTrafficDocumentDBGrid->setCurrentIndex(Form->HTTPLogDataSource->index(1, 0));
  Form->HTTPTrafficDocumentDBGrid->setCurrentIndex(Form->HTTPLogDataSource->index(0, 0));
  ASSERT_FALSE(Parts(*Form).PageControl()->ContentMemo()->isHidden());
  ASSERT_TRUE(
      Parts(*Form).PageControl()->ContentMemo()->toPlainText().contains(QStringLiteral("secret")));
  ConfirmAnswer = true;
  Parts(*Form).ResetDatabaseButton()->click();
  WaitForStore();
  EXPECT_EQ(Form->HTTPLogDataSource->rowCount(), 0);
  // After the reset the content memo is hidden and its text is gone, the parameters memo and
  // caption are cleared, and the status shows no rows.
  EXPECT_TRUE(Parts(*Form).PageControl()->ContentMemo()->isHidden());
  EXPECT_FALSE(
      Parts(*Form).PageControl()->ContentMemo()->toPlainText().contains(QStringLiteral("secret")));
  EXPECT_EQ(Parts(*Form).PageControl()->ParametersMemo()->toPlainText(), QString());
  EXPECT_EQ(Parts(*Form).PageControl()->ContentCaption(), QString());
  EXPECT_EQ(Form->RowsStatus()->text(), QStringLiteral("No rows"));
}

// A database set aside at start-up is announced once, naming the file it was renamed to.
TEST_F(MainFormTest, SetAsideDatabaseIsAnnouncedOnceWithItsNewName) {
  StartWindow(false);
  // Drops the start-up messages so only the announcement is counted.
  Messages.clear();
  const QString renamed = AppDir + QStringLiteral("Database/HTTPLog.db.damaged-20261212");
  Form->DatabaseSetAside(renamed);
  // The second call with the same name must not add a second message.
  Form->DatabaseSetAside(renamed);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_TRUE(Messages[0].Text.contains(renamed)) << Messages[0].Text.toStdString();
}

}  // namespace
