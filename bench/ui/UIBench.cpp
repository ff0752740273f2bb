// Usage: vantrel_ui_bench [rows] [--app-dir DIR]   (default 1,000,000 rows; runs offscreen)
// Fills HTTPLog (4 KB of headers per row, about 4 GB at a million rows) in DIR, or in a temporary
// AppDir; a DIR whose table already holds the rows is used as it is, so the large file is built
// once. Then measures the window's traffic list against the bare SQLite query that returns the
// same row ids in the same order, in the same run. Start-up and memory are measured in a child run
// of this program holding the window open (list scrolled to the end): with the full table and
// with an empty one, after a clean close and after an unclean one (which checks the file).
#include <sqlite3.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#include "BenchSupport.h"
#include "OffscreenApp.h"
#include "log/Database.h"
#include "ui/MainUnit.h"
#include "ui/TrafficListModel.h"

namespace {

constexpr int kRepeats = 5;

using bench::Median;
using bench::ResidentKiB;
using bench::TBareQuery;

QString DatabaseFile(const QString& AAppDir) {
  return AAppDir + QStringLiteral("Database/HTTPLog.db");
}

void Fill(const QString& AAppDir, int ARows) {
  // 2 KB of header lines each way: what a browser with cookies sends and gets back.
  QByteArray headers;
  while (headers.size() < 2048) headers += "Cookie: session=0123456789abcdef0123456789abcdef\r\n";
  headers.truncate(2048);
  std::mt19937 random(7);
  const char* extensions[] = {".htm", ".gif", ".jpg", ".png", ".css", ".js", ".ico"};
  bench::SeedRows(
      AAppDir, ARows,
      "INSERT INTO HTTPLog (VantrelIP, ClientIP, DateTime, Elapsed, HTTP, RequestHeader, "
      "ResponseHeader, URL, ContentType, ContentFileExtension, StatusCode, ContentLength) VALUES "
      "('127.0.0.1', '127.0.0.1', ?, ?, ?, ?8, ?8, ?4, 'text/html', ?5, ?6, ?7)",
      [&](sqlite3_stmt* st, int i) {
        const QByteArray stamp = bench::SeedStamp(i);
        const QByteArray url = "http://127.0.0.1/site/" + QByteArray::number(i) + "/page.html";
        sqlite3_bind_text(st, 1, stamp.constData(), static_cast<int>(stamp.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, random() % 5000);
        sqlite3_bind_text(st, 3, i % 5 == 0 ? "POST" : "GET", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 4, url.constData(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, extensions[random() % 7], -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 6, i % 9 == 0 ? 404 : 200);
        sqlite3_bind_int64(st, 7, random() % 200000);
        sqlite3_bind_text(st, 8, headers.constData(), static_cast<int>(headers.size()),
                          SQLITE_STATIC);
      });
  // Every row must carry the values the list shows and filters on.
  std::size_t incomplete = 0;
  TBareQuery(DatabaseFile(AAppDir))
      .Ms("SELECT rowid FROM HTTPLog WHERE URL IS NULL OR StatusCode IS NULL OR "
          "ContentFileExtension IS NULL OR ContentLength IS NULL",
          &incomplete);
  if (incomplete != 0) throw std::runtime_error("rows were filled without their values");
}

// The bare query of the row ids in AOrder, where AWhere holds when given.
std::string OrderSql(const char* AOrder, const char* AWhere = nullptr) {
  std::string sql = "SELECT rowid FROM HTTPLog";
  if (AWhere) sql += std::string(" WHERE ") + AWhere;
  return sql + " ORDER BY " + AOrder;
}

// Runs AStep then paints the list synchronously; milliseconds.
template <typename F>
double TimedMs(TMainForm& AForm, F AStep) {
  QElapsedTimer timer;
  timer.start();
  AStep();
  AForm.HTTPTrafficDocumentDBGrid->viewport()->repaint();
  return timer.nsecsElapsed() / 1e6;
}

std::unique_ptr<TMainForm> OpenWindow(const QString& AAppDir) {
  auto form = std::make_unique<TMainForm>(AAppDir);
  form->resize(1200, 800);
  form->show();
  if (!QTest::qWaitFor([&] { return form->WriteHTTPLogTable.Active(); }, 600000)) {
    throw std::runtime_error("start-up did not finish");
  }
  QTest::qWait(50);
  return form;
}

// Child mode: hold the window open on AAppDir, scroll to the end, print the resident KiB.
int ResidentChild(const QString& AAppDir) {
  QElapsedTimer timer;
  timer.start();
  auto form = OpenWindow(AAppDir);
  const qint64 startUpMs = timer.elapsed();
  QTableView* grid = form->HTTPTrafficDocumentDBGrid;
  grid->scrollToBottom();
  grid->viewport()->repaint();
  QTest::qWait(50);
  std::printf("%ld %lld\n", ResidentKiB(), static_cast<long long>(startUpMs));
  return 0;
}

// Resident KiB of a child holding the window open; VStartUpMs: its start-up (show to ready).
// AUnclean leaves the mark of a run that did not close, so the start-up checks the file.
long ChildResident(const QString& AAppDir, long* VStartUpMs, bool AUnclean = false) {
  if (AUnclean) {
    QFile marker(AAppDir + QStringLiteral("Database/HTTPLog.db-open"));
    marker.open(QIODevice::WriteOnly);
  }
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--rss"), AAppDir});
  if (!child.waitForFinished(600000)) return -1;
  const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
  *VStartUpMs = fields.value(1).toLong();
  return fields.value(0).toLong();
}

}  // namespace

int main(int argc, char** argv) {
  TOffscreenApp application(argc, argv, false);  // a confirmation answered no keeps the rows
  const QStringList args = QCoreApplication::arguments();
  if (args.size() == 3 && args[1] == QLatin1String("--rss")) return ResidentChild(args[2]);
  const int rows = args.size() > 1 ? args[1].toInt() : 1000000;

  QString appDir;
  QTemporaryDir dir, emptyDir;
  const int at = static_cast<int>(args.indexOf(QStringLiteral("--app-dir")));
  if (at > 0 && at + 1 < args.size()) {
    appDir = QDir(args[at + 1]).absolutePath() + QStringLiteral("/");
  } else {
    appDir = dir.path() + QStringLiteral("/");
  }
  const QString emptyAppDir = emptyDir.path() + QStringLiteral("/");
  for (const QString& folder : {appDir, emptyAppDir}) {
    QDir(folder).mkpath(QStringLiteral("Database"));
    QDir(folder).mkpath(QStringLiteral("Temp"));
  }
  Fill(emptyAppDir, 0);
  long emptyStartUpMs = 0, fullStartUpMs = 0, uncleanStartUpMs = 0;
  const long emptyKiB = ChildResident(emptyAppDir, &emptyStartUpMs);
  qint64 present = 0;
  {
    TDatabase database;
    database.SetDirectory(appDir + QStringLiteral("Database"));
    database.Connect();
    present = database.RowCount();
  }
  if (present != rows) {
    if (present != 0) {
      std::fprintf(stderr, "%s holds %lld rows, not %d\n", qPrintable(appDir),
                   static_cast<long long>(present), rows);
      return 1;
    }
    QElapsedTimer fillTimer;
    fillTimer.start();
    Fill(appDir, rows);
    std::printf("filled %d rows in %.1f s\n", rows, fillTimer.elapsed() / 1000.0);
  }
  std::printf("file: %.2f GB\n", QFileInfo(DatabaseFile(appDir)).size() / 1e9);
  const long fullKiB = ChildResident(appDir, &fullStartUpMs);
  ChildResident(appDir, &uncleanStartUpMs, true);

  auto form = OpenWindow(appDir);
  TBareQuery bareQuery(DatabaseFile(appDir));
  std::size_t count = 0;
  bareQuery.Ms(OrderSql("DateTime, rowid"), &count);  // warm-up, as the window's start-up was
  std::printf("%-28s %10s %10s %7s\n", "operation", "window ms", "bare ms", "ratio");
  const auto report = [&](const char* AName, std::vector<double> AWindow,
                          std::vector<double> ABare) {
    const double w = Median(AWindow), b = Median(ABare);
    std::printf("%-28s %10.1f %10.1f %7.2f\n", AName, w, b, w / b);
  };

  std::vector<double> window, bare;
  for (int i = 0; i < kRepeats; ++i) {
    form->HTTPLogTable.Close();
    window.push_back(TimedMs(*form, [&] { form->HTTPLogTable.Open(); }));
    bare.push_back(bareQuery.Ms(OrderSql("DateTime, rowid"), &count));
  }
  if (count != static_cast<std::size_t>(form->HTTPLogTable.RecordCount())) {
    std::fprintf(stderr, "row counts differ\n");
    return 1;
  }
  report("open the list", window, bare);

  window.clear();
  bare.clear();
  for (int i = 0; i < kRepeats; ++i) {
    window.push_back(TimedMs(*form, [&] { form->RefreshButtonClick(); }));
    bare.push_back(bareQuery.Ms(OrderSql("DateTime, rowid"), &count));
  }
  report("refresh (no new rows)", window, bare);

  for (const char* caption : {"All Images", "HTTP POST"}) {
    window.clear();
    bare.clear();
    QAction* item = form->ShowMeItem(QString::fromLatin1(caption));
    QAction* everything = form->ShowMeItem(QStringLiteral("&Everything"));
    // Each measurement follows the same step (back to every row), so neither the window nor the
    // bare query finds the other's pages already read.
    for (int i = 0; i < kRepeats; ++i) {
      window.push_back(TimedMs(*form, [&] { form->FilterMenuClick(item); }));
      const int shown = form->HTTPLogTable.RecordCount();
      form->FilterMenuClick(everything);
      bare.push_back(
          bareQuery.Ms(OrderSql("DateTime, rowid", caption[0] == 'A' ? "ContentFileExtension IN "
                                                                       "('.gif', '.jpg', '.png')"
                                                                     : "HTTP = 'POST'"),
                       &count));
      const std::size_t filtered = count;
      bareQuery.Ms(OrderSql("DateTime, rowid"), &count);  // the same step for the bare side
      if (filtered != static_cast<std::size_t>(shown) || shown <= 0) {
        std::fprintf(stderr, "row counts differ under %s: %zu, %d\n", caption, filtered, shown);
        return 1;
      }
    }
    report((std::string("show ") + caption).c_str(), window, bare);
  }

  const struct {
    const char* Caption;
    const char* Order;
  } orders[] = {{"Time to Load", "Elapsed DESC, rowid"},
                {"Size", "ContentLength DESC, rowid"},
                {"Request Time", "DateTime, rowid"}};
  for (const auto& o : orders) {
    window.clear();
    bare.clear();
    for (int i = 0; i < kRepeats; ++i) {
      QAction* item = form->OrderByItem(QString::fromLatin1(o.Caption));
      window.push_back(TimedMs(*form, [&] { form->OrderByMenuClick(item); }));
      bare.push_back(bareQuery.Ms(OrderSql(o.Order), &count));
    }
    report((std::string("order by ") + o.Caption).c_str(), window, bare);
  }

  window.clear();
  bare.clear();
  QTableView* grid = form->HTTPTrafficDocumentDBGrid;
  for (int i = 0; i < kRepeats; ++i) {
    grid->scrollToTop();
    grid->setCurrentIndex(form->HTTPLogDataSource->index(0, 0));
    window.push_back(TimedMs(*form, [&] {
      grid->setCurrentIndex(
          form->HTTPLogDataSource->index(form->HTTPLogDataSource->rowCount() - 1, 0));
    }));
    bare.push_back(bareQuery.Ms(OrderSql("DateTime, rowid"), &count));
  }
  report("jump to the last row", window, bare);
  if (form->HTTPLogTable.RowNumber() != rows - 1) std::fprintf(stderr, "not on the last row\n");

  std::printf("resident memory: empty table %.1f MB, %d rows %.1f MB, extra %.1f MB\n",
              emptyKiB / 1024.0, rows, fullKiB / 1024.0, (fullKiB - emptyKiB) / 1024.0);
  std::printf(
      "window start-up (show to usable): empty %ld ms, %d rows %ld ms; after an "
      "unclean close (quick check) %ld ms\n",
      emptyStartUpMs, rows, fullStartUpMs, uncleanStartUpMs);
  form->close();
  return 0;
}
