// Exchanges in flight in the traffic list: the merge of the engine's snapshots into rows, and
// a held request, a tunnel and an event stream shown while open and replaced by their stored rows.
#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <thread>

#include "LoopbackPeers.h"
#include "MainFormAccess.h"
#include "MainFormFixture.h"
#include "ui/LiveRows.h"
#include "ui/TrafficListModel.h"
#include "ui/skin/SkinButton.h"

namespace {

// Records the listener's calls as text: "-2" removes live row 2, "+3..4" appends rows 3 to 4.
struct TCallLog : TLiveRows::TListener {
  // Pending rises on each Before call and falls on each After call; a value of 0 after an update
  // shows every change was closed.
  QStringList Calls;
  int Pending = 0;
  void BeforeRemove(int AIndex) override {
    Calls << QStringLiteral("-%1").arg(AIndex);
    ++Pending;
  }
  void AfterRemove() override { --Pending; }
  void BeforeAppend(int AFirst, int ALast) override {
    Calls << QStringLiteral("+%1..%2").arg(AFirst).arg(ALast);
    ++Pending;
  }
  void AfterAppend() override { --Pending; }
};

// Builds a snapshot entry with a URL that is unique per id.
TLiveExchangeView View(uint64_t AId, uint64_t ABytes = 0, int64_t AElapsed = 0) {
  TLiveExchangeView view;
  view.Id = AId;
  view.Method = "GET";
  view.URL = "http://127.0.0.1/" + std::to_string(AId);
  view.Bytes = ABytes;
  view.ElapsedMs = AElapsed;
  return view;
}

TEST(LiveRows, SnapshotsMergeAppendingAtTheEndAndEndedRowsWaitForTheirStoredRows) {
  using namespace std::chrono_literals;
  const auto t0 = TLiveRows::TClock::now();
  struct TStep {
    std::vector<uint64_t> Snapshot;
    bool StoredArrived;
    std::chrono::milliseconds At;
    QStringList Calls;
    std::vector<uint64_t> Rows;  // ids shown after the step
  };
  // Traced: at 750 ms stored rows arrive, so the ended row 2 at index 1 goes, then 4 is added at
  // index 2. Rows 1 and 4 end at 1000 ms; they are still shown 900 ms later and gone 1000 ms after
  // ending. Removals come in falling index order ("-2" before "-0"), so indexes not yet removed
  // stay valid, and appends follow removals.
  const TStep steps[] = {
      {{1, 2}, false, 0ms, {"+0..1"}, {1, 2}},
      {{1, 2, 3}, false, 250ms, {"+2..2"}, {1, 2, 3}},
      // 2 has ended: it stays until stored rows arrive.
      {{1, 3}, false, 500ms, {}, {1, 2, 3}},
      {{1, 3, 4}, true, 750ms, {"-1", "+2..2"}, {1, 3, 4}},
      // 1 and 4 end; nothing is stored for them: they go after the grace time.
      {{3}, false, 1000ms, {}, {1, 3, 4}},
      {{3}, false, 1900ms, {}, {1, 3, 4}},
      {{3, 5}, false, 2000ms, {"-2", "-0", "+1..1"}, {3, 5}},
      {{}, true, 2250ms, {"-1", "-0"}, {}},
  };
  TLiveRows rows;
  for (const TStep& step : steps) {
    std::vector<TLiveExchangeView> snapshot;
    // Bytes are ten times the id, and ElapsedMs is the step's time.
    for (uint64_t id : step.Snapshot) snapshot.push_back(View(id, id * 10, step.At.count()));
    TCallLog log;
    rows.Update(snapshot, step.StoredArrived, t0 + step.At, log);
    EXPECT_EQ(log.Calls, step.Calls) << "at " << step.At.count() << " ms";
    EXPECT_EQ(log.Pending, 0);
    std::vector<uint64_t> shown;
    for (int i = 0; i < rows.Count(); ++i) shown.push_back(rows.Row(i).Id);
    EXPECT_EQ(shown, step.Rows) << "at " << step.At.count() << " ms";
  }
  // Rows still in flight carry the snapshot's bytes and time; an ended row keeps its last ones.
  TCallLog ignored;
  // Row 7 is the only row here, because the update at 2250 ms left the list empty.
  rows.Update({View(7, 70, 3000)}, false, t0 + 3s, ignored);
  rows.Update({View(7, 99, 3250)}, false, t0 + 3250ms, ignored);
  ASSERT_EQ(rows.Count(), 1);
  EXPECT_EQ(rows.Row(0).Bytes, 99u);
  EXPECT_EQ(rows.Row(0).ElapsedMs, 3250);
  // Missing from the snapshot, row 7 is marked Ended but keeps its last bytes and time.
  rows.Update({}, false, t0 + 3500ms, ignored);
  EXPECT_TRUE(rows.Row(0).Ended);
  EXPECT_EQ(rows.Row(0).Bytes, 99u);
}

// Holds an origin's answer (or the rest of it) until released; bounded.
struct TGate {
  // Atomic, because the test thread sets it while an origin thread polls it.
  std::atomic<bool> Open{false};
  // Checks every 10 ms and gives up after 1000 checks, so a gate never opened still releases after
  // about ten seconds.
  void Wait() const {
    for (int i = 0; i < 1000 && !Open.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

// Column 3 holds the method. Returns -1 when no row from AFrom on has that method.
int RowOf(const THTTPLogTableModel& AModel, const QString& AMethod, int AFrom) {
  for (int row = AFrom; row < AModel.rowCount(); ++row)
    if (AModel.index(row, 3).data().toString() == AMethod) return row;
  return -1;
}

TEST_F(MainFormTest, HeldRequestTunnelAndStreamShowInFlightAndGiveWayToTheirStoredRows) {
  StartWindow();
  THTTPLogTableModel& model = *Form->HTTPLogDataSource;
  // Fatal mode stops the test at the first inconsistency between the model's signals and its row
  // counts while live rows come and go.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const int port = FreePort();
  Parts(*Form).PortSkinEdit()->setText(QString::number(port));
  Parts(*Form).ServerButton()->click();
  ASSERT_TRUE(Form->ServerRunning());

  TGate heldGate, streamGate;
  // The held origin answers only once heldGate opens.
  vtest::TScriptedOrigin held({"", 0, true}, [&](int AFd) {
    heldGate.Wait();
    vtest::SendAllBytes(AFd, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  vtest::TScriptedOrigin stream(
      {"HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\n\r\n", 0, true}, [&](int AFd) {
        vtest::SendAllBytes(AFd, "data: 1\n\n");
        streamGate.Wait();
        vtest::SendAllBytes(AFd, "data: 2\n\n");
      });
  vtest::TEchoServer echo;
  const auto url = [](int APort, const char* APath) {
    return "http://127.0.0.1:" + std::to_string(APort) + APath;
  };

  vtest::TAsyncFetch heldClient(
      port, "GET " + url(held.Port(), "/poll") + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  // The held row appears before the other exchanges start, so it is live row 0 and the stream's
  // row is found from 1 on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.LiveRowCount() == 1; }, 5000));
  vtest::TAsyncFetch streamClient(
      port, "GET " + url(stream.Port(), "/events") + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  vtest::TRawClient tunnel(port);
  ASSERT_TRUE(tunnel.Connected());
  const std::string target = "127.0.0.1:" + std::to_string(echo.Port());
  tunnel.Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  // Reads more until the end of the head arrives, at most ten times.
  std::string established = tunnel.ReadAtLeast(1);
  for (int i = 0; i < 10 && established.find("\r\n\r\n") == std::string::npos; ++i)
    established += tunnel.ReadAtLeast(1);
  ASSERT_EQ(established.rfind("HTTP/1.0 200 Connection established\r\n", 0), 0u) << established;
  tunnel.Send("hello");
  EXPECT_EQ(tunnel.ReadAtLeast(5), "hello");

  // Three rows in flight after the stored ones (none yet), refreshed by the live list.
  const int stored = model.StoredRowCount();
  EXPECT_EQ(stored, 0);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // "9" is the length of the first event, "data: 1\n\n", and "5" is the echoed "hello".
        return model.LiveRowCount() == 3 &&
               model.index(RowOf(model, "GET", 1), 2).data().toString() == "9" &&
               model.index(RowOf(model, "CONNECT", 0), 2).data().toString() == "5";
      },
      5000));
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.index(0, 5).data().toString().toStdString(), url(held.Port(), "/poll"));
  EXPECT_EQ(model.index(0, 2).data().toString(), "");  // nothing has come yet
  const int streamRow = RowOf(model, "GET", 1);
  EXPECT_EQ(model.index(streamRow, 5).data().toString().toStdString(),
            url(stream.Port(), "/events"));
  EXPECT_EQ(model.index(RowOf(model, "CONNECT", 0), 5).data().toString().toStdString(), target);
  for (int row = 0; row < 3; ++row) {
    // Column 4 shows an ellipsis while a row is still live.
    EXPECT_EQ(model.index(row, 4).data().toString(), QStringLiteral("\u2026"));
    EXPECT_TRUE(model.IsLiveRow(row));
    EXPECT_FALSE(model.index(row, 0).data().toString().isEmpty());
  }
  // Time to Load counts while the exchange is open.
  const auto elapsed = [&](int ARow) {
    // Drops the last two characters of the text before reading the number.
    return model.index(ARow, 1).data().toString().chopped(2).toLongLong();
  };
  const qlonglong before = elapsed(0);
  // Waiting for a rise of 200 shows the time keeps counting while the exchange is open.
  ASSERT_TRUE(QTest::qWaitFor([&] { return elapsed(0) >= before + 200; }, 3000));

  // Each one ends and its stored row takes its place; the stored rows come first.
  heldGate.Open = true;
  // After the client finishes, the held exchange's stored row takes row 0 and the still-live
  // stream follows it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return heldClient.Done.load(); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return model.StoredRowCount() == 1 && model.LiveRowCount() == 2; }, 5000));
  EXPECT_EQ(model.index(0, 4).data().toString(), "200");
  EXPECT_EQ(model.index(0, 5).data().toString().toStdString(), url(held.Port(), "/poll"));
  EXPECT_FALSE(model.IsLiveRow(0));
  EXPECT_TRUE(model.IsLiveRow(1));

  streamGate.Open = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return streamClient.Done.load(); }, 10000));
  // Closing the tunnel ends the CONNECT exchange, which is stored like the other two.
  tunnel.Close();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return model.StoredRowCount() == 3 && model.LiveRowCount() == 0; }, 5000));
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(RowOf(model, "CONNECT", 0) >= 0, true);
  for (int row = 0; row < 3; ++row)
    EXPECT_NE(model.index(row, 4).data().toString(), QStringLiteral("\u2026"));
}

// Stopping the server ends the exchange still in flight; its live row goes and no stored row
// replaces it.
TEST_F(MainFormTest, StopEndsTheExchangesInFlightAndTheirRowsGo) {
  StartWindow();
  THTTPLogTableModel& model = *Form->HTTPLogDataSource;
  const int port = FreePort();
  Parts(*Form).PortSkinEdit()->setText(QString::number(port));
  Parts(*Form).ServerButton()->click();
  ASSERT_TRUE(Form->ServerRunning());
  TGate gate;
  vtest::TScriptedOrigin held({"", 0, true}, [&](int) { gate.Wait(); });
  vtest::TAsyncFetch client(port, "GET http://127.0.0.1:" + std::to_string(held.Port()) +
                                      "/poll HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.LiveRowCount() == 1; }, 5000));
  Parts(*Form).ServerButton()->click();
  EXPECT_FALSE(Form->ServerRunning());
  EXPECT_EQ(model.LiveRowCount(), 0);
  EXPECT_EQ(model.rowCount(), 0);  // stop cut it short: not stored
  EXPECT_EQ(Form->ProxyServer.LiveExchanges().Count(), 0u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.Done.load(); }, 10000));
  // Opens the gate so the origin's handler returns at once instead of waiting out the full ten
  // seconds.
  gate.Open = true;
}

}  // namespace
