// Exchanges relayed by the real engine through scripted loopback origins: each phase that the
// script delays shows in its timing column, the sizes and the outcome of bodies that were cut,
// compressed or cut short; and body copies over the shared memory budget spill to spool files
// and still reach the rows byte for byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <thread>

#include "LogTestSupport.h"
#include "LoopbackPeers.h"
#include "log/RecordedBody.h"

namespace {

using C = THTTPLogColumn;
using namespace std::chrono_literals;

constexpr int kDelayMs = 300;
// The delay as measured: the proxy's clock starts a little after the client's bytes left.
constexpr int kSeenMs = kDelayMs * 3 / 4;

std::string Get(int AOriginPort, const std::string& APath) {
  const std::string host = "127.0.0.1:" + std::to_string(AOriginPort);
  // The browser closes after one exchange: a kept connection would hold each read until idle.
  return "GET http://" + host + APath + " HTTP/1.1\r\nHost: " + host +
         "\r\nConnection: close\r\n\r\n";
}

void SendLater(int AFd, const std::string& ABytes) {
  std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
  vtest::SendAllBytes(AFd, ABytes);
}

// Each script delays one phase by kDelayMs: that phase's column holds about the delay and is the
// longest of the phases; the whole Time to Load holds it too.
TEST(ExchangeRecord, EachDelayedPhaseShowsInItsColumn) {
  const std::string body(5000, 'b');
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
  const struct {
    const char* Name;
    C Phase;
  } cases[] = {
      {"slow first byte", C::TimeWait},
      {"slow body", C::TimeReceive},
      // The engine sends the body to the origin as it arrives: a slow upload is send time.
      {"slow upload", C::TimeSend},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempStore store;
    TRecordingProxy proxy(store.TrafficToDB);
    const std::string name = c.Name;
    std::unique_ptr<vtest::TRecordingOrigin> answering;
    std::unique_ptr<vtest::TScriptedOrigin> scripted;
    int originPort = 0;
    if (name == "slow body") {
      scripted = std::make_unique<vtest::TScriptedOrigin>(
          vtest::TScriptedOrigin::TScript{head + body.substr(0, 100), 0, false}, [&body](int AFd) {
            SendLater(AFd, body.substr(100));
            ::shutdown(AFd, SHUT_WR);
          });
      originPort = scripted->Port();
    } else {
      answering = std::make_unique<vtest::TRecordingOrigin>([&](const std::string&) {
        if (name == "slow first byte")
          std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
        return head + body;
      });
      originPort = answering->Port();
    }
    vtest::TRawClient client(proxy.Port());
    ASSERT_TRUE(client.Connected());
    if (name == "slow upload") {
      const std::string host = "127.0.0.1:" + std::to_string(originPort);
      client.Send("POST http://" + host + "/up HTTP/1.1\r\nHost: " + host +
                  "\r\nConnection: close\r\nContent-Length: 6\r\n\r\na=");
      SendLater(client.Fd(), "1&b=2");
    } else {
      client.Send(Get(originPort, "/page"));
    }
    const std::string reply = client.ReadToClose();
    EXPECT_NE(reply.find(body), std::string::npos);
    ASSERT_TRUE(store.WaitRows(1));
    store.Browse.Refresh();
    const auto value = [&](C AColumn) { return store.Browse.FieldValue(0, AColumn); };
    EXPECT_GE(value(c.Phase).toLongLong(), kSeenMs);
    for (const C other :
         {C::TimeBlocked, C::TimeConnect, C::TimeSend, C::TimeWait, C::TimeReceive}) {
      ASSERT_FALSE(value(other).isNull()) << HTTPLogColumnName(other).toStdString();
      if (other != c.Phase) {
        EXPECT_LT(value(other).toLongLong(), value(c.Phase).toLongLong());
      }
    }
    EXPECT_EQ(value(C::TimeTLS).toLongLong(), -1);  // plain HTTP
    EXPECT_GE(value(C::Elapsed).toLongLong(), kSeenMs);
    EXPECT_EQ(value(C::WireLength).toLongLong(), 5000);
    EXPECT_TRUE(value(C::Outcome).isNull());
  }
}

// Sizes and outcomes: a gzip body (wire and decoded differ), a body past the content limit, an
// origin that closes early, a browser that leaves mid-body.
TEST(ExchangeRecord, SizesAndOutcomes) {
  TLogWriterLimits limits;
  limits.MaxContent = 64 * 1024;
  TTempStore store(limits);
  TRecordingProxy proxy(store.TrafficToDB);
  const QByteArray page = QByteArray("compressible text ").repeated(1000);
  const QByteArray gzip = MakeGzip(page);
  const std::string big(100000, 'x');

  vtest::TRecordingOrigin origin([&](const std::string& ARequest) -> std::string {
    if (ARequest.find(" /gzip ") != std::string::npos) {
      return "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Type: application/json\r\n"
             "Content-Length: " +
             std::to_string(gzip.size()) + "\r\n\r\n" + gzip.toStdString();
    }
    if (ARequest.find(" /big ") != std::string::npos) {
      return "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + big;
    }
    return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly this";  // /short
  });
  for (const char* path : {"/gzip", "/big", "/short"}) {
    vtest::FetchThroughProxy(proxy.Port(), Get(origin.Port(), path));
  }
  ASSERT_TRUE(store.WaitRows(3));

  // The browser leaves after the first bytes of a body that comes slowly.
  vtest::TScriptedOrigin slow(
      vtest::TScriptedOrigin::TScript{"HTTP/1.1 200 OK\r\nContent-Length: 4000000\r\n\r\nfirst", 0,
                                      false},
      [](int AFd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
        const std::string piece(64 * 1024, 'p');
        for (int i = 0; i < 60; ++i) {
          if (::send(AFd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
        }
      });
  {
    vtest::TRawClient client(proxy.Port());
    client.Send(Get(slow.Port(), "/left"));
    EXPECT_FALSE(client.ReadAtLeast(10).empty());
  }
  ASSERT_TRUE(store.WaitRows(4));
  store.Browse.Refresh();

  const struct {
    const char* Path;
    qlonglong Wire;
    qlonglong Decoded;  // -1: NULL
    const char* Outcome;
    const char* Extension;
  } cases[] = {
      {"/gzip", gzip.size(), page.size(), nullptr, ".json"},
      {"/big", 100000, 100000, "cut at 64 KiB (100,000 bytes)", ".bin"},
      {"/short", 9, -1, "origin closed early", ".bin"},
      {"/left", -1, -1, "browser left", ".bin"},
  };
  ASSERT_EQ(store.Browse.RecordCount(), 4);
  for (int row = 0; row < 4; ++row) {
    const auto& c = cases[row];
    SCOPED_TRACE(c.Path);
    const auto value = [&](C AColumn) { return store.Browse.FieldValue(row, AColumn); };
    EXPECT_TRUE(value(C::URL).toByteArray().endsWith(c.Path));
    if (c.Wire >= 0) {
      EXPECT_EQ(value(C::WireLength).toLongLong(), c.Wire);
    }
    if (c.Decoded >= 0) {
      EXPECT_EQ(value(C::DecodedLength).toLongLong(), c.Decoded);
    }
    if (c.Outcome) {
      EXPECT_TRUE(value(C::Outcome).toByteArray().startsWith(c.Outcome))
          << value(C::Outcome).toByteArray().constData();
    } else {
      EXPECT_TRUE(value(C::Outcome).isNull());
    }
    EXPECT_EQ(value(C::ContentFileExtension).toByteArray(), c.Extension);
  }
  store.Browse.MoveTo(0);
  EXPECT_EQ(store.Browse.CurrentContent(), page);
}

// Four bodies copied at once over a budget that holds about one: the others spill to spool files
// under Temp; every row gets its body byte for byte and Temp is empty afterwards.
TEST(RecordBudget, ParallelBodiesOverTheBudgetSpillAndAreStoredWhole) {
  TTempStore store;
  const QString temp = SpoolFolder(store.AppDir());
  auto budget = std::make_shared<TRecordBudget>(3 << 20);
  constexpr int kBodies = 4;
  constexpr int kSize = 2 << 20;
  std::vector<std::unique_ptr<TRecordedBody>> bodies;
  for (int i = 0; i < kBodies; ++i) {
    bodies.push_back(std::make_unique<TRecordedBody>(budget, temp, kDefaultMaxContent));
  }
  const auto byteOf = [](int ABody, int AAt) { return char((AAt * 7 + ABody * 13) & 0xff); };
  std::vector<std::thread> threads;
  for (int i = 0; i < kBodies; ++i) {
    threads.emplace_back([&, i] {
      std::string piece(16 * 1024, '\0');
      for (int at = 0; at < kSize; at += int(piece.size())) {
        for (std::size_t k = 0; k < piece.size(); ++k) piece[k] = byteOf(i, at + int(k));
        bodies[i]->Append(piece.data(), piece.size());
        EXPECT_LE(budget->Used(), budget->Limit());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int spooled = 0;
  for (const auto& body : bodies) spooled += body->Spooled() ? 1 : 0;
  EXPECT_GE(spooled, 2);
  EXPECT_EQ(QDir(temp).entryList(QDir::Files).size(), spooled);
  for (int i = 0; i < kBodies; ++i) {
    TTrafficDocument document;
    document.DateTime = QDateTime::currentDateTimeUtc();
    document.URL = "http://example.test/" + QByteArray::number(i);
    bodies[i]->MoveInto(document);
    bodies[i].reset();
    ASSERT_TRUE(store.Writer.Hand(std::move(document)));
  }
  ASSERT_TRUE(store.Drain());
  EXPECT_EQ(store.Rows(), kBodies);
  for (int i = 0; i < kBodies; ++i) {
    store.Browse.MoveTo(i);
    const QByteArray content = store.Browse.CurrentContent();
    ASSERT_EQ(content.size(), kSize);
    bool same = true;
    for (int at = 0; at < kSize && same; ++at) same = content[at] == byteOf(i, at);
    EXPECT_TRUE(same) << i;
    EXPECT_EQ(store.Browse.FieldValue(i, C::DecodedLength).toLongLong(), kSize);
  }
  EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(budget->Used(), 0);
  EXPECT_TRUE(store.ErrorLog().isEmpty()) << store.ErrorLog().constData();
}

// Spool files a process that no longer runs left behind are removed; a running one's stay.
TEST(RecordBudget, LeftSpoolFilesOfEndedProcessesAreRemoved) {
  QTemporaryDir dir;
  const QString temp = SpoolFolder(dir.path());
  ASSERT_TRUE(QDir().mkpath(temp));
  auto own = std::make_unique<TSpoolFile>(temp);
  own->Append("abc", 3);
  QFile left(temp + QStringLiteral("/spool-999999999-1"));
  ASSERT_TRUE(left.open(QIODevice::WriteOnly));
  left.close();
  EXPECT_EQ(RemoveLeftSpoolFiles(temp), 1);
  EXPECT_TRUE(QFile::exists(own->Path()));
  EXPECT_EQ(QFile(own->Path()).permissions() & 0x0077, 0);  // no group or other bits
  own.reset();
  EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty());
}

}  // namespace
