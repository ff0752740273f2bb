// The recording session as both mains use it, headless: start and stop in order with the state
// passing through starting, listening, stopping and stopped; a relayed document stored by the
// stop; and a stop under another program's write lock with a full queue, bounded by the
// writer's deadline, every document counted.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "LoopbackPeers.h"
#include "log/HTTPLogTable.h"
#include "proxy/LiveExchanges.h"
#include "record/RecordingSession.h"

namespace {

class Session : public testing::Test {
 protected:
  void Open(const TLogWriterLimits& ALimits = {}) {
    Recording.SetAppDir(AppDir());
    Recording.Writer.SetLimits(ALimits);
    Recording.OpenLog(AppDir() + QStringLiteral("Database"));
    Recording.Server.AddBinding().Port = 0;
    QObject::connect(&Recording, &TRecordingSession::StateChanged,
                     [this](TServerState AState) { States.push_back(AState); });
  }
  QString AppDir() const { return Dir.path() + QStringLiteral("/"); }
  int Port() { return Recording.Server.Bindings().front().Port; }
  std::string Get(int AOriginPort, int AIndex) {
    return "GET http://127.0.0.1:" + std::to_string(AOriginPort) + "/" + std::to_string(AIndex) +
           " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  }
  QByteArray ErrorLog() const {
    QFile file(AppDir() + QStringLiteral("error.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir Dir;
  std::vector<TServerState> States;  // outlives the session, which may stop as it goes
  TRecordingSession Recording;
};

TEST_F(Session, StartsAndStopsInOrderAndStoresWhatWasRelayed) {
  Open();
  vtest::TRecordingOrigin origin(
      [](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\nhello"); });
  Recording.Start();
  EXPECT_EQ(Recording.State(), TServerState::Listening);
  EXPECT_TRUE(Recording.Writer.Running());
  const std::string reply = vtest::FetchThroughProxy(Port(), Get(origin.Port(), 1));
  EXPECT_NE(reply.find("hello"), std::string::npos) << reply;
  const TWriterStop stop = Recording.Stop();
  EXPECT_EQ(Recording.State(), TServerState::Stopped);
  EXPECT_FALSE(Recording.Server.Active());
  EXPECT_FALSE(Recording.Writer.Running());
  EXPECT_TRUE(stop.InTime);
  EXPECT_EQ(stop.NotStored + stop.Refused, 0);
  EXPECT_EQ(Recording.Database.RowCount(), 1);
  EXPECT_EQ(States, (std::vector<TServerState>{TServerState::Starting, TServerState::Listening,
                                               TServerState::Stopping, TServerState::Stopped}));

  // A second start restarts the writer; Close leaves the file closed cleanly.
  Recording.Start();
  EXPECT_TRUE(Recording.Writer.Running());
  Recording.Close();
  EXPECT_FALSE(Recording.Database.Connected());
  EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().constData();
}

// A port another program holds: the start throws and the state goes back to stopped.
TEST_F(Session, FailedStartGoesBackToStopped) {
  Open();
  int port = 0;
  const int holder = vtest::ListenLoopback(port);
  Recording.Server.Bindings().front().Port = port;
  EXPECT_THROW(Recording.Start(), std::exception);
  EXPECT_EQ(Recording.State(), TServerState::Stopped);
  ::close(holder);
}

// Another program holds the write lock for the whole stop: two documents are queued, four
// connections wait to hand theirs over. The stop ends within the deadline; the four are
// released, the two given up at the deadline, all six named in error.log.
TEST_F(Session, StopUnderAHeldWriteLockAndAFullQueueKeepsItsDeadline) {
  constexpr int kDeadlineMs = 1500;
  TLogWriterLimits limits;
  limits.MaxQueuedDocuments = 2;
  limits.StopDeadlineMs = kDeadlineMs;
  Open(limits);
  vtest::TRecordingOrigin origin(
      [](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\nbody"); });
  sqlite3* other = nullptr;
  sqlite3_open(QFile::encodeName(Recording.Database.FileName()).constData(), &other);
  // The writer indexes while idle and may hold the lock for a moment.
  sqlite3_busy_timeout(other, 5000);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  Recording.Start();
  std::vector<std::unique_ptr<vtest::TAsyncFetch>> browsers;
  for (int i = 0; i < 6; ++i)
    browsers.push_back(std::make_unique<vtest::TAsyncFetch>(Port(), Get(origin.Port(), i)));
  QDeadlineTimer settle(10000);
  while (Recording.Writer.Queued() < 2 && !settle.hasExpired()) QThread::msleep(5);
  QThread::msleep(300);  // the other four reach the full queue
  ASSERT_EQ(Recording.Writer.Queued(), 2);

  const auto began = std::chrono::steady_clock::now();
  const TWriterStop stop = Recording.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began,
            std::chrono::milliseconds(kDeadlineMs + 2000));
  EXPECT_EQ(Recording.State(), TServerState::Stopped);
  EXPECT_EQ(stop.NotStored, 2);
  EXPECT_EQ(stop.Refused, 4);
  EXPECT_FALSE(stop.InTime);
  browsers.clear();
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  const QByteArray log = ErrorLog();
  EXPECT_EQ(log.count(": not recorded"), 6) << log.constData();
  EXPECT_TRUE(log.contains("At shutdown 6 documents were not recorded")) << log.constData();
}

// Four large bodies at once, two downloads (one chunked) and two uploads, over a record memory
// that holds little more than one: while the writer is held the others wait in spool files under
// Temp, owner-only; every row then gets its bodies byte for byte and Temp is left empty.
TEST_F(Session, BodiesOverTheRecordMemorySpoolAndAreStoredWhole) {
  Open();
  Recording.SetRecordMemory(3 << 20);
  constexpr std::size_t kSize = std::size_t(2) << 20;
  const auto bodyOf = [](int AIndex) {
    std::mt19937 random(static_cast<unsigned>(AIndex) + 1);
    std::string body(kSize, '\0');
    for (char& c : body) c = static_cast<char>(random() & 0xff);
    return body;
  };
  vtest::TKeepAliveOrigin origin([&](const std::string& ARequest, int, int) {
    const std::string close = "Connection: close\r\n\r\n";
    if (ARequest.rfind("GET /0 ", 0) == 0) {
      return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n" + close +
             bodyOf(0);
    }
    if (ARequest.rfind("GET /1 ", 0) == 0) {
      std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + close;
      const std::string body = bodyOf(1);
      for (std::size_t at = 0; at < body.size(); at += 65536) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", std::min<std::size_t>(65536, kSize - at));
        chunked += size + body.substr(at, 65536) + "\r\n";
      }
      return chunked + "0\r\n\r\n";
    }
    return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + close + "ok";
  });
  const std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  const auto request = [&](int AIndex) {
    if (AIndex < 2) {
      return "GET http://" + host + "/" + std::to_string(AIndex) + " HTTP/1.1\r\nHost: " + host +
             "\r\nConnection: close\r\n\r\n";
    }
    return "POST http://" + host + "/" + std::to_string(AIndex) + " HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Length: " + std::to_string(kSize) + "\r\nConnection: close\r\n\r\n" +
           bodyOf(AIndex);
  };
  Recording.Start();
  const QDir temp(AppDir() + QStringLiteral("Temp"));
  {
    std::unique_lock<std::mutex> hold(Recording.Writer.WriteLock());
    std::vector<std::unique_ptr<vtest::TAsyncFetch>> browsers;
    for (int i = 0; i < 4; ++i)
      browsers.push_back(std::make_unique<vtest::TAsyncFetch>(Port(), request(i)));
    for (const auto& browser : browsers) {
      QDeadlineTimer done(20000);
      while (!browser->Done && !done.hasExpired()) QThread::msleep(5);
      ASSERT_TRUE(browser->Done);
      EXPECT_NE(browser->Reply.find("200 OK"), std::string::npos);
    }
    EXPECT_LE(Recording.RecordMemory().Used(), Recording.RecordMemory().Limit());
    const QStringList spooled = temp.entryList(QDir::Files);
    EXPECT_GE(spooled.size(), 2);
    for (const QString& name : spooled) {
      EXPECT_EQ(QFile(temp.filePath(name)).permissions() & 0x0077, 0) << qPrintable(name);
    }
  }
  QDeadlineTimer stored(20000);
  while (Recording.Database.RowCount() < 4 && !stored.hasExpired()) QThread::msleep(10);
  ASSERT_EQ(Recording.Database.RowCount(), 4);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(Recording.Database.FileName()).constData(), &db),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT URL, PostParameters, Content FROM HTTPLog", -1, &st, nullptr),
      SQLITE_OK);
  int rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const std::string url = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    const int index = url.back() - '0';
    const int column = index < 2 ? 2 : 1;
    const std::string kept(static_cast<const char*>(sqlite3_column_blob(st, column)),
                           static_cast<std::size_t>(sqlite3_column_bytes(st, column)));
    EXPECT_TRUE(kept == bodyOf(index)) << url << ": " << kept.size() << " bytes";
    ++rows;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(rows, 4);
  // The writer drops a document (its spool file and its share of the budget) just after the
  // commit that made its row visible.
  QDeadlineTimer given(5000);
  while ((Recording.RecordMemory().Used() != 0 || !temp.entryList(QDir::Files).isEmpty()) &&
         !given.hasExpired()) {
    QThread::msleep(5);
  }
  EXPECT_TRUE(temp.entryList(QDir::Files).isEmpty());
  EXPECT_EQ(Recording.RecordMemory().Used(), 0);
  EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().constData();
}

// A spool file that a run which crashed left in Temp is gone once the next run starts: relaying
// only (no writer), and recording (the writer's start).
TEST_F(Session, SpoolFilesLeftByACrashedRunAreRemovedAtStartUp) {
  ASSERT_TRUE(QDir().mkpath(AppDir() + QStringLiteral("Temp")));
  QFile left(AppDir() + QStringLiteral("Temp/spool-999999999-7"));
  const auto leave = [&] {
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("a body of a run that ended before storing it");
    left.close();
  };
  leave();
  Recording.SetAppDir(AppDir());
  Recording.SetRecording(false);
  Recording.Server.AddBinding().Port = 0;
  Recording.Start();
  EXPECT_FALSE(QFile::exists(left.fileName()));
  Recording.Stop();

  leave();
  Recording.SetRecording(true);
  Recording.OpenLog(AppDir() + QStringLiteral("Database"));
  EXPECT_FALSE(QFile::exists(left.fileName()));
}

// Recording off, a body nobody copies moves by splice: a long body framed by its length and one
// framed by the close reach the browser byte for byte, the live registry counts the bytes so far
// while the origin holds the rest, and an origin that closes before its length ends the
// browser's connection short instead of passing for complete.
TEST_F(Session, UnrecordedBodiesPassWholeAndCountedAndAnEarlyCloseStaysShort) {
  Open();
  Recording.SetRecording(false);
  Recording.Start();
  constexpr std::size_t kSize = std::size_t(3) << 20;
  std::string body(kSize, '\0');
  std::mt19937 random(7);
  for (char& c : body) c = static_cast<char>(random() & 0xff);
  const struct {
    const char* Name;
    std::string Head;
    std::size_t Sent;  // of the body
    bool Whole;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n", kSize,
       true},
      {"close", "HTTP/1.0 200 OK\r\n\r\n", kSize, true},
      {"early close", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n",
       kSize / 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    vtest::TScriptedOrigin origin({c.Head, 0, true}, [&](int AFd) {
      vtest::SendAllBytes(AFd, body.substr(0, 65536));
      const std::lock_guard<std::mutex> wait(gate);  // the test has seen the first bytes
      vtest::SendAllBytes(AFd, body.substr(65536, c.Sent - 65536));
    });
    vtest::TAsyncFetch browser(Port(),
                               "GET http://127.0.0.1:" + std::to_string(origin.Port()) +
                                   "/big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QDeadlineTimer first(10000);
    uint64_t seen = 0;
    while (seen < 65536 && !first.hasExpired()) {
      const auto live = Recording.Server.LiveExchanges().Snapshot();
      seen = live.empty() ? 0 : live.front().Bytes;
      QThread::msleep(5);
    }
    EXPECT_EQ(seen, 65536u);
    held.unlock();
    QDeadlineTimer done(20000);
    while (!browser.Done && !done.hasExpired()) QThread::msleep(5);
    ASSERT_TRUE(browser.Done);
    const std::size_t at = browser.Reply.find("\r\n\r\n");
    ASSERT_NE(at, std::string::npos);
    const std::string got = browser.Reply.substr(at + 4);
    EXPECT_EQ(got.size(), c.Sent);
    EXPECT_TRUE(got == body.substr(0, c.Sent)) << "the bytes differ";
  }
  EXPECT_EQ(Recording.Database.RowCount(), 0);
}

// The recorder's copies keep to --max-content: an upload and a download longer than it are stored
// cut at it, the row telling the whole sizes and the cut, while the browser and the origin still
// get every byte.
TEST_F(Session, CopiesKeepToTheContentLimit) {
  TLogWriterLimits limits;
  limits.MaxContent = 1 << 20;
  Open(limits);
  constexpr std::size_t kSize = std::size_t(3) << 20;
  const std::string body(kSize, 'x');
  vtest::TKeepAliveOrigin origin([&](const std::string&, int, int) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) +
           "\r\nConnection: close\r\n\r\n" + body;
  });
  Recording.Start();
  const std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  const std::string reply =
      vtest::FetchThroughProxy(Port(), "POST http://" + host + "/up HTTP/1.1\r\nHost: " + host +
                                           "\r\nContent-Length: " + std::to_string(kSize) +
                                           "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(reply.size() - reply.find("\r\n\r\n") - 4, kSize);
  QDeadlineTimer stored(20000);
  while (Recording.Database.RowCount() < 1 && !stored.hasExpired()) QThread::msleep(10);
  ASSERT_EQ(Recording.Database.RowCount(), 1);
  EXPECT_GT(origin.Requests().front().size(), kSize);  // the whole upload went on

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(Recording.Database.FileName()).constData(), &db),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT length(PostParameters), length(Content), RequestLength, "
                               "WireLength, Outcome FROM HTTPLog",
                               -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(st, 0), 1 << 20);
  EXPECT_EQ(sqlite3_column_int64(st, 1), 1 << 20);
  EXPECT_EQ(sqlite3_column_int64(st, 2), static_cast<int64_t>(kSize));
  EXPECT_EQ(sqlite3_column_int64(st, 3), static_cast<int64_t>(kSize));
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)),
               "cut at 1 MiB (3,145,728 bytes)");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
