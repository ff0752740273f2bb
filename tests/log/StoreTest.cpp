// The HTTPLog store on a real file: handles, cuts, orders, filters, verify, repair, empty.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <thread>

#include "LogTestSupport.h"
#include "log/HTTPLogCounts.h"

namespace {

const QDateTime& kBase = kSeedTime;

// Row ids of the browse handle, in its order.
std::vector<int64_t> RowIds(const THTTPLogTable& ATable) {
  std::vector<int64_t> ids;
  ids.reserve(static_cast<std::size_t>(ATable.RecordCount()));
  for (int i = 0; i < ATable.RecordCount(); ++i) ids.push_back(ATable.RowId(i));
  return ids;
}

QString AsideFile(const QString& ADirectory) {
  const QStringList names =
      QDir(ADirectory).entryList({QStringLiteral("HTTPLog.db.damaged-*")}, QDir::Files);
  for (const QString& name : names) {
    if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm"))) {
      return QDir(ADirectory).filePath(name);
    }
  }
  return QString();
}

TEST(Store, FreshFolderGetsAnEmptySoundTable) {
  TTempStore store;
  EXPECT_TRUE(QFile::exists(store.Database.FileName()));
  EXPECT_EQ(store.Browse.RecordCount(), 0);
  EXPECT_EQ(store.Browse.RowNumber(), -1);
  EXPECT_FALSE(store.Browse.CurrentValue(THTTPLogColumn::URL).isValid());
  store.Database.Disconnect();
  EXPECT_FALSE(store.Browse.Active());
  EXPECT_FALSE(store.WriteTable.Active());
  store.Database.Connect();
  EXPECT_TRUE(store.Database.Verify());
}

TEST(Store, RowRoundTripsEveryColumnAndShowsOnlyAfterRefresh) {
  TTempStore store;
  static const char kPng[] = "\x89PNG\0\x01\xff body";
  const QByteArray content(kPng, sizeof kPng - 1);
  AddRow(store.WriteTable, {{"VantrelIP", QByteArray("127.0.0.1")},
                            {"ClientIP", QByteArray("10.1.2.3")},
                            {"DateTime", kBase},
                            {"Elapsed", qlonglong(8000000000LL)},
                            {"HTTP", QByteArray("POST")},
                            {"RequestHeader", QByteArray("Host: a\r\n")},
                            {"ResponseHeader", QByteArray("HTTP/1.1 200 OK\r\n")},
                            {"PostParameters", QByteArray("q=\xe9t\xe9")},
                            {"URL", QByteArray("http://a/\xe9")},
                            {"Content", content},
                            {"ContentType", QByteArray("image/png")},
                            {"ContentFileExtension", QByteArray(".png")},
                            {"ContentEncoding", QByteArray("identity")},
                            {"StatusCode", qlonglong(200)},
                            {"ContentLength", qlonglong(-5)}});
  EXPECT_EQ(store.Browse.RecordCount(), 0);  // not before a refresh
  store.Browse.Refresh();
  ASSERT_EQ(store.Browse.RecordCount(), 1);
  EXPECT_EQ(store.Browse.RowNumber(), 0);
  const auto value = [&](THTTPLogColumn AColumn) { return store.Browse.CurrentValue(AColumn); };
  EXPECT_EQ(value(THTTPLogColumn::VantrelIP).toByteArray(), "127.0.0.1");
  EXPECT_EQ(value(THTTPLogColumn::ClientIP).toByteArray(), "10.1.2.3");
  EXPECT_EQ(value(THTTPLogColumn::DateTime).toDateTime(), kBase);
  EXPECT_EQ(value(THTTPLogColumn::Elapsed).toLongLong(), 8000000000LL);
  EXPECT_EQ(value(THTTPLogColumn::HTTP).toByteArray(), "POST");
  EXPECT_EQ(value(THTTPLogColumn::RequestHeader).toByteArray(), "Host: a\r\n");
  EXPECT_EQ(value(THTTPLogColumn::ResponseHeader).toByteArray(), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(value(THTTPLogColumn::PostParameters).toByteArray(), "q=\xe9t\xe9");
  EXPECT_EQ(value(THTTPLogColumn::URL).toByteArray(), "http://a/\xe9");
  EXPECT_FALSE(value(THTTPLogColumn::Content).isValid());  // never read by the list
  EXPECT_EQ(store.Browse.CurrentContent(), content);
  EXPECT_EQ(value(THTTPLogColumn::ContentType).toByteArray(), "image/png");
  EXPECT_EQ(value(THTTPLogColumn::ContentFileExtension).toByteArray(), ".png");
  EXPECT_EQ(value(THTTPLogColumn::ContentEncoding).toByteArray(), "identity");
  EXPECT_EQ(value(THTTPLogColumn::StatusCode).toInt(), 200);
  EXPECT_EQ(value(THTTPLogColumn::ContentLength).toLongLong(), -5);
}

TEST(Store, UnsetColumnsStayNullAndEmptyContentStaysEmpty) {
  TTempStore store;
  AddRow(store.WriteTable, {{"Content", QByteArray()}});
  AddRow(store.WriteTable, {});
  store.Browse.Refresh();
  ASSERT_EQ(store.Browse.RecordCount(), 2);
  EXPECT_TRUE(store.Browse.FieldValue(0, THTTPLogColumn::URL).isNull());
  EXPECT_TRUE(store.Browse.FieldValue(0, THTTPLogColumn::StatusCode).isNull());
  sqlite3* db = store.Database.Handle();
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT Content IS NULL FROM HTTPLog ORDER BY rowid", -1, &st,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);  // set to an empty value: not null
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);  // never set: null
  sqlite3_finalize(st);
}

TEST(Store, SizedTextIsCutAtItsSizeAndFirstNul) {
  const QByteArray longUrl(100000, 'u');
  const struct {
    const char* Column;
    QByteArray Given;
    QByteArray Stored;
  } cases[] = {
      {"VantrelIP", "123.123.123.123.45678", "123.123.123.123"},
      {"ClientIP", QByteArray("1.2.3.4\0junk", 12), "1.2.3.4"},
      {"HTTP", "GETGETGETGETGET", "GETGETGETG"},
      {"ContentType", QByteArray(120, 't'), QByteArray(100, 't')},
      {"ContentFileExtension", ".woff2!", ".woff2"},
      {"ContentEncoding", "gzip, deflate, br", "gzip, defl"},
      {"URL", longUrl, longUrl},  // long text: whole
      {"ResponseHeader", QByteArray("a\0b", 3), QByteArray("a\0b", 3)},
  };
  TTempStore store;
  for (const auto& c : cases) AddRow(store.WriteTable, {{c.Column, c.Given}});
  store.Browse.Refresh();
  ASSERT_EQ(store.Browse.RecordCount(), static_cast<int>(std::size(cases)));
  int row = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(store.Browse.FieldValue(row++, HTTPLogColumnByName(c.Column)).toByteArray(), c.Stored)
        << c.Column;
  }
}

// Runs ABody with the process's time zone set to UTC, one with summer time and one with a
// half-hour offset in turn, and puts the zone back afterwards.
void ForEachZone(const std::function<void(const char*)>& ABody) {
  const QByteArray savedZone = qgetenv("TZ");
  const bool hadZone = qEnvironmentVariableIsSet("TZ");
  for (const char* zone : {"UTC", "Europe/Berlin", "America/St_Johns"}) {
    qputenv("TZ", zone);
    tzset();
    ABody(zone);
  }
  if (hadZone) {
    qputenv("TZ", savedZone);
  } else {
    qunsetenv("TZ");
  }
  tzset();
}

// The request time is stored as Qt writes local time, in a zone with summer time and one with
// a half-hour offset too: around the changes, at millisecond edges and outside years 1970-9999.
TEST(Store, RequestTimeIsStoredAsQtWritesLocalTime) {
  const qint64 instants[] = {
      0,
      999,
      1700000000123,
      1711846799999,  // 2024-03-31 00:59:59.999 UTC, just before Berlin's spring change
      1711846800000,
      1729990799500,  // Berlin's autumn change: the repeated hour
      1729990800001,
      951782400000,   // 2000-02-29
      4102444799999,  // 2099-12-31 23:59:59.999 UTC
      -1,             // before 1970: Qt's way
      -86400000LL * 400,
      253402300799999,  // 9999-12-31 23:59:59.999 UTC
  };
  ForEachZone([&](const char* zone) {
    for (const qint64 ms : instants) {
      for (const QDateTime& time :
           {QDateTime::fromMSecsSinceEpoch(ms), QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)}) {
        const QByteArray qt =
            time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
        EXPECT_EQ(HTTPLogStoredValue(THTTPLogColumn::DateTime, time).toByteArray(), qt)
            << zone << " " << ms;
      }
    }
  });
}

TEST(Store, WriterRefusalsLeaveNothingPending) {
  TTempStore store;
  EXPECT_THROW(store.WriteTable.SetFieldValue("URL", QByteArray("x")), TStoreError);  // no row
  store.WriteTable.AddRow();
  EXPECT_THROW(store.WriteTable.SetFieldValue("Nope", QByteArray("x")), std::invalid_argument);
  EXPECT_THROW(store.WriteTable.SetFieldValue("Elapsed", QByteArray("abc")), std::invalid_argument);
  store.WriteTable.SetFieldValue("URL", QByteArray("http://a/"));
  // DateTime is required: the save fails with SQLite's constraint code and nothing stays behind.
  try {
    store.WriteTable.Save();
    ADD_FAILURE() << "a row without DateTime was stored";
  } catch (const TStoreError& error) {
    EXPECT_EQ(error.Code(), SQLITE_CONSTRAINT);
  }
  EXPECT_THROW(store.WriteTable.Save(), TStoreError);
  AddRow(store.WriteTable, {{"URL", QByteArray("http://b/")}});
  store.Browse.Refresh();
  ASSERT_EQ(store.Browse.RecordCount(), 1);
  EXPECT_EQ(store.Browse.FieldValue(0, THTTPLogColumn::URL).toByteArray(), "http://b/");

  store.WriteTable.Close();
  EXPECT_THROW(store.WriteTable.AddRow(), TStoreError);
}

TEST(Store, OrdersBreakTiesByRowId) {
  TTempStore store;
  // rowid: DateTime offset (ms), Elapsed, ContentLength
  const int rows[][3] = {{30, 5, 100}, {10, 9, 100}, {10, 5, 300}, {20, 9, 50}, {10, 1, 300}};
  for (const auto& r : rows) {
    AddRow(store.WriteTable, {{"DateTime", kBase.addMSecs(r[0])},
                              {"Elapsed", qlonglong(r[1])},
                              {"ContentLength", qlonglong(r[2])}});
  }
  const struct {
    const char* Order;
    std::vector<int64_t> Ids;
  } cases[] = {
      {"", {2, 3, 5, 4, 1}},
      {"Elapsed", {2, 4, 1, 3, 5}},
      {"Size", {3, 5, 1, 2, 4}},
  };
  for (const auto& c : cases) {
    store.Browse.SetIndexName(c.Order);
    EXPECT_EQ(RowIds(store.Browse), c.Ids) << '"' << c.Order << '"';
    EXPECT_EQ(store.Browse.RowNumber(), 0);
  }
  EXPECT_THROW(store.Browse.SetIndexName("URL"), std::invalid_argument);
  EXPECT_EQ(store.Browse.IndexName(), "Size");
}

TEST(Store, ShowMeFiltersAndNothingElse) {
  TTempStore store;
  const char* rows[][2] = {{"GET", ".htm"}, {"POST", ".xml"}, {"GET", ".css"},
                           {"GET", ".js"},  {"GET", ".gif"},  {"GET", ".jpg"},
                           {"GET", ".png"}, {"GET", ".ico"},  {"GET", ".swf"}};
  for (const auto& r : rows) {
    AddRow(store.WriteTable,
           {{"HTTP", QByteArray(r[0])}, {"ContentFileExtension", QByteArray(r[1])}});
  }
  const struct {
    const char* Filter;
    std::vector<int64_t> Ids;
  } cases[] = {
      {"", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"HTTP = 'GET'", {1, 3, 4, 5, 6, 7, 8, 9}},
      {"HTTP = 'POST'", {2}},
      {"ContentFileExtension = '.htm' or ContentFileExtension = '.xml' or ContentFileExtension = "
       "'.css' or ContentFileExtension = '.js'",
       {1, 2, 3, 4}},
      {"ContentFileExtension = '.gif' or ContentFileExtension = '.jpg' or ContentFileExtension = "
       "'.png'",
       {5, 6, 7}},
      {"(ContentFileExtension = '.gif') OR (ContentFileExtension = '.jpg') OR "
       "(ContentFileExtension = '.png')",
       {5, 6, 7}},
      {"ContentFileExtension = '.gif'", {5}},
      {"ContentFileExtension = '.jpg'", {6}},
      {"ContentFileExtension = '.png'", {7}},
      {"ContentFileExtension = '.ico'", {8}},
      {"ContentFileExtension = '.swf'", {9}},
  };
  for (const auto& c : cases) {
    store.Browse.SetFilter(c.Filter);
    EXPECT_EQ(RowIds(store.Browse), c.Ids) << c.Filter;
  }
  for (const char* bad : {"HTTP = 'GET' or 1=1", "HTTP='GET'", "1; DROP TABLE HTTPLog",
                          "ContentFileExtension = '.bmp'"}) {
    EXPECT_THROW(store.Browse.SetFilter(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(store.Browse.Filter(), "ContentFileExtension = '.swf'");
  // Filter and order persist across a refresh.
  store.Browse.SetIndexName("Size");
  store.Browse.Refresh();
  EXPECT_EQ(RowIds(store.Browse), std::vector<int64_t>{9});
}

TEST(Store, RefreshAppendsNewRowsAndKeepsTheCurrentRow) {
  TTempStore store;
  for (int i = 0; i < 5; ++i) AddRow(store.WriteTable, {{"Elapsed", qlonglong(i)}});
  store.Browse.SetFilter("HTTP = 'GET'");
  store.Browse.SetIndexName("Elapsed");
  EXPECT_EQ(store.Browse.RecordCount(), 0);
  store.Browse.SetFilter("");  // 5 4 3 2 1 by row id
  int scrolls = 0, refreshes = 0, appended = 0;
  QObject::connect(&store.Browse, &THTTPLogTable::CurrentRowChanged, [&] { ++scrolls; });
  QObject::connect(&store.Browse, &THTTPLogTable::AfterRefresh, [&] { ++refreshes; });
  QObject::connect(&store.Browse, &THTTPLogTable::BeforeAppend,
                   [&](int AFirst, int ALast) { appended += ALast - AFirst + 1; });
  store.Browse.MoveTo(2);
  EXPECT_EQ(scrolls, 1);
  store.Browse.MoveTo(2);  // no move, no event
  EXPECT_EQ(scrolls, 1);
  const int64_t current = store.Browse.RowId(2);
  EXPECT_EQ(store.Browse.AppendNewRows(), 0);
  AddRow(store.WriteTable, {{"Elapsed", qlonglong(100)}, {"HTTP", QByteArray("GET")}});
  AddRow(store.WriteTable, {{"Elapsed", qlonglong(50)}, {"HTTP", QByteArray("POST")}});
  EXPECT_EQ(store.Browse.RowNumber(), 2);
  // New rows come after the rows shown, in the order's own order among themselves; no reset.
  EXPECT_EQ(store.Browse.AppendNewRows(), 2);
  EXPECT_EQ(appended, 2);
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(RowIds(store.Browse), (std::vector<int64_t>{5, 4, 3, 2, 1, 6, 7}));
  EXPECT_EQ(store.Browse.RowId(store.Browse.RowNumber()), current);
  EXPECT_EQ(store.Browse.AppendNewRows(), 0);
  // Under a filter, rows it leaves out never come back as "new".
  store.Browse.SetFilter("HTTP = 'POST'");
  EXPECT_EQ(RowIds(store.Browse), std::vector<int64_t>{7});
  AddRow(store.WriteTable, {{"HTTP", QByteArray("GET")}});
  AddRow(store.WriteTable, {{"HTTP", QByteArray("POST")}});
  EXPECT_EQ(store.Browse.AppendNewRows(), 1);
  EXPECT_EQ(RowIds(store.Browse), (std::vector<int64_t>{7, 9}));
  store.Browse.MoveTo(99);  // clamped to the last row
  EXPECT_EQ(store.Browse.RowNumber(), 1);
  store.Browse.MoveToFirst();
  EXPECT_EQ(store.Browse.RowNumber(), 0);
}

TEST(Store, ListHandleIsReadOnlyAndRepairNeedsEveryHandleClosed) {
  TTempStore store;
  EXPECT_TRUE(store.Database.Verify());  // a check only reads: allowed while the list is open
  EXPECT_THROW(store.Database.Repair(), TStoreError);
  EXPECT_THROW(store.WriteTable.EmptyTable(), TStoreError);
  store.Browse.SetReadOnly(true);
  EXPECT_THROW(store.Browse.SetReadOnly(false), TStoreError);
  EXPECT_TRUE(store.Browse.ReadOnly());
}

TEST(Store, EmptyKeepsColumnsAndOrdersAlsoWhenDisconnected) {
  TTempStore store;
  for (int i = 0; i < 3; ++i) AddRow(store.WriteTable, {});
  // The reset path: disconnect, empty through the closed writer, reopen.
  store.Writer.Stop();
  store.Database.Disconnect();
  store.WriteTable.EmptyTable();
  store.Database.Connect();
  EXPECT_TRUE(store.Database.Verify());
  store.Browse.Open();
  store.WriteTable.Open();
  EXPECT_EQ(store.Browse.RecordCount(), 0);
  AddRow(store.WriteTable, {{"Elapsed", qlonglong(1)}});
  AddRow(store.WriteTable, {{"Elapsed", qlonglong(2)}});
  store.Browse.SetIndexName("Elapsed");
  EXPECT_EQ(store.Browse.RecordCount(), 2);
  EXPECT_EQ(store.Browse.CurrentValue(THTTPLogColumn::Elapsed).toLongLong(), 2);
  // Emptying while connected, with the handles closed.
  store.Browse.Close();
  store.WriteTable.Close();
  store.Database.Empty();
  EXPECT_TRUE(store.Database.Verify());
}

// The total of rows counts only those added since it last knew the count; a table emptied
// meanwhile, or one it was told to forget, is counted anew.
TEST(Store, TotalCountsTheRowsAddedSinceAndAnewAfterEmptying) {
  TTempStore store;
  THTTPLogTotal total;
  for (int i = 0; i < 3; ++i) AddRow(store.WriteTable, {});
  EXPECT_EQ(total.Count(store.Database), 3);
  AddRow(store.WriteTable, {});
  EXPECT_EQ(total.Count(store.Database), 4);
  // What it is told stands: only the rows above are counted.
  store.Browse.Refresh();
  total.Know(100, store.Browse.ReadTo());
  AddRow(store.WriteTable, {});
  AddRow(store.WriteTable, {});
  EXPECT_EQ(total.Count(store.Database), 102);
  EXPECT_EQ(total.Count(store.Database), 102);
  total.Forget();
  EXPECT_EQ(total.Count(store.Database), 6);
  // Emptied under it: fewer rows than it knew.
  store.Browse.Close();
  store.WriteTable.Close();
  store.Database.Empty();
  store.WriteTable.Open();
  AddRow(store.WriteTable, {});
  EXPECT_EQ(total.Count(store.Database), 1);
  AddRow(store.WriteTable, {});
  EXPECT_EQ(total.Count(store.Database), 2);
}

TEST(Store, AnotherConnectionReadsWhileTheWriterIsOpen) {
  TTempStore store;
  AddRow(store.WriteTable, {});
  store.WriteTable.AddRow();  // a row in progress holds no lock
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(store.Database.FileName()).constData(), &reader,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*) FROM HTTPLog", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(reader);
  store.WriteTable.SetFieldValue("DateTime", kBase);
  store.WriteTable.Save();
}

// Files the store must not destroy: each case leaves a file that Connect/Verify/Repair meet.
class DamagedStore : public testing::Test {
 protected:
  QTemporaryDir Dir;
  QString Folder() const { return Dir.path() + QStringLiteral("/Database"); }
  QString File() const { return Folder() + QStringLiteral("/HTTPLog.db"); }

  // A closed database file holding ARows rows with some bulk so it spans many pages.
  void MakeFile(int ARows) {
    TDatabase db;
    TWriteHTTPLogTable writer(db);
    db.SetDirectory(Folder());
    db.Connect();
    writer.Open();
    for (int i = 0; i < ARows; ++i) {
      AddRow(writer, {{"Elapsed", qlonglong(i % 17)},
                      {"URL", QByteArray("http://host/") + QByteArray::number(i)},
                      {"ResponseHeader", QByteArray(300, 'h')}});
    }
  }
  // Runs ASql on the closed file, as another program would; returns SQLite's result code.
  int RunSql(const char* ASql) {
    sqlite3* raw = nullptr;
    sqlite3_open(QFile::encodeName(File()).constData(), &raw);
    const int rc = sqlite3_exec(raw, ASql, nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    return rc;
  }
  // Page number of a schema object (1-based).
  int RootPage(const char* AName) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(File()).constData(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, AName, -1, SQLITE_STATIC);
    const int page = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return page;
  }
  void Scribble(qint64 AOffset, const QByteArray& ABytes) {
    QFile file(File());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(AOffset));
    ASSERT_EQ(file.write(ABytes), ABytes.size());
  }
  QByteArray Bytes(const QString& AFile) const {
    QFile file(AFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  int Rows(TDatabase& ADatabase) {
    THTTPLogTable table(ADatabase);
    table.Open();
    return table.RecordCount();
  }
};

TEST_F(DamagedStore, FileThatIsNotADatabaseIsSetAsideAndAFreshTableMade) {
  QDir().mkpath(Folder());
  const QByteArray foreign("These are the user's notes, not a database.\n");
  {
    QFile file(File());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(foreign);
  }
  TDatabase db;
  db.SetDirectory(Folder());
  db.Connect();
  EXPECT_TRUE(db.Verify());
  EXPECT_EQ(Rows(db), 0);
  const QString aside = AsideFile(Folder());
  ASSERT_FALSE(aside.isEmpty());
  EXPECT_EQ(Bytes(aside), foreign);
}

TEST_F(DamagedStore, UnreadableSchemaIsSetAsideAtConnect) {
  MakeFile(50);
  Scribble(100, QByteArray(3996, '\x7E'));  // page 1 after the file header: the schema
  const QByteArray before = Bytes(File());
  TDatabase db;
  db.SetDirectory(Folder());
  db.Connect();
  EXPECT_TRUE(db.Verify());
  EXPECT_EQ(Rows(db), 0);
  EXPECT_EQ(Bytes(AsideFile(Folder())), before);
}

TEST_F(DamagedStore, DamagedIndexIsRepairedKeepingEveryRowAndTheOriginal) {
  MakeFile(400);
  const int page = RootPage("HTTPLogElapsed");
  ASSERT_GT(page, 1);
  Scribble(qint64(page - 1) * 4096, QByteArray(4096, '\xA5'));
  const QByteArray before = Bytes(File());
  TDatabase db;
  db.SetDirectory(Folder());
  db.Connect();
  EXPECT_FALSE(db.Verify());
  db.Repair();
  EXPECT_TRUE(db.Verify());
  EXPECT_EQ(Rows(db), 400);
  EXPECT_EQ(Bytes(AsideFile(Folder())), before);
}

TEST_F(DamagedStore, MissingIndexIsMadeAgain) {
  MakeFile(5);
  ASSERT_EQ(RunSql("DROP INDEX HTTPLogSize"), SQLITE_OK);
  TDatabase db;
  db.SetDirectory(Folder());
  db.Connect();
  EXPECT_FALSE(db.Verify());
  db.Repair();
  EXPECT_TRUE(db.Verify());
  EXPECT_EQ(Rows(db), 5);
}

TEST_F(DamagedStore, UnmendableFilesAreSetAsideNeverDeleted) {
  const struct {
    const char* Name;
    const char* Sql;  // run on the file; nullptr: scribble over the table's pages instead
  } cases[] = {
      {"wrong columns", "DROP TABLE HTTPLog; CREATE TABLE HTTPLog (URL TEXT, DateTime TEXT)"},
      {"damaged table pages", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QDir(Folder()).removeRecursively();
    MakeFile(400);
    if (c.Sql) {
      ASSERT_EQ(RunSql(c.Sql), SQLITE_OK);
    } else {
      const int page = RootPage("HTTPLog");
      ASSERT_GT(page, 0);
      // The root and the leaves after it: the rows themselves are gone.
      for (int p = page; p < page + 20; ++p)
        Scribble(qint64(p - 1) * 4096, QByteArray(4096, '\x3C'));
    }
    const QByteArray before = Bytes(File());
    TDatabase db;
    db.SetDirectory(Folder());
    db.Connect();
    EXPECT_FALSE(db.Verify());
    db.Repair();
    EXPECT_TRUE(db.Verify());
    EXPECT_EQ(Rows(db), 0);
    const QString aside = AsideFile(Folder());
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_EQ(Bytes(aside), before);
  }
}

}  // namespace

// What a kill right after a write leaves: the database and its log as they are on disk, without
// the shared index. Recovery from the log alone must find every row committed so far, also across
// checkpoints and restarts of the log (the rows carry enough bulk for several).
TEST(Store, EveryPostedRowIsInTheFilesWhenPostReturns) {
  TTempStore store;
  const QByteArray bulk(3000, 'c');
  const QString copyDir = store.Dir.path() + QStringLiteral("/copy");
  ASSERT_TRUE(QDir().mkpath(copyDir));
  const QString copy = copyDir + QStringLiteral("/HTTPLog.db");
  for (int row = 1; row <= 1600; ++row) {
    AddRow(store.WriteTable, {{"Content", bulk}, {"Elapsed", qlonglong(row)}});
    if (row % 200 != 0 && row != 1) continue;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
      QFile::remove(copy + suffix);
      ASSERT_TRUE(QFile::copy(store.Database.FileName() + suffix, copy + suffix)) << row;
    }
    QFile::remove(copy + QStringLiteral("-shm"));
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(copy).constData(), &reader, SQLITE_OPEN_READWRITE,
                              nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(reader, "SELECT count(*), max(Elapsed) FROM HTTPLog", -1, &st, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), row);
    EXPECT_EQ(sqlite3_column_int(st, 1), row);
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_prepare_v2(reader, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") << row;
    sqlite3_finalize(st);
    sqlite3_close(reader);
  }
}

// The list reads the stored request time by hand: the same instant and kind of time as Qt's
// parser gives for that text, in zones with summer time (the skipped and the repeated hour) and
// a half-hour offset; text of any other shape is left to Qt's parser.
TEST(Store, RequestTimeIsReadAsQtParsesIt) {
  const char* const texts[] = {
      "2024-01-01 00:00:00.000", "2000-02-29 23:59:59.999", "1969-12-31 23:59:59.999",
      "2024-03-31 02:30:00.000",  // skipped in Berlin
      "2024-10-27 02:30:00.500",  // repeated in Berlin
      "2024-03-10 02:15:00.000",  // skipped in St. John's
      "9999-12-31 23:59:59.999", "2023-02-29 10:00:00.000", "2024-13-01 10:00:00.000",
      "2024-01-01 24:00:00.000", "2024-01-01T10:00:00.000", "2024-01-01 10:00:00",
      "2024-1-01 10:00:00.0000", "20x4-01-01 10:00:00.000", ""};
  ForEachZone([&](const char* zone) {
    for (const char* text : texts) {
      const QDateTime qt = QDateTime::fromString(QString::fromLatin1(text),
                                                 QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
      const QDateTime read = HTTPLogStoredDateTime(text, static_cast<int>(qstrlen(text)));
      EXPECT_EQ(read.isValid(), qt.isValid()) << zone << " " << text;
      if (qt.isValid()) {
        EXPECT_EQ(read.toMSecsSinceEpoch(), qt.toMSecsSinceEpoch()) << zone << " " << text;
        EXPECT_EQ(read.timeSpec(), qt.timeSpec()) << zone << " " << text;
      }
    }
  });
}

// Rows stored together go in statements of several rows each, a row with a body streamed after
// the insert on its own: whatever the count and wherever such a body sits, every row keeps its
// values and the row ids follow the order given.
TEST(Store, RowsStoredTogetherKeepTheirOrderAndValues) {
  struct TCase {
    int Rows;
    int Large;  // the row whose body is streamed, or -1
  };
  const TCase kCases[] = {{1, -1},  {3, -1}, {4, -1},  {5, 2},   {21, -1},
                          {64, -1}, {86, 0}, {86, 85}, {150, 70}};
  const QByteArray large((qsizetype(1) << 20) + 5, 'L');
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Rows);
    TTempStore store;
    std::vector<THTTPLogRow> rows(static_cast<std::size_t>(c.Rows));
    std::vector<const THTTPLogRow*> given;
    for (int i = 0; i < c.Rows; ++i) {
      THTTPLogRow& row = rows[static_cast<std::size_t>(i)];
      const auto set = [&](THTTPLogColumn AColumn, const QVariant& AValue) {
        row[static_cast<std::size_t>(AColumn)] = HTTPLogStoredValue(AColumn, AValue);
      };
      set(THTTPLogColumn::DateTime, kBase.addMSecs(i));
      set(THTTPLogColumn::URL, QByteArray("http://t/\xe9") + QByteArray::number(i));
      set(THTTPLogColumn::Elapsed, qlonglong(i));
      if (i % 2 == 0) set(THTTPLogColumn::StatusCode, qlonglong(200 + i));  // odd rows: NULL
      set(THTTPLogColumn::Content, i == c.Large ? large : QByteArray::number(i * 7));
      given.push_back(&row);
    }
    store.WriteTable.InsertRows(given);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(store.Database.Handle(),
                                 "SELECT URL, Elapsed, StatusCode, Content, DateTime FROM HTTPLog "
                                 "ORDER BY rowid",
                                 -1, &st, nullptr),
              SQLITE_OK);
    int seen = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const int i = seen++;
      const auto text = [&](int AColumn) {
        return QByteArray(reinterpret_cast<const char*>(sqlite3_column_blob(st, AColumn)),
                          sqlite3_column_bytes(st, AColumn));
      };
      EXPECT_EQ(text(0), QByteArray("http://t/\xc3\xa9") + QByteArray::number(i));
      EXPECT_EQ(sqlite3_column_int(st, 1), i);
      if (i % 2 == 0) {
        EXPECT_EQ(sqlite3_column_int(st, 2), 200 + i);
      } else {
        EXPECT_EQ(sqlite3_column_type(st, 2), SQLITE_NULL);
      }
      EXPECT_EQ(text(3), i == c.Large ? large : QByteArray::number(i * 7)) << i;
      EXPECT_EQ(text(4), HTTPLogStoredValue(THTTPLogColumn::DateTime, kBase.addMSecs(i)));
    }
    sqlite3_finalize(st);
    EXPECT_EQ(seen, c.Rows);
  }
}

// A row that cannot be stored fails the call, and no row from it on is stored.
TEST(Store, RowsStoredTogetherStopAtARefusedRow) {
  TTempStore store;
  std::vector<THTTPLogRow> rows(30);
  std::vector<const THTTPLogRow*> given;
  for (int i = 0; i < 30; ++i) {
    THTTPLogRow& row = rows[static_cast<std::size_t>(i)];
    if (i != 10) {  // row 10 has no request time
      row[static_cast<std::size_t>(THTTPLogColumn::DateTime)] =
          HTTPLogStoredValue(THTTPLogColumn::DateTime, kBase);
    }
    row[static_cast<std::size_t>(THTTPLogColumn::Elapsed)] = qlonglong(i);
    given.push_back(&row);
  }
  try {
    store.WriteTable.InsertRows(given);
    ADD_FAILURE() << "a row without DateTime was stored";
  } catch (const TStoreError& error) {
    EXPECT_EQ(error.Code(), SQLITE_CONSTRAINT);
  }
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(store.Database.Handle(),
                               "SELECT count(*), coalesce(max(Elapsed), -1) FROM HTTPLog", -1, &st,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_LT(sqlite3_column_int(st, 1), 10);
  EXPECT_EQ(sqlite3_column_int(st, 0), sqlite3_column_int(st, 1) + 1);  // those before, in order
  sqlite3_finalize(st);
  // The handle goes on storing rows afterwards.
  store.WriteTable.InsertRows(std::vector<const THTTPLogRow*>{&rows[0], &rows[1]});
}

// The writer's commits leave the copying of the journal into the file to the checkpointer
// thread: once the journal passes its bound the rows reach the database file, though the
// writer itself only copies at four times the bound.
TEST(Store, TheJournalPastItsBoundIsCopiedIntoTheFileByItsOwnThread) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TDatabase db;
  TWriteHTTPLogTable writer(db);
  db.SetDirectory(dir.path());
  db.Connect();
  writer.Open();
  constexpr int kRows = 20;  // 20 MiB of bodies: past 4,000 pages of 4 KiB, short of 16,000
  for (int i = 0; i < kRows; ++i) {
    AddRow(writer, {{"URL", QByteArray("http://host/") + QByteArray::number(i)},
                    {"Content", QByteArray(1 << 20, char('a' + i))}});
  }
  ASSERT_NE(writer.Checkpointer(), nullptr);
  const QString file = db.FileName();
  const qint64 copied = qint64(kRows - 4) << 20;
  for (int waited = 0; waited < 200 && QFileInfo(file).size() < copied; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(QFileInfo(file).size(), copied);
  EXPECT_GE(writer.Checkpointer()->Runs(), 1);
  // Every row reads back whole from the file.
  THTTPLogTable table(db);
  table.Open();
  EXPECT_EQ(table.RecordCount(), kRows);
  writer.Close();
  EXPECT_EQ(writer.Checkpointer(), nullptr);
}
