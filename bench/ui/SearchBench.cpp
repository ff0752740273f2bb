// Usage: vantrel_search_bench [rows] [--app-dir DIR] [--index-step MS] [--har-only] [--fill-only]
//                             [--search-only]
//        (default 1,000,000 rows, index steps of 20 ms)
// Fills HTTPLog with rows shaped like browsing (headers, 30 % text bodies of 2-8 KB, the rest
// pictures and small answers; --fill-only stops there, leaving the file unindexed), builds the
// search index as the writer does, then measures, each beside a reference measured in the same
// run:
//   - searching through the list's handle (row ids in order plus the first screen of cells)
//     against the bare FTS5 query returning the matching row ids;
//   - every order of the list both ways against the same ORDER BY run bare, and against the
//     unordered read of every row id;
//   - HAR export of 100,000 rows: MB/s, and resident memory above the level before it.
// A DIR whose table already holds the rows is used as it is (the index is completed if needed).
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "log/Database.h"
#include "log/HARExport.h"
#include "log/HTTPLogSearch.h"
#include "log/HTTPLogTable.h"

namespace {

constexpr int kRepeats = 5;
// Searches take a millisecond or less on a machine shared with others: more runs steady the
// median.
constexpr int kSearchRepeats = 9;

using bench::Median;
using bench::ResidentKiB;
using bench::TBareQuery;

// Words for text bodies; "zyzzyva" is rare (one body in about 2,000), "content" common.
const char* const kWords[] = {"the",    "content", "window", "request", "style",  "function",
                              "return", "div",     "class",  "span",    "value",  "header",
                              "button", "script",  "var",    "const",   "border", "margin",
                              "color",  "width",   "height", "font",    "data",   "item"};

// A text body of about ASize bytes of words and numbers.
QByteArray Body(std::mt19937& ARandom, int AIndex, int ASize) {
  QByteArray body;
  body.reserve(ASize + 64);
  while (body.size() < ASize) {
    body += kWords[ARandom() % std::size(kWords)];
    body += ' ';
    if (ARandom() % 7 == 0) body += QByteArray::number(static_cast<int>(ARandom() % 100000)) + ';';
  }
  if (AIndex % 2000 == 11) body += " zyzzyva ";
  return body;
}

// The mix of a day of browsing: 30 % text bodies of 2-8 KB (HTML, CSS, JavaScript, JSON), 50 %
// pictures and other binary bodies of 0.5-6.5 KB, 20 % small or empty answers (redirects, 204s,
// beacons). About 4 KB per row on disk with headers and indexes.
void Fill(const QString& AAppDir, int ARows) {
  std::mt19937 random(7);
  const char* hosts[] = {"www.example.com", "cdn.example.net", "api.example.org",
                         "static.example.com", "img.example.io"};
  struct TText {
    const char* Type;
    const char* Extension;
    const char* Path;
  };
  const TText texts[] = {{"text/html; charset=utf-8", ".htm", "/page.html"},
                         {"text/css", ".css", "/style.css"},
                         {"application/javascript", ".js", "/app.js"},
                         {"application/json", ".json", "/data.json"}};
  // Pictures are drawn from a pool of random blocks: their bytes never reach the index.
  std::vector<QByteArray> pictures;
  for (int p = 0; p < 64; ++p) {
    QByteArray picture(500 + static_cast<int>(random() % 6000), Qt::Uninitialized);
    for (char& c : picture) c = static_cast<char>(random());
    pictures.push_back(picture);
  }
  const char* pictureTypes[][2] = {{"image/png", ".png"},
                                   {"image/jpeg", ".jpg"},
                                   {"image/gif", ".gif"},
                                   {"font/woff2", ".woff2"}};
  bench::SeedRows(
      AAppDir, ARows,
      "INSERT INTO HTTPLog (VantrelIP, ClientIP, DateTime, Elapsed, HTTP, RequestHeader, "
      "ResponseHeader, URL, Content, ContentType, ContentFileExtension, StatusCode, "
      "ContentLength) VALUES ('127.0.0.1', '127.0.0.1', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11)",
      [&](sqlite3_stmt* st, int i) {
        const QByteArray stamp = bench::SeedStamp(i);
        const int kind = i % 10;  // 0-2 text, 3-7 binary, 8-9 small
        const bool text = kind < 3;
        const bool small = kind >= 8;
        const QByteArray host = hosts[random() % 5];
        QByteArray type, extension, content, path;
        int status = i % 9 == 0 ? 404 : 200;
        if (text) {
          const TText& t = texts[random() % std::size(texts)];
          type = t.Type;
          extension = t.Extension;
          path = QByteArray(t.Path) + "?q=" + QByteArray::number(random() % 1000);
          content = Body(random, i, 2000 + static_cast<int>(random() % 6000));
        } else if (!small) {
          const auto& p = pictureTypes[random() % std::size(pictureTypes)];
          type = p[0];
          extension = p[1];
          path = QByteArray("/p") + extension;
          content = pictures[random() % pictures.size()];
        } else {
          type = "text/plain";
          extension = ".txt";
          path = "/beacon";
          status = i % 3 == 0 ? 204 : (i % 3 == 1 ? 302 : 200);
          if (status == 200) content = "ok " + QByteArray::number(i);
        }
        const QByteArray url = "http://" + host + "/site/" + QByteArray::number(i) + path;
        const QByteArray request = "Host: " + host +
                                   "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nAccept: "
                                   "*/*\r\nCookie: session=" +
                                   QByteArray::number(static_cast<uint>(random()), 16) + "\r\n";
        const QByteArray response = "HTTP/1.1 " + QByteArray::number(status) +
                                    " OK\r\nContent-Type: " + type +
                                    "\r\nCache-Control: max-age=3600\r\nServer: bench\r\n";
        const auto bindText = [st](int AIndex, const QByteArray& AText) {
          sqlite3_bind_text(st, AIndex, AText.constData(), static_cast<int>(AText.size()),
                            SQLITE_TRANSIENT);
        };
        bindText(1, stamp);
        sqlite3_bind_int64(st, 2, random() % 5000);
        sqlite3_bind_text(st, 3, i % 5 == 0 ? "POST" : "GET", -1, SQLITE_STATIC);
        bindText(4, request);
        bindText(5, response);
        bindText(6, url);
        if (content.isEmpty()) {
          sqlite3_bind_null(st, 7);
        } else {
          sqlite3_bind_blob(st, 7, content.constData(), static_cast<int>(content.size()),
                            SQLITE_TRANSIENT);
        }
        bindText(8, type);
        bindText(9, extension);
        sqlite3_bind_int(st, 10, status);
        sqlite3_bind_int64(st, 11, content.size());
      });
}

// The list's work after a change of view: the row ids, then the cells of the first screen.
template <typename F>
double ListMs(THTTPLogTable& ATable, F AChange, int ACells = 40) {
  QElapsedTimer timer;
  timer.start();
  AChange();
  for (int row = 0; row < std::min(ACells, ATable.RecordCount()); ++row) {
    ATable.FieldValue(row, THTTPLogColumn::URL);
  }
  return timer.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const int rows = args.size() > 1 && !args[1].startsWith('-') ? args[1].toInt() : 1000000;
  QTemporaryDir dir;
  QString appDir = dir.path() + QStringLiteral("/");
  // Steps of the index build: 20 ms as the writer takes them; larger ones build a big file sooner.
  const int stepAt = static_cast<int>(args.indexOf(QStringLiteral("--index-step")));
  const int stepMs = stepAt > 0 && stepAt + 1 < args.size() ? args[stepAt + 1].toInt() : 20;
  const int at = static_cast<int>(args.indexOf(QStringLiteral("--app-dir")));
  if (at > 0 && at + 1 < args.size()) appDir = QDir(args[at + 1]).absolutePath() + "/";
  QDir(appDir).mkpath(QStringLiteral("Database"));

  TDatabase database;
  database.SetDirectory(appDir + QStringLiteral("Database"));
  database.Connect();
  if (database.RowCount() != rows) {
    if (database.RowCount() != 0) {
      std::fprintf(stderr, "%s holds other rows\n", qPrintable(appDir));
      return 1;
    }
    database.Disconnect();
    QElapsedTimer timer;
    timer.start();
    Fill(appDir, rows);
    std::printf("filled %d rows in %.1f s\n", rows, timer.elapsed() / 1000.0);
    std::fflush(stdout);
    database.Connect();
  }
  if (args.contains(QStringLiteral("--fill-only"))) {
    std::printf("file: %.2f GB (not indexed)\n", QFileInfo(database.FileName()).size() / 1e9);
    return 0;
  }
  const QString file = database.FileName();
  {
    QElapsedTimer timer;
    timer.start();
    THTTPLogIndexer indexer(QFile::encodeName(file).toStdString());
    int steps = 0;
    while (indexer.Step(std::chrono::milliseconds(stepMs))) ++steps;
    std::printf("indexed in %.1f s (%d steps of at most %d ms each)\n", timer.elapsed() / 1000.0,
                steps, stepMs);
    std::fflush(stdout);
  }
  std::printf("file: %.2f GB (with the index)\n", QFileInfo(file).size() / 1e9);

  THTTPLogTable table(database);
  table.Open();
  TBareQuery bare(file);
  std::size_t count = 0;
  const auto report = [](const std::string& AName, const std::vector<double>& AList,
                         const std::vector<double>& ABare, std::size_t ARows) {
    const double l = Median(AList), b = Median(ABare);
    std::printf("%-34s %10.1f %10.1f %7.2f %9zu\n", AName.c_str(), l, b, l / b, ARows);
  };

  const bool harOnly = args.contains(QStringLiteral("--har-only"));
  const bool searchOnly = args.contains(QStringLiteral("--search-only"));
  // Rare (a word in one text body in 2,000; a cookie value in about 15 rows in a million), a URL,
  // a number in a few hundred bodies, a word in every row (a response header), and no match.
  std::vector<const char*> queries = {"zyzzyva", "session=abcd", "example.net/site/12345",
                                      "77777;",  "content",      "no such text"};
  if (harOnly) queries.clear();
  // What the list shows after the last key press, each way (the list's first screen: its row ids
  // in the view's order and the cells of the first 40 rows):
  //   new: reading in two goes, as the window does (first screen now, the rest afterwards);
  //   old: one read of every matching row id before the first screen;
  //   bare first screen: the SQL giving those 40 rows with the same cells in the same order;
  //   bare FTS5 40: the first 40 matching row ids from the index alone (row id order, no cells);
  //   and the strict one: the first read's row ids alone (new, no cells) against the index alone
  //   giving as many ids in the same order (ORDER BY rowid LIMIT the first screen's rows).
  // Then the whole view (every matching row id, so the count) read in two goes, against the
  // bare FTS5 query returning every matching row id.
  std::string cells;
  for (const THTTPLogColumn column :
       {THTTPLogColumn::DateTime, THTTPLogColumn::Elapsed, THTTPLogColumn::ContentLength,
        THTTPLogColumn::HTTP, THTTPLogColumn::StatusCode, THTTPLogColumn::URL,
        THTTPLogColumn::DecodedLength, THTTPLogColumn::Outcome}) {
    cells += std::string(", ") + HTTPLogColumnInfo(column).Name;
  }
  const std::string firstScreenSql = "SELECT rowid" + cells +
                                     " FROM HTTPLog WHERE rowid IN (SELECT rowid FROM "
                                     "HTTPLogSearch WHERE HTTPLogSearch MATCH ?) ORDER BY "
                                     "DateTime, rowid LIMIT 40";
  const std::string fts40Sql =
      "SELECT rowid FROM HTTPLogSearch WHERE HTTPLogSearch MATCH ? LIMIT 40";
  // The strict reference: the index alone giving the ids the list's first read gives, as many
  // and in the same order (the view's order here is the row id order).
  THTTPLogTwoGoes twoGoes;
  twoGoes.On = true;
  const std::string ftsScreenSql =
      "SELECT rowid FROM HTTPLogSearch WHERE HTTPLogSearch MATCH ? ORDER BY rowid LIMIT " +
      std::to_string(twoGoes.FirstScreen);
  const std::string ftsAllSql = "SELECT rowid FROM HTTPLogSearch WHERE HTTPLogSearch MATCH ?";
  std::printf("the list's DateTime order %s the row id order\n",
              table.OrderFollowsRowIds() ? "is known to be" : "is not known to be");
  for (const char* query : queries) {
    std::vector<double> fresh, freshIds, whole, old, bareFirst, bare40, bareScreen, bareAll;
    std::size_t freshRows = 0, oldRows = 0, screenRows = 0, firstRows = 0, bareScreenRows = 0;
    std::vector<int64_t> screenIds;
    const std::string match = httplog_search::MatchText(query);
    for (int i = 0; i < kSearchRepeats; ++i) {
      bare.Ms(ftsScreenSql, &bareScreenRows, match.c_str());
      table.SetTwoGoes(twoGoes);
      QElapsedTimer timer;
      timer.start();
      fresh.push_back(ListMs(table, [&] { table.SetSearch(QString::fromLatin1(query)); }));
      screenRows = static_cast<std::size_t>(table.RecordCount());
      table.FinishRows();
      whole.push_back(timer.nsecsElapsed() / 1e6);
      freshRows = static_cast<std::size_t>(table.RecordCount());
      table.SetSearch(QString());
      // The first read alone (row ids, no cells), after the same steps as the one with cells,
      // beside the strict reference: the two side by side, taking turns at going first, so that
      // neither always follows the read of the whole view (it leaves the processor's caches
      // colder). The reference ran once untimed before the list's first screen, so its
      // connection's cache holds the index pages it reads, as the list's search connection
      // holds those of its first screen.
      const auto strict = [&] {
        bareScreen.push_back(bare.Ms(ftsScreenSql, &bareScreenRows, match.c_str()));
      };
      if (i % 2 == 1) strict();
      freshIds.push_back(ListMs(
          table, [&] { table.SetSearch(QString::fromLatin1(query)); }, 0));
      screenIds = table.RowIds();
      table.SetSearch(QString());
      if (i % 2 == 0) strict();
      table.SetTwoGoes({});
      old.push_back(ListMs(table, [&] { table.SetSearch(QString::fromLatin1(query)); }));
      oldRows = static_cast<std::size_t>(table.RecordCount());
      table.SetSearch(QString());
      bareFirst.push_back(bare.RowsMs(firstScreenSql, &firstRows, match.c_str()));
      bare40.push_back(bare.Ms(fts40Sql, &count, match.c_str()));
      bareAll.push_back(bare.Ms(ftsAllSql, &count, match.c_str()));
    }
    if (count != freshRows || count != oldRows) {
      std::fprintf(stderr, "search counts differ for %s: bare %zu, two goes %zu, one read %zu\n",
                   query, count, freshRows, oldRows);
    }
    const std::string name = std::string("search \"") + query + "\"";
    std::printf("%s: %zu matches (first read gave %zu rows, bare first screen %zu)\n", name.c_str(),
                count, screenRows, firstRows);
    if (bareScreenRows != screenIds.size()) {
      std::fprintf(stderr, "first read of %s gave %zu ids, the strict reference %zu\n", query,
                   screenIds.size(), bareScreenRows);
    }
    std::printf(
        "  first read (ids only): new %.2f ms; bare FTS5 giving the same %zu ids in the same "
        "order %.2f ms (new/bare %.2f)\n",
        Median(freshIds), bareScreenRows, Median(bareScreen),
        Median(freshIds) / Median(bareScreen));
    const double f = Median(fresh);
    std::printf(
        "  first screen: new %.2f ms, old %.2f ms (new/old %.2f); bare first screen %.2f ms "
        "(new/bare %.2f); bare FTS5 40 %.2f ms (new/bare %.2f)\n",
        f, Median(old), f / Median(old), Median(bareFirst), f / Median(bareFirst), Median(bare40),
        f / Median(bare40));
    std::printf("  whole view (count): new %.1f ms, bare FTS5 every id %.1f ms (new/bare %.2f)\n",
                Median(whole), Median(bareAll), Median(whole) / Median(bareAll));
    std::fflush(stdout);
  }
  if (searchOnly) return 0;
  std::printf("%-34s %10s %10s %7s %9s\n", "operation", "list ms", "bare ms", "ratio", "rows");

  const struct {
    THTTPLogColumn Column;
    const char* Name;
  } columns[] = {
      {THTTPLogColumn::DateTime, "DateTime"},           {THTTPLogColumn::Elapsed, "Elapsed"},
      {THTTPLogColumn::ContentLength, "ContentLength"}, {THTTPLogColumn::HTTP, "HTTP"},
      {THTTPLogColumn::StatusCode, "StatusCode"},       {THTTPLogColumn::URL, "URL"}};
  std::vector<double> unordered;
  for (int i = 0; i < kRepeats; ++i)
    unordered.push_back(bare.Ms("SELECT rowid FROM HTTPLog", &count));
  const double unorderedMs = Median(unordered);
  std::printf("unordered read of every row id: %.1f ms\n", unorderedMs);
  for (const auto& c : columns) {
    if (harOnly) break;
    for (const bool descending : {false, true}) {
      std::vector<double> list, reference;
      const THTTPLogOrder order{c.Column, descending};
      const std::string sql = HTTPLogViewQuery(THTTPLogView{{}, {}, {}, order}).Sql;
      for (int i = 0; i < kRepeats; ++i) {
        list.push_back(ListMs(table, [&] { table.SetOrder(order); }));
        table.SetOrder({THTTPLogColumn::DateTime, false});
        reference.push_back(bare.Ms(sql, &count));
      }
      const std::string name = std::string("order ") + c.Name + (descending ? " desc" : " asc");
      report(name, list, reference, count);
      std::printf("%-34s %10s %10s %7.2f  (against the unordered read)\n", "", "", "",
                  Median(list) / unorderedMs);
    }
  }

  // HAR export of 100,000 rows (or every row when there are fewer).
  table.SetOrder({THTTPLogColumn::DateTime, false});
  std::vector<int64_t> ids(
      table.RowIds().begin(),
      table.RowIds().begin() + std::min<std::size_t>(100000, table.RowIds().size()));
  const QString har = appDir + QStringLiteral("bench.har");
  const long before = ResidentKiB();
  std::atomic<long> peak{before};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done.load()) {
      peak.store(std::max(peak.load(), ResidentKiB()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  QElapsedTimer timer;
  timer.start();
  ExportHARFile(file, ids, har);
  const double seconds = timer.nsecsElapsed() / 1e9;
  done.store(true);
  sampler.join();
  const double megabytes = QFileInfo(har).size() / 1e6;
  std::printf(
      "HAR export of %zu rows: %.1f MB in %.2f s = %.1f MB/s; resident memory %.1f MiB "
      "above the level before it\n",
      ids.size(), megabytes, seconds, megabytes / seconds, (peak.load() - before) / 1024.0);
  QFile::remove(har);
  return 0;
}
