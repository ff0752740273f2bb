// Stopping the writer under another program's write lock with a full queue (one deadline,
// every document counted and named), a short lock at a stop that must not cost a body, error.log
// appending and rotating and saying so when it cannot be written, and repair going on past
// unreadable rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "log/ErrorLog.h"

namespace {

TTrafficDocument Document(const QByteArray& AURL, const QByteArray& ABody = "body") {
  TTrafficDocument document;
  document.URL = AURL;
  document.HTTP = "GET";
  document.DateTime = QDateTime::currentDateTime();
  document.Content = ABody;
  document.ContentLength = ABody.size();
  document.StatusCode = 200;
  return document;
}

// Another program's write transaction on the file, held until Release or the end of scope.
class THeldWriteLock {
 public:
  explicit THeldWriteLock(const QString& AFileName) {
    sqlite3_open(QFile::encodeName(AFileName).constData(), &Db_);
    // The writer indexes while idle and may hold the lock for a moment.
    sqlite3_busy_timeout(Db_, 5000);
    Held_ = sqlite3_exec(Db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~THeldWriteLock() {
    Release();
    sqlite3_close(Db_);
  }
  bool Held() const { return Held_; }
  void Release() {
    if (Held_) sqlite3_exec(Db_, "COMMIT", nullptr, nullptr, nullptr);
    Held_ = false;
  }

 private:
  sqlite3* Db_ = nullptr;
  bool Held_ = false;
};

TLogWriterLimits SmallLimits(int ADeadlineMs) {
  TLogWriterLimits limits;
  limits.MaxQueuedDocuments = 4;
  limits.StopDeadlineMs = ADeadlineMs;
  return limits;
}

}  // namespace

// The lock is never released: four documents are queued, four more connection threads wait to
// hand theirs over. The stop releases the four at once, gives up on the queued four at the
// deadline, and names all eight in error.log with a count.
TEST(WriterShutdown, HeldWriteLockAndFullQueueEndWithinTheDeadlineAndCountEveryDocument) {
  constexpr int kDeadlineMs = 1500;
  TTempStore store(SmallLimits(kDeadlineMs));
  THeldWriteLock lock(store.Database.FileName());
  ASSERT_TRUE(lock.Held());
  std::atomic<int> handed{0}, refused{0};
  std::vector<std::thread> connections;
  for (int i = 0; i < 8; ++i) {
    connections.emplace_back([&, i] {
      const bool taken =
          store.Writer.Hand(Document("http://example.test/" + QByteArray::number(i)));
      (taken ? handed : refused).fetch_add(1);
    });
  }
  QDeadlineTimer settle(5000);
  while (store.Writer.Queued() < 4 && !settle.hasExpired()) QThread::msleep(5);
  QThread::msleep(100);
  ASSERT_EQ(store.Writer.Queued(), 4);
  EXPECT_EQ(handed.load() + refused.load(), 4);  // four wait for room

  const auto began = std::chrono::steady_clock::now();
  store.Writer.RequestStop();
  for (std::thread& connection : connections) connection.join();  // released, not stored
  EXPECT_EQ(refused.load(), 4);
  const TWriterStop stop = store.Writer.Stop();
  const auto took = std::chrono::steady_clock::now() - began;
  // One deadline, plus the moment it takes to notice it: never the lock's whole life.
  EXPECT_LT(took, std::chrono::milliseconds(kDeadlineMs + 2000));
  EXPECT_EQ(stop.Stored, 0);
  EXPECT_EQ(stop.NotStored, 4);
  EXPECT_EQ(stop.Refused, 4);
  EXPECT_FALSE(stop.InTime);

  const QByteArray log = store.ErrorLog();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(log.count("http://example.test/" + QByteArray::number(i) + ": not recorded"), 1)
        << i << "\n"
        << log.constData();
  }
  EXPECT_TRUE(log.contains("At shutdown 8 documents were not recorded (4 queued"))
      << log.constData();
  lock.Release();
  EXPECT_EQ(store.Rows(), 0);
}

// A lock held for a moment during the stop is waited for: every row keeps its body.
TEST(WriterShutdown, ShortLockAtStopIsWaitedForAndNoBodyIsDropped) {
  TTempStore store(SmallLimits(5000));
  THeldWriteLock lock(store.Database.FileName());
  ASSERT_TRUE(lock.Held());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(store.Writer.Hand(
        Document("http://example.test/" + QByteArray::number(i), "body " + QByteArray::number(i))));
  }
  store.Writer.RequestStop();
  QThread::msleep(700);
  lock.Release();
  const TWriterStop stop = store.Writer.Stop();
  EXPECT_TRUE(stop.InTime);
  EXPECT_EQ(stop.Stored, 3);
  EXPECT_EQ(stop.NotStored + stop.Refused, 0);
  ASSERT_EQ(store.Rows(), 3);
  for (int i = 0; i < 3; ++i) {
    store.Browse.MoveTo(i);
    EXPECT_EQ(store.Browse.CurrentContent(), "body " + QByteArray::number(i));
  }
  EXPECT_TRUE(store.ErrorLog().isEmpty()) << store.ErrorLog().constData();
}

// Lines are appended; past 1 MiB the file becomes error.log.1 and a new one begins; a file that
// cannot be written says so to the listener, and earlier lines stay.
TEST(ErrorLogFile, AppendsRotatesAndReportsItsOwnFailure) {
  QTemporaryDir dir;
  const QString appDir = dir.path() + QStringLiteral("/");
  QStringList failures;
  SetErrorLogFailureListener([&](const QString& AMessage) { failures << AMessage; });

  ASSERT_TRUE(WriteErrorLog(appDir, QStringLiteral("first")));
  ASSERT_TRUE(WriteErrorLog(appDir, QStringLiteral("second")));
  QFile log(appDir + QStringLiteral("error.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray two = log.readAll();
  log.close();
  EXPECT_EQ(two.count("\r\n"), 2);
  EXPECT_TRUE(two.contains(" - first\r\n") && two.endsWith(" - second\r\n")) << two.constData();
  EXPECT_EQ(QFile::permissions(log.fileName()) & 0x0077, 0);  // nobody but the user

  const QString filler(1000, QLatin1Char('x'));
  QFile old(appDir + QStringLiteral("error.log.1"));
  for (int i = 0; i < 2000 && !old.exists(); ++i) ASSERT_TRUE(WriteErrorLog(appDir, filler));
  ASSERT_TRUE(WriteErrorLog(appDir, QStringLiteral("after the turn")));
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  const QByteArray turned = old.readAll();
  EXPECT_TRUE(turned.startsWith(two));  // the full file, whole
  EXPECT_LE(turned.size(), kErrorLogRotateBytes);
  EXPECT_GT(turned.size(), kErrorLogRotateBytes - 1100);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().endsWith(" - after the turn\r\n"));
  log.close();
  EXPECT_TRUE(failures.isEmpty());

  // A folder that is not there: the failure is told, never silent.
  EXPECT_FALSE(WriteErrorLog(appDir + QStringLiteral("missing/"), QStringLiteral("lost")));
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures[0].contains(QStringLiteral("lost"))) << failures[0].toStdString();
  SetErrorLogFailureListener({});
}

// A file whose table has an unreadable page among its rows: repair keeps every row before and
// after it, counts what it could not read, and saves what it kept.
TEST(Repair, SalvageGoesOnPastUnreadableRowsInTheMiddle) {
  constexpr int kRows = 400;
  QTemporaryDir dir;
  TDatabase database;
  database.SetDirectory(dir.path());
  database.Connect();
  {
    TWriteHTTPLogTable writer(database);
    writer.Open();
    writer.Begin();
    for (int i = 0; i < kRows; ++i) {
      const QByteArray number = QByteArray::number(i).rightJustified(4, '0');
      // The body's mark is in the table's pages only (the URL is in an index's pages too).
      TTrafficDocument document =
          Document("http://example.test/MARK" + number, "BODY" + number + QByteArray(392, 'c'));
      THTTPLogRow row;
      std::vector<QString> notes;
      HTTPLogRowOf(document, kDefaultMaxContent, row, notes);
      writer.Insert(row);
    }
    writer.Commit();
    writer.Close();
  }
  database.Disconnect();
  {
    // Everything into the main file, then the page holding row 200 overwritten.
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(database.FileName()).constData(), &db);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  QFile file(database.FileName());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  const qsizetype at = bytes.indexOf("BODY0200");
  ASSERT_GT(at, 0);
  constexpr qsizetype kPage = 4096;
  const qsizetype page = at / kPage * kPage;
  ASSERT_TRUE(file.seek(page));
  file.write(QByteArray(kPage, '\xee'));
  file.close();

  database.Connect();
  EXPECT_FALSE(database.Verify(true));
  database.Repair();
  const TSalvage salvage = database.LastSalvage();
  EXPECT_TRUE(salvage.Salvaged);
  EXPECT_GT(salvage.Unreadable, 0);
  EXPECT_LT(salvage.Unreadable, 40);  // one page's worth, not the rest of the table
  EXPECT_EQ(salvage.Kept + salvage.Unreadable, kRows);
  EXPECT_EQ(database.RowCount(), salvage.Kept);
  EXPECT_TRUE(database.Verify(true));
  // Rows on both sides of the damage are there.
  THTTPLogTable browse(database);
  browse.Open();
  ASSERT_EQ(browse.RecordCount(), salvage.Kept);
  EXPECT_EQ(browse.FieldValue(0, THTTPLogColumn::URL).toByteArray(),
            "http://example.test/MARK0000");
  EXPECT_EQ(browse.FieldValue(browse.RecordCount() - 1, THTTPLogColumn::URL).toByteArray(),
            "http://example.test/MARK0399");
  browse.Close();
  database.Disconnect();
}
