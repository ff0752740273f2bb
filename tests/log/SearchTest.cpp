// Search, the new filters, host rules and every order of the list, over a small real table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <numeric>
#include <set>

#include "LogTestSupport.h"
#include "log/HTTPLogSearch.h"
#include "log/HTTPLogView.h"

namespace {

// A store without the writer thread, so the test decides when the index catches up.
struct TSearchStore {
  QTemporaryDir Dir;
  TDatabase Database;
  THTTPLogTable Browse{Database};
  TWriteHTTPLogTable WriteTable{Database};

  TSearchStore() {
    Database.SetDirectory(Dir.path() + QStringLiteral("/Database"));
    Database.Connect();
    WriteTable.Open();
    Browse.Open();
  }
  void CatchUp() {
    THTTPLogIndexer(QFile::encodeName(Database.FileName()).toStdString()).CatchUp();
  }
  // A document as recorded: the writer's own conversion (gzip inflated) and insert.
  void Record(TTrafficDocument ADocument) {
    THTTPLogRow row;
    std::vector<QString> notes;
    if (!ADocument.DateTime.isValid()) ADocument.DateTime = kSeedTime;
    HTTPLogRowOf(ADocument, kDefaultMaxContent, row, notes);
    WriteTable.Insert(row);
  }
  std::set<int64_t> Matches(const QString& AText) {
    Browse.SetSearch(AText);
    const auto& ids = Browse.RowIds();
    return std::set<int64_t>(ids.begin(), ids.end());
  }
};

TTrafficDocument Document(const char* AMethod, const char* AURL, const char* AContentType,
                          const QByteArray& AContent, int AStatus = 200) {
  TTrafficDocument document;
  document.HTTP = AMethod;
  document.URL = AURL;
  document.ContentType = AContentType;
  document.Content = AContent;
  document.StatusCode = AStatus;
  document.RequestHeader = QByteArray("Host: x\r\nUser-Agent: test\r\n");
  document.ResponseHeader = "HTTP/1.1 " + QByteArray::number(AStatus) +
                            " X\r\nContent-Type: " + QByteArray(AContentType) + "\r\n";
  return document;
}

// Rows 1..6 of the fixture; row 7 is recorded after the index caught up.
void Seed(TSearchStore& AStore) {
  TTrafficDocument page =
      Document("GET", "http://shop.example/Catalog?item=Blue%20Shoe", "text/html; charset=utf-8",
               MakeGzip("<h1>Welcome to the Summer Sale</h1>"));
  page.ContentEncoding = "gzip";
  AStore.Record(page);  // 1
  TTrafficDocument login = Document("POST", "http://api.example/login", "application/json",
                                    R"({"status":"ok","session":"Zebra42"})");
  login.RequestHeader += "Authorization: Bearer secret-Token\r\n";
  login.PostParameters = "user=alice&token=XyZ987";
  AStore.Record(login);  // 2
  static const char kPicture[] = "\x89PNG\r\n\x1a\nZebra42 inside a picture";
  AStore.Record(Document("GET", "http://cdn.example/logo.png", "image/png",
                         QByteArray(kPicture, sizeof kPicture - 1)));  // 3
  AStore.Record(Document("GET", "http://cdn.example/app.js", "application/javascript",
                         "function zebraCrossing() { return 'Gr\xc3\xbc\xc3\x9f'; }", 404));  // 4
  TTrafficDocument tunnel = Document("CONNECT", "tunnel.example:443", "", QByteArray());
  tunnel.StoreContent = false;
  AStore.Record(tunnel);                                                                    // 5
  AStore.Record(Document("PUT", "http://api.example/upload", "text/plain", "stored", -1));  // 6
}

TEST(Search, QueriesFindTheRowsHoldingTheText) {
  TSearchStore store;
  Seed(store);
  store.CatchUp();
  const struct {
    const char* Query;
    std::set<int64_t> Rows;
  } cases[] = {
      {"", {1, 2, 3, 4, 5, 6}},
      {"summer sale", {1}},          // a gzip body, inflated when recorded; words and the blank
      {"SUMMER", {1}},               // any letter case
      {"elcom", {1}},                // inside a word
      {"blue%20", {1}},              // the URL, a '%' taken literally
      {"zebra", {2, 4}},             // JSON and JavaScript bodies; the picture is not indexed
      {"secret-token", {2}},         // a request header
      {"xyz98", {2}},                // POST data
      {"content-type: image", {3}},  // a response header
      {"grüß", {4}},                 // UTF-8 text
      {"tunnel.ex", {5}},
      {"a\"b", {}},  // a quote in the text is text
      {"nothing like it", {}},
      // Under three characters: the URL only ("sh" and "ca" of shop.example/Catalog).
      {"sh", {1}},
      {"CA", {1}},
      {"ap", {2, 4, 6}},
      {"Su", {}},  // "Summer" is in a body, not a URL
      {"%", {1}},
      {"_", {}},  // not a wildcard
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store.Matches(QString::fromUtf8(c.Query)), c.Rows) << c.Query;
  }
}

TEST(Search, RowsNotYetIndexedAreFoundByTheirURLAndLaterByTheirText) {
  TSearchStore store;
  Seed(store);
  store.CatchUp();
  store.Record(Document("GET", "http://late.example/zebra-news", "text/html", "Penguin"));  // 7
  EXPECT_EQ(store.Browse.SearchProgress().Missing(), 1);
  EXPECT_EQ(store.Matches("zebra"), (std::set<int64_t>{2, 4, 7}));
  EXPECT_EQ(store.Matches("penguin"), std::set<int64_t>{});
  store.CatchUp();
  EXPECT_TRUE(store.Browse.SearchProgress().Complete());
  EXPECT_EQ(store.Matches("penguin"), std::set<int64_t>{7});
  EXPECT_EQ(store.Matches("zebra"), (std::set<int64_t>{2, 4, 7}));  // once, not twice
  EXPECT_EQ(store.Browse.RecordCount(), 3);
}

// Processes events (at most 5 s) until the handle has read the rest of its rows.
bool WaitForRest(THTTPLogTable& ATable) {
  QElapsedTimer timer;
  timer.start();
  while (!ATable.RowsComplete() && timer.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return ATable.RowsComplete();
}

// A large file not indexed yet: its many rows are matched by URL through the URL's index, in
// one read or two, and in the view's order.
TEST(Search, ManyRowsNotYetIndexedAreMatchedByTheirURL) {
  TSearchStore store;
  constexpr int kRows = 1500;
  std::vector<int64_t> expected;
  for (int i = 1; i <= kRows; ++i) {
    const bool needle = i % 100 == 0 || i == 7;
    const QByteArray url = "http://u.example/" + QByteArray::number(i) + (needle ? "/NeedLe" : "");
    AddRow(store.WriteTable, {{"DateTime", kSeedTime.addSecs(kRows - i)},
                              {"URL", url},
                              {"ContentType", QByteArray("text/plain")},
                              {"Content", QByteArray("needle in the body")}});
    if (needle) expected.insert(expected.begin(), i);  // the newer, the earlier
  }
  store.Browse.Reload();
  ASSERT_EQ(store.Browse.SearchProgress().Missing(), kRows);
  THTTPLogTwoGoes twoGoes;
  twoGoes.On = true;
  twoGoes.ManyMatches = 4;
  twoGoes.FirstScreen = 3;
  for (const bool twoReads : {false, true}) {
    store.Browse.SetTwoGoes(twoReads ? twoGoes : THTTPLogTwoGoes());
    store.Browse.SetSearch(QStringLiteral("needle"));
    ASSERT_TRUE(WaitForRest(store.Browse));
    EXPECT_EQ(store.Browse.RowIds(), expected) << twoReads;
    store.Browse.SetSearch(QString());
  }
  store.CatchUp();
  store.Browse.SetSearch(QStringLiteral("needle"));
  store.Browse.FinishRows();
  EXPECT_EQ(store.Browse.RecordCount(), kRows);  // now by the body too
}

TEST(Search, CombinesWithFilterHostRuleAndOrder) {
  TSearchStore store;
  Seed(store);
  store.CatchUp();
  store.Browse.SetFilter(QStringLiteral("HTTP = 'POST'"));
  EXPECT_EQ(store.Matches("zebra"), std::set<int64_t>{2});
  store.Browse.SetFilter(QStringLiteral("StatusCode >= 400 or StatusCode <= 0"));
  EXPECT_EQ(store.Matches("zebra"), std::set<int64_t>{4});
  store.Browse.SetFilter(QString());
  store.Browse.SetHostRule({"cdn.example", true});
  EXPECT_EQ(store.Matches("zebra"), std::set<int64_t>{4});
  store.Browse.SetHostRule({"cdn.example", false});
  EXPECT_EQ(store.Matches("zebra"), std::set<int64_t>{2});
  store.Browse.SetHostRule({});
  store.Browse.SetOrder({THTTPLogColumn::StatusCode, true});
  store.Matches("zebra");
  EXPECT_EQ(store.Browse.RowIds(), (std::vector<int64_t>{4, 2}));
  store.Browse.SetOrder({THTTPLogColumn::StatusCode, false});
  EXPECT_EQ(store.Browse.RowIds(), (std::vector<int64_t>{2, 4}));
  // Rows recorded meanwhile join the search's view when they match.
  store.Record(Document("GET", "http://late.example/zebra", "text/html", ""));
  EXPECT_EQ(store.Browse.AppendNewRows(), 1);
  // Rows indexed before they are read join by their text; those that do not match stay out.
  store.Record(Document("GET", "http://late.example/b", "text/html", "a Zebra here"));
  store.Record(Document("GET", "http://late.example/c", "text/html", "nothing"));
  store.CatchUp();
  EXPECT_EQ(store.Browse.AppendNewRows(), 1);
  EXPECT_EQ(store.Browse.RowIds().back(), 8);
}

// A row appended under a search before the index reached it was matched by its URL alone, and
// the index catching up later does not bring it back; Refresh runs the search again and finds it
// by its text, with the current row kept.
TEST(Search, RefreshFindsRowsAppendedBeforeTheIndexReachedThem) {
  TSearchStore store;
  Seed(store);
  store.CatchUp();
  EXPECT_EQ(store.Matches("zebra"), (std::set<int64_t>{2, 4}));
  store.Browse.MoveTo(1);
  const int64_t current = store.Browse.RowId(1);
  store.Record(Document("GET", "http://late.example/a", "text/html", "a zebra inside"));  // 7
  EXPECT_EQ(store.Browse.AppendNewRows(), 0);  // not indexed yet: its URL does not match
  store.CatchUp();
  EXPECT_EQ(store.Browse.AppendNewRows(), 0);  // read already
  store.Browse.Refresh();
  store.Browse.FinishRows();
  const auto& ids = store.Browse.RowIds();
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()), (std::set<int64_t>{2, 4, 7}));
  ASSERT_GE(store.Browse.RowNumber(), 0);
  EXPECT_EQ(store.Browse.RowId(store.Browse.RowNumber()), current);
}

// Clearing a search gives back the rows of the view it narrowed, the rows written meanwhile
// appended as they would have been; a view changed meanwhile is read anew.
TEST(Search, ClearingASearchGivesBackTheViewWithTheRowsWrittenSince) {
  TSearchStore store;
  Seed(store);
  store.CatchUp();
  store.Browse.SetOrder({THTTPLogColumn::StatusCode, true});
  std::vector<int64_t> rows = store.Browse.RowIds();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(store.Matches("zebra"), (std::set<int64_t>{2, 4}));
  store.Record(Document("GET", "http://late.example/", "text/html", "late", 500));  // 7
  store.Browse.SetSearch(QString());
  rows.push_back(7);
  EXPECT_EQ(store.Browse.RowIds(), rows);
  EXPECT_EQ(store.Browse.RowNumber(), 0);

  store.Browse.SetSearch(QStringLiteral("zebra"));
  store.Browse.SetFilter(QStringLiteral("HTTP = 'POST'"));
  store.Browse.SetSearch(QString());
  EXPECT_EQ(store.Browse.RowIds(), std::vector<int64_t>{2});
}

// A handful of matches among many rows is looked up and sorted, a large share is picked from a
// walk of the order: both give the view's rows in the view's order, filter applied.
TEST(Search, FewAndManyMatchesKeepTheOrderAndTheFilter) {
  TSearchStore store;
  constexpr int kRows = 80;  // three matches are few (under one in 25 rows), all are many
  for (int i = 1; i <= kRows; ++i) {
    TTrafficDocument document =
        Document(i % 2 == 0 ? "POST" : "GET", "http://n.example/", "text/plain",
                 "common words" + QByteArray(i == 7 || i == 30 || i == 31 ? " rare" : ""));
    document.DateTime = kSeedTime.addSecs(kRows - i);  // the newer the row, the earlier
    store.Record(document);
  }
  store.CatchUp();
  std::vector<int64_t> all, posts;
  for (int64_t id = kRows; id >= 1; --id) {
    all.push_back(id);
    if (id % 2 == 0) posts.push_back(id);
  }
  const struct {
    const char* Search;
    const char* Filter;
    bool Descending;
    std::vector<int64_t> Rows;
  } cases[] = {
      {"rare", "", false, {31, 30, 7}},
      {"rare", "", true, {7, 30, 31}},
      {"rare", "HTTP = 'POST'", false, {30}},
      {"common", "", false, all},
      {"common", "HTTP = 'POST'", false, posts},
      {"common", "", true, std::vector<int64_t>(all.rbegin(), all.rend())},
  };
  for (const auto& c : cases) {
    store.Browse.SetFilter(QString::fromLatin1(c.Filter));
    store.Browse.SetOrder({THTTPLogColumn::DateTime, c.Descending});
    store.Browse.SetSearch(QString::fromLatin1(c.Search));
    EXPECT_EQ(store.Browse.RowIds(), c.Rows) << c.Search << " " << c.Filter << " " << c.Descending;
  }
}

// Reading in two goes: the first screen at once, the rest as one append. Whatever the order,
// filter, host rule and search, the rows shown first are the first rows of the view and, once the
// rest has arrived, the rows are those of one complete read. Both with times out of step with the
// row ids and with times in step (the DateTime order is then the row id order, and a search reads
// its first rows straight from the index), until a row recorded out of step ends that.
TEST(Search, TwoGoesGiveTheRowsOfOneRead) {
  constexpr int kRows = 60;
  THTTPLogTwoGoes twoGoes;
  twoGoes.On = true;
  twoGoes.ManyMatches = 4;
  twoGoes.FirstScreen = 3;
  twoGoes.FirstScreenMs = 10000;
  const struct {
    const char* Search;
    const char* Filter;
    THTTPLogOrder Order;
    THTTPLogHostRule HostRule;
  } cases[] = {
      {"common", "", {THTTPLogColumn::DateTime, false}, {}},
      {"common", "", {THTTPLogColumn::DateTime, true}, {}},
      {"middling", "", {THTTPLogColumn::DateTime, false}, {}},  // bodies below 51, URLs above
      {"middling", "", {THTTPLogColumn::DateTime, true}, {}},
      {"common", "HTTP = 'POST'", {THTTPLogColumn::DateTime, true}, {}},
      {"middling", "StatusCode >= 400 or StatusCode <= 0", {THTTPLogColumn::DateTime, false}, {}},
      {"common", "", {THTTPLogColumn::DateTime, false}, {"odd.example", true}},
      {"middling", "", {THTTPLogColumn::DateTime, true}, {"odd.example", false}},
      {"middling", "HTTP = 'POST'", {THTTPLogColumn::Elapsed, true}, {}},
      {"common", "StatusCode >= 400 or StatusCode <= 0", {THTTPLogColumn::URL, false}, {}},
      {"MIDDLING", "", {THTTPLogColumn::StatusCode, true}, {}},
      {"rare", "", {THTTPLogColumn::DateTime, false}, {}},  // few: one read
      {"nowhere", "", {THTTPLogColumn::DateTime, false}, {}},
  };
  const auto check = [&](TSearchStore& AStore, const std::string& AFixture) {
    THTTPLogTable& browse = AStore.Browse;
    for (const auto& c : cases) {
      const std::string name = AFixture + ": " + c.Search + " / " + c.Filter + " / " +
                               HTTPLogColumnName(c.Order.Column).toStdString() +
                               (c.Order.Descending ? " desc / " : " / ") +
                               c.HostRule.Host.toStdString();
      browse.SetTwoGoes({});
      browse.SetFilter(QString::fromLatin1(c.Filter));
      browse.SetHostRule(c.HostRule);
      browse.SetOrder(c.Order);
      browse.SetSearch(QString::fromLatin1(c.Search));
      const std::vector<int64_t> whole = browse.RowIds();
      ASSERT_TRUE(browse.RowsComplete()) << name;
      browse.SetSearch(QString());

      browse.SetTwoGoes(twoGoes);
      std::vector<int64_t> appended;
      const auto connection =
          QObject::connect(&browse, &THTTPLogTable::BeforeAppend, [&](int AFirst, int ALast) {
            EXPECT_EQ(AFirst, browse.RecordCount()) << name;
            appended.push_back(ALast - AFirst + 1);
          });
      browse.SetSearch(QString::fromLatin1(c.Search));
      const std::vector<int64_t> first = browse.RowIds();
      if (!browse.RowsComplete()) {
        EXPECT_EQ(first.size(), 3u) << name;
        EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin())) << name;
      }
      EXPECT_TRUE(WaitForRest(browse)) << name;
      QObject::disconnect(connection);
      EXPECT_EQ(browse.RowIds(), whole) << name;
      EXPECT_LE(appended.size(), 1u) << name;
      EXPECT_TRUE(browse.RowsError().isEmpty()) << name;
      browse.SetSearch(QString());
    }
    browse.SetFilter(QString());
    browse.SetHostRule({});
    browse.SetOrder({THTTPLogColumn::DateTime, false});
  };
  for (const bool inStep : {false, true}) {
    TSearchStore store;
    for (int i = 1; i <= kRows; ++i) {
      QByteArray body = "common words";
      if (i % 3 == 0) body += " middling";
      if (i == 11 || i == 40) body += " rare";
      const QByteArray url = "http://" + QByteArray(i % 5 == 0 ? "odd" : "n") + ".example/" +
                             QByteArray(i % 4 == 0 ? "middling/" : "") + QByteArray::number(i);
      TTrafficDocument document = Document(i % 2 == 0 ? "POST" : "GET", url.constData(),
                                           "text/plain", body, i % 7 == 0 ? 404 : 200);
      // Out of step, no order is the order of the rows' ids; in step, equal times included.
      document.DateTime = kSeedTime.addSecs(inStep ? i / 2 : (i * 37) % kRows);
      document.Elapsed = (i * 13) % 17;
      store.Record(document);
      if (i == 50) store.CatchUp();  // rows 51..60 are matched by their URL only
    }
    store.Browse.Reload();
    EXPECT_EQ(store.Browse.OrderFollowsRowIds(), inStep);
    check(store, inStep ? "in step" : "out of step");
    if (!inStep) continue;
    // A row timed before the last one: the DateTime order no longer follows the row ids.
    TTrafficDocument late = Document("GET", "http://n.example/late", "text/plain", "common rare");
    late.DateTime = kSeedTime;
    store.Record(late);
    store.Browse.AppendNewRows();
    EXPECT_FALSE(store.Browse.OrderFollowsRowIds());
    check(store, "one row out of step");
  }
}

// While the rest is read: rows written meanwhile follow it, a new view drops it, and FinishRows
// reads it at once.
TEST(Search, TheRestOfTwoGoesYieldsToNewRowsAndNewViews) {
  TSearchStore store;
  for (int i = 1; i <= 20; ++i) {
    store.Record(Document("GET", "http://t.example/", "text/plain", "common"));
  }
  store.CatchUp();
  THTTPLogTwoGoes twoGoes;
  twoGoes.On = true;
  twoGoes.ManyMatches = 2;
  twoGoes.FirstScreen = 5;
  twoGoes.FirstScreenMs = 10000;
  store.Browse.SetTwoGoes(twoGoes);
  int completed = 0;
  QObject::connect(&store.Browse, &THTTPLogTable::RowsCompleted, [&] { ++completed; });

  store.Browse.SetSearch(QStringLiteral("common"));
  ASSERT_FALSE(store.Browse.RowsComplete());
  EXPECT_EQ(store.Browse.RecordCount(), 5);
  store.Record(Document("GET", "http://t.example/common", "text/plain", ""));  // 21, by URL
  store.Record(Document("GET", "http://t.example/other", "text/plain", ""));   // 22, "other"
  EXPECT_EQ(store.Browse.AppendNewRows(), 0);                                  // waits for the rest
  ASSERT_TRUE(WaitForRest(store.Browse));
  std::vector<int64_t> all(21);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(store.Browse.RowIds(), all);
  EXPECT_EQ(completed, 1);

  // A new search while the rest of the last one is read: only the new one's rows arrive.
  store.Browse.SetSearch(QStringLiteral("common"));
  ASSERT_FALSE(store.Browse.RowsComplete());
  store.Browse.SetSearch(QStringLiteral("other"));
  EXPECT_TRUE(store.Browse.RowsComplete());
  QCoreApplication::processEvents();
  EXPECT_EQ(store.Browse.RowIds(), std::vector<int64_t>{22});
  EXPECT_EQ(completed, 1);

  store.Browse.SetSearch(QStringLiteral("common"));
  store.Browse.FinishRows();
  EXPECT_TRUE(store.Browse.RowsComplete());
  EXPECT_EQ(store.Browse.RowIds(), all);
  EXPECT_EQ(completed, 2);
}

TEST(Search, EmptyingTheTableEmptiesTheIndex) {
  TSearchStore store;
  Seed(store);
  store.CatchUp();
  store.Browse.Close();
  store.WriteTable.Close();
  store.Database.Empty();
  store.WriteTable.Open();
  store.Browse.Open();
  EXPECT_EQ(store.Browse.SearchProgress().IndexedTo, 0);
  store.Record(Document("GET", "http://new.example/", "text/html", "fresh text"));
  store.CatchUp();
  EXPECT_EQ(store.Matches("zebra"), std::set<int64_t>{});
  EXPECT_EQ(store.Matches("fresh text"), std::set<int64_t>{1});
}

TEST(Search, TheWriterIndexesWhenItsQueueIsEmpty) {
  TTempStore store;
  TTrafficDocument document = Document("GET", "http://w.example/", "text/css", ".quokka{}");
  document.DateTime = kSeedTime;
  ASSERT_TRUE(store.Writer.Hand(std::move(document)));
  ASSERT_TRUE(store.Drain());
  store.Browse.Refresh();
  bool found = false;
  for (int i = 0; i < 200 && !found; ++i) {
    store.Browse.SetSearch(QStringLiteral("quokka"));
    found = store.Browse.RecordCount() == 1 && store.Browse.SearchProgress().Complete();
    if (!found) QThread::msleep(50);
  }
  EXPECT_TRUE(found);
}

TEST(Filters, NewKindsShowTheirRows) {
  TSearchStore store;
  Seed(store);
  const struct {
    const char* Filter;
    std::set<int64_t> Rows;
  } cases[] = {
      {"StatusCode >= 400 or StatusCode <= 0", {4, 6}},
      {"HTTP <> 'GET' and HTTP <> 'POST'", {5, 6}},
      {"HTTP = 'CONNECT'", {5}},
  };
  for (const auto& c : cases) {
    store.Browse.SetFilter(QString::fromLatin1(c.Filter));
    const auto& ids = store.Browse.RowIds();
    EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()), c.Rows) << c.Filter;
  }
}

TEST(Filters, HostRuleMatchesEveryFormOfTheHostAndNoOther) {
  TSearchStore store;
  const char* urls[] = {
      "http://a.example/",                      // 1
      "http://a.example:81/x",                  // 2
      "https://a.example?x=1",                  // 3
      "a.example:443",                          // 4 (a tunnel)
      "http://a.example.evil/",                 // 5
      "http://xa.example/",                     // 6
      "http://b.example/?u=http://a.example/",  // 7
      "http://a*example/",                      // 8: a '*' is no wildcard
  };
  for (const char* url : urls) AddRow(store.WriteTable, {{"URL", QByteArray(url)}});
  store.Browse.Reload();
  const auto rows = [&] {
    const auto& ids = store.Browse.RowIds();
    return std::set<int64_t>(ids.begin(), ids.end());
  };
  store.Browse.SetHostRule({"a.example", true});
  EXPECT_EQ(rows(), (std::set<int64_t>{1, 2, 3, 4}));
  store.Browse.SetHostRule({"a.example", false});
  EXPECT_EQ(rows(), (std::set<int64_t>{5, 6, 7, 8}));
  store.Browse.SetHostRule({"a*example", true});
  EXPECT_EQ(rows(), std::set<int64_t>{8});
}

TEST(Filters, HostOfURL) {
  const struct {
    const char* URL;
    const char* Host;
  } cases[] = {
      {"http://a.example:8080/x", "a.example"}, {"https://user:pw@b.example/", "b.example"},
      {"c.example:443", "c.example"},           {"http://[::1]:81/", "[::1]"},
      {"http://d.example?q=1", "d.example"},    {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HTTPLogHostOfURL(c.URL), QByteArray(c.Host)) << c.URL;
}

TEST(Orders, EveryListColumnBothWays) {
  TSearchStore store;
  // Values with ties and missing ones, in no order.
  const struct {
    int Seconds;
    qlonglong Elapsed, Size;
    const char* Method;
    int Status;
    const char* URL;
  } rows[] = {
      {5, 30, 100, "GET", 200, "http://b/"}, {1, 10, 0, "POST", 404, "http://a/"},
      {3, 30, 100, "GET", -1, "http://c/"},  {3, 0, 5000, "CONNECT", 200, "c:443"},
      {9, 7, 100, "PUT", 500, "http://a/"},
  };
  for (const auto& r : rows) {
    AddRow(store.WriteTable, {{"DateTime", kSeedTime.addSecs(r.Seconds)},
                              {"Elapsed", r.Elapsed},
                              {"ContentLength", r.Size},
                              {"HTTP", QByteArray(r.Method)},
                              {"StatusCode", r.Status},
                              {"URL", QByteArray(r.URL)}});
  }
  AddRow(store.WriteTable, {});  // every orderable value missing but the time
  store.Browse.Reload();
  for (const THTTPLogColumn column :
       {THTTPLogColumn::DateTime, THTTPLogColumn::Elapsed, THTTPLogColumn::ContentLength,
        THTTPLogColumn::HTTP, THTTPLogColumn::StatusCode, THTTPLogColumn::URL}) {
    for (const bool descending : {false, true}) {
      store.Browse.SetOrder({column, descending});
      const QString name = HTTPLogColumnName(column) + (descending ? " DESC" : "");
      ASSERT_EQ(store.Browse.RecordCount(), 6) << qPrintable(name);
      std::set<int64_t> seen;
      for (int i = 0; i < 6; ++i) {
        seen.insert(store.Browse.RowId(i));
        if (i == 0) continue;
        const QVariant before = store.Browse.FieldValue(i - 1, column);
        const QVariant after = store.Browse.FieldValue(i, column);
        // A missing value sorts before every value.
        const auto less = [](const QVariant& A, const QVariant& B) {
          if (!A.isValid() || !B.isValid()) return !A.isValid() && B.isValid();
          return QVariant::compare(A, B) == QPartialOrdering::Less;
        };
        EXPECT_FALSE(descending ? less(before, after) : less(after, before))
            << qPrintable(name) << " at " << i;
      }
      EXPECT_EQ(seen.size(), 6u) << qPrintable(name);
      EXPECT_EQ(store.Browse.RowNumber(), 0);
    }
  }
  // The named orders are these orders.
  store.Browse.SetIndexName(QStringLiteral("Size"));
  EXPECT_EQ(store.Browse.Order(), (THTTPLogOrder{THTTPLogColumn::ContentLength, true}));
  store.Browse.SetOrder({THTTPLogColumn::URL, false});
  EXPECT_TRUE(store.Browse.IndexName().isNull());
  EXPECT_THROW(store.Browse.SetOrder({THTTPLogColumn::Content, false}), std::invalid_argument);
}

}  // namespace

namespace {

// A file of an earlier version: rows, no search index, none of the orders added since.
TEST(Search, AnEarlierFileGainsTheIndexAndOrdersWhenTheWriterOpensIt) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/Database");
  SeedRows(folder, {{{"URL", QByteArray("http://old.example/walrus")}}});
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(folder + "/HTTPLog.db").constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DROP TABLE HTTPLogSearch; DROP TABLE HTTPLogSearchState; "
                           "DROP INDEX HTTPLogURL; DROP INDEX HTTPLogStatus",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  TDatabase database;
  database.SetDirectory(folder);
  database.Connect();
  TWriteHTTPLogTable writer(database);
  writer.Open();
  EXPECT_TRUE(database.Verify());
  THTTPLogIndexer(QFile::encodeName(database.FileName()).toStdString()).CatchUp();
  THTTPLogTable browse(database);
  browse.Open();
  browse.SetSearch(QStringLiteral("WALRUS"));
  EXPECT_EQ(browse.RecordCount(), 1);
}

}  // namespace
