// The recording session as both mains use it, headless: start and stop in order with the state
// passing through starting, listening, stopping and stopped; a relayed document stored by the
// stop; and a stop under another program's write lock with a full queue, bounded by the
// writer's deadline, every document counted.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <memory>
#include <vector>

#include "LoopbackPeers.h"
#include "log/HTTPLogTable.h"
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
  TRecordingSession Recording;
  std::vector<TServerState> States;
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

}  // namespace
