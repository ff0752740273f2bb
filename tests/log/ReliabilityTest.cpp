// Reliability of recording under load, across a crash and a clean stop, and with a huge body.
// Slower than the unit tests (seconds each); every loop is bounded in count and time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <set>
#include <thread>

#include "LogTestSupport.h"
#include "LoopbackPeers.h"

namespace {

std::string Answer(const std::string& ARequest) {
  // The body names the request target so that every row can be told apart.
  const std::size_t start = ARequest.find(' ') + 1;
  const std::string target = ARequest.substr(start, ARequest.find(' ', start) - start);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(target.size()) + "\r\n\r\n" + target;
}

std::string Get(int AOriginPort, const std::string& APath) {
  const std::string host = "127.0.0.1:" + std::to_string(AOriginPort);
  return "GET http://" + host + APath + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
}

// Waits until ADone() holds, at most ASeconds.
bool PumpUntil(const std::function<bool()>& ADone, int ASeconds) {
  QDeadlineTimer deadline(ASeconds * 1000);
  while (!deadline.hasExpired()) {
    if (ADone()) return true;
    QThread::msleep(20);
  }
  return false;
}

TEST(Reliability, SixtyFourClientsFiveThousandDocumentsFiveThousandRows) {
  constexpr int kClients = 64, kDocuments = 5000;
  TTempStore store;
  vtest::TRecordingOrigin origin(Answer);
  TRecordingProxy proxy(store.TrafficToDB);
  std::atomic<int> next{0}, answered{0}, finished{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < kDocuments;) {
        const std::string path = "/doc/" + std::to_string(i);
        if (vtest::FetchThroughProxy(proxy.Port(), Get(origin.Port(), path)).find(path) !=
            std::string::npos) {
          answered.fetch_add(1);
        }
      }
      finished.fetch_add(1);
    });
  }
  const bool done = PumpUntil([&] { return finished.load() == kClients; }, 90);
  for (auto& client : clients) client.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(answered.load(), kDocuments);
  // A connection hands its document over after the browser has the response: the last ones may
  // still be on their way to the writer.
  PumpUntil(
      [&] {
        store.Browse.Refresh();
        return store.Browse.RecordCount() >= kDocuments;
      },
      30);
  ASSERT_EQ(store.Browse.RecordCount(), kDocuments);
  std::set<QByteArray> urls;
  for (int row = 0; row < kDocuments; ++row) {
    urls.insert(store.Browse.FieldValue(row, THTTPLogColumn::URL).toByteArray());
  }
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(kDocuments));  // none twice, none missing
  store.Writer.Stop();
  EXPECT_TRUE(store.Database.Verify());
}

TEST(Reliability, HundredMegabyteBodyIsStoredByteForByte) {
  constexpr std::size_t kSize = 100u * 1024 * 1024;
  std::string body(kSize, '\0');
  uint32_t state = 12345;
  for (std::size_t i = 0; i < kSize; i += 4) {
    state = state * 1664525u + 1013904223u;
    std::memcpy(&body[i], &state, 4);
  }
  TTempStore store;
  vtest::TRecordingOrigin origin([&body](const std::string&) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
  });
  TRecordingProxy proxy(store.TrafficToDB);
  std::string reply;
  std::thread client(
      [&] { reply = vtest::FetchThroughProxy(proxy.Port(), Get(origin.Port(), "/big")); });
  std::atomic<bool> clientDone{false};
  const bool done = PumpUntil(
      [&] {
        store.Browse.Refresh();
        return store.Browse.RecordCount() == 1;
      },
      120);
  client.join();
  clientDone = true;
  ASSERT_TRUE(done);
  EXPECT_EQ(reply.size(), kSize + reply.find("\r\n\r\n") + 4);
  EXPECT_EQ(store.Browse.FieldValue(0, THTTPLogColumn::ContentLength).toLongLong(),
            static_cast<qlonglong>(kSize));
  const QByteArray stored = store.Browse.CurrentContent();
  ASSERT_EQ(static_cast<std::size_t>(stored.size()), kSize);
  EXPECT_TRUE(std::memcmp(stored.constData(), body.data(), kSize) == 0);
}

// vantrel-proxy as a child process recording into a temporary AppDir.
class ProxyProcess : public testing::Test {
 protected:
  QTemporaryDir AppDir;
  QProcess Child;
  int Port = 0;

  void SetUp() override {
    Child.setProgram(QStringLiteral(VANTREL_PROXY_PROGRAM));
    Child.setArguments({"--port", "0", "--bind", "127.0.0.1", "--app-dir", AppDir.path()});
    Child.start();
    ASSERT_TRUE(Child.waitForStarted(10000));
    QByteArray line;
    QDeadlineTimer deadline(15000);
    while (!line.contains('\n') && !deadline.hasExpired()) {
      Child.waitForReadyRead(200);
      line += Child.readAllStandardOutput();
    }
    const auto match = QRegularExpression(":(\\d+), recording").match(QString::fromLatin1(line));
    ASSERT_TRUE(match.hasMatch()) << line.constData();
    Port = match.captured(1).toInt();
  }
  void TearDown() override {
    if (Child.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(Child.processId()), SIGKILL);
      Child.waitForFinished(10000);
    }
  }
  QString DbFile() const { return AppDir.path() + QStringLiteral("/Database/HTTPLog.db"); }

  // URLs in the file as another process sees them now (committed rows only).
  std::set<std::string> CommittedUrls() {
    std::set<std::string> urls;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(DbFile()).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT URL FROM HTTPLog", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
          urls.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return urls;
  }
  // Reopens the file as the window would and returns its URLs; the file must verify.
  std::multiset<std::string> ReopenedUrls() {
    TDatabase db;
    db.SetDirectory(AppDir.path() + QStringLiteral("/Database"));
    db.Connect();
    EXPECT_TRUE(db.Verify());
    THTTPLogTable table(db);
    table.Open();
    std::multiset<std::string> urls;
    for (int row = 0; row < table.RecordCount(); ++row) {
      urls.insert(table.FieldValue(row, THTTPLogColumn::URL).toByteArray().toStdString());
      EXPECT_EQ(table.FieldValue(row, THTTPLogColumn::StatusCode).toInt(), 200);
    }
    return urls;
  }
};

TEST_F(ProxyProcess, KillDuringRecordingKeepsEveryFinishedRow) {
  vtest::TRecordingOrigin origin(Answer);
  std::atomic<bool> stop{false};
  std::atomic<int> next{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      for (int i; !stop && (i = next.fetch_add(1)) < 20000;) {
        vtest::FetchThroughProxy(Port, Get(origin.Port(), "/k/" + std::to_string(i)));
      }
    });
  }
  std::set<std::string> seen;
  QDeadlineTimer deadline(30000);
  while (seen.size() < 300 && !deadline.hasExpired()) {
    QThread::msleep(20);
    seen = CommittedUrls();
  }
  ::kill(static_cast<pid_t>(Child.processId()), SIGKILL);  // in the middle of recording
  stop = true;
  for (auto& client : clients) client.join();
  ASSERT_TRUE(Child.waitForFinished(10000));
  ASSERT_GE(seen.size(), 300u);
  const auto reopened = ReopenedUrls();
  for (const std::string& url : seen) EXPECT_EQ(reopened.count(url), 1u) << url;
  EXPECT_GE(reopened.size(), seen.size());
}

TEST_F(ProxyProcess, SigtermLetsEveryQueuedWriteFinish) {
  // Fewer than the writer's queue holds: the hand-offs must not wait for the held lock.
  constexpr int kDocuments = 200;
  vtest::TRecordingOrigin origin(Answer);
  // Hold the file's write lock so the child's writes queue up behind it: the stop must then
  // wait for them instead of finding them already done.
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(DbFile()).constData(), &blocker), SQLITE_OK);
  // The writer indexes while idle and may hold the lock for a moment.
  sqlite3_busy_timeout(blocker, 5000);
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::atomic<int> next{0}, answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < kDocuments;) {
        const std::string path = "/t/" + std::to_string(i);
        if (vtest::FetchThroughProxy(Port, Get(origin.Port(), path)).find(path) !=
            std::string::npos) {
          answered.fetch_add(1);
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), kDocuments);
  ::kill(static_cast<pid_t>(Child.processId()), SIGTERM);
  EXPECT_FALSE(Child.waitForFinished(300));  // still writing what was queued
  sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
  ASSERT_TRUE(Child.waitForFinished(30000));
  EXPECT_EQ(Child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(Child.exitCode(), 0);
  const auto urls = ReopenedUrls();
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(kDocuments));
  EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()).size(),
            static_cast<std::size_t>(kDocuments));
}

// A log that cannot be written stops the program with status 1 and a message, never a claim
// that it records. Root writes read-only files, so that case is tried only when it bites.
TEST(ProxyStart, UnwritableLogEndsTheProgramWithStatusOne) {
  const struct {
    const char* Name;
    bool ReadOnlyFile;  // else the journal's name is taken by a folder
  } cases[] = {{"read-only file", true}, {"journal cannot be made", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir appDir;
    {
      TDatabase db;
      db.SetDirectory(appDir.path() + QStringLiteral("/Database"));
      db.Connect();
    }
    const QString file = appDir.path() + QStringLiteral("/Database/HTTPLog.db");
    if (c.ReadOnlyFile) {
      ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner));
      if (::access(QFile::encodeName(file).constData(), W_OK) == 0) continue;  // root
    } else {
      QFile::remove(file + QStringLiteral("-wal"));
      ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("-wal")));
    }
    QProcess child;
    child.start(QStringLiteral(VANTREL_PROXY_PROGRAM),
                {"--port", "0", "--bind", "127.0.0.1", "--app-dir", appDir.path()});
    ASSERT_TRUE(child.waitForFinished(15000));
    EXPECT_EQ(child.exitCode(), 1);
    EXPECT_FALSE(child.readAllStandardOutput().contains("recording to"));
    EXPECT_TRUE(child.readAllStandardError().contains("cannot record: "));
  }
}

TEST_F(ProxyProcess, PortAlreadyTakenIsAClearFailure) {
  QProcess second;
  second.start(QStringLiteral(VANTREL_PROXY_PROGRAM),
               {"--port", QString::number(Port), "--bind", "127.0.0.1", "--no-record"});
  ASSERT_TRUE(second.waitForFinished(15000));
  EXPECT_NE(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardError().contains("cannot listen on 127.0.0.1:"));
}

}  // namespace
