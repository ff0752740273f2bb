// The engine's bounds: header blocks, idle browsers, silent origins, the connection limit and
// reused threads, loops, remote clients, and streaming (pieces pass before the origin is done;
// a large body is never held whole).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "LoopbackPeers.h"
#include "ProxyFixture.h"
#include "proxy/HTTPProxyServer.h"

namespace {

using vtest::TEvent;
using vtest::TRawClient;
using vtest::TScriptedOrigin;
using vtest::WithPort;

// Short waits instead of a minute, a second loopback address as this machine's only other one.
class Limits : public vtest::ProxyFixture {
 protected:
  void SetUp() override {
    Server.Options.BrowserIdle = std::chrono::milliseconds(300);
    Server.Options.PeerSilence = std::chrono::milliseconds(300);
    Server.Options.MaxConnections = 3;
    ProxyFixture::SetUp();
  }
};

int ThreadCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* item = ::readdir(dir)) count += item->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string StatusLine(const std::string& AReply) {
  return AReply.substr(0, AReply.find("\r\n"));
}

TEST_F(Limits, HeaderBlocksJustUnderAndOverTheLimit) {
  const std::size_t limit = TProxyOptions::kMaxHeaderBlock;
  // A header block of ALines lines ("X: aaa...", each counted with its CR LF) plus the empty line
  // of exactly ASize bytes.
  const auto block = [](std::size_t ASize) {
    std::string text;
    while (ASize - 2 - text.size() > 10000) text += "X: " + std::string(9995, 'a') + "\r\n";
    const std::size_t last = ASize - 2 - text.size();
    text += "Y: " + std::string(last - 5, 'b') + "\r\n\r\n";
    return text;
  };
  struct TCase {
    const char* Name;
    std::size_t Request, Response;  // header block sizes
    std::string Status;
  };
  const TCase cases[] = {
      {"both at the limit", limit, limit, "HTTP/1.0 200 OK"},
      {"request one over", limit + 1, 100, "HTTP/1.0 431 Request Header Fields Too Large"},
      {"response one over", 100, limit + 1, "HTTP/1.0 502 Bad Gateway"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string answer = "HTTP/1.0 200 OK\r\n" + block(c.Response - 17);
    TScriptedOrigin origin({answer, 0, true});
    const std::string reply = Exchange(
        WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.1\r\n", origin.Port()) + block(c.Request));
    EXPECT_EQ(StatusLine(reply), c.Status);
    const std::vector<TEvent> events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Remote.at(0), c.Status);
  }
}

TEST_F(Limits, IdleBrowsersAreClosedAndWaitingOnesServedWhenASlotFrees) {
  TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!", 0, false});
  // Silent, and stuck inside the request line: both closed once the limit passes.
  TRawClient silent(Port());
  TRawClient partial(Port());
  partial.Send("GET http://127.0.0.1:");
  EXPECT_TRUE(silent.ClosedWithoutBytes());
  EXPECT_TRUE(partial.ClosedWithoutBytes());

  // Three connections fill every slot; a fourth waits in the listen queue until one ends.
  std::vector<std::unique_ptr<TRawClient>> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(std::make_unique<TRawClient>(Port()));
    holders.back()->Send("help\r\n");  // served: the connection holds a slot, then goes idle
    ASSERT_FALSE(holders.back()->ReadAtLeast(10).empty());
  }
  TRawClient waiting(Port());
  ASSERT_TRUE(waiting.Connected());
  waiting.Send(WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", origin.Port()));
  EXPECT_EQ(waiting.ReadToClose(), "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!");
  EXPECT_TRUE(waiting.EndedByClose());  // served after an idle holder was closed, not dropped
}

TEST_F(Limits, TheLongestIdleTunnelMakesRoomForAWaitingBrowser) {
  vtest::TEchoServer echoes[3];  // each serves one connection at a time
  TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!", 0, true});
  // Three tunnels fill every slot; tunnels have no idle limit of their own here.
  std::vector<std::unique_ptr<TRawClient>> tunnels;
  for (const vtest::TEchoServer& echo : echoes) {
    tunnels.push_back(std::make_unique<TRawClient>(Port()));
    tunnels.back()->Send(WithPort("CONNECT 127.0.0.1:%PORT% HTTP/1.1\r\n\r\n", echo.Port()));
    ASSERT_EQ(StatusLine(tunnels.back()->ReadAtLeast(40)), "HTTP/1.0 200 Connection established");
  }
  // The first tunnel stays quiet; the other two move bytes after it last did.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int i = 1; i < 3; ++i) {
    tunnels[i]->Send("busy");
    ASSERT_EQ(tunnels[i]->ReadAtLeast(4), "busy");
  }
  TRawClient waiting(Port());
  waiting.Send(WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", origin.Port()));
  EXPECT_EQ(waiting.ReadToClose(), "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!");
  EXPECT_TRUE(tunnels[0]->ClosedWithoutBytes());
  for (int i = 1; i < 3; ++i) {
    tunnels[i]->Send("still");
    EXPECT_EQ(tunnels[i]->ReadAtLeast(5), "still") << "tunnel " << i;
  }
}

TEST_F(Limits, SilentOriginsAreGivenUp) {
  struct TCase {
    const char* Name;
    std::string Answer;  // then the origin stays silent and open
    std::string Browser;
    std::string Body;  // reported
  };
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n";
  const TCase cases[] = {
      {"nothing at all", "", "", ""},
      {"part of the body", head + "abc", head + "abc", "abc"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedOrigin origin({c.Answer, 0, false});
    const std::string reply =
        Exchange(WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", origin.Port()));
    const std::vector<TEvent> events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    if (c.Answer.empty()) {
      EXPECT_EQ(StatusLine(reply), "HTTP/1.0 502 Bad Gateway");
      EXPECT_NE(reply.find("sent no complete response header within 300 ms"), std::string::npos);
    } else {
      EXPECT_EQ(reply, c.Browser);
      EXPECT_EQ(events[0].Body, c.Body);
    }
  }
}

TEST_F(Limits, FinishedThreadsAreReused) {
  TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!", 0, true});
  const std::string request =
      WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", origin.Port());
  Exchange(request);
  const int before = ThreadCount();
  for (int i = 0; i < 40; ++i) Exchange(request);
  // A thread per connection would add forty; a pool adds one now and then, when a connection
  // arrives just before the previous one's thread is idle again.
  EXPECT_LT(ThreadCount(), before + 10);
  EXPECT_EQ(TakeEvents(41).size(), 41u);
}

TEST_F(Limits, RequestsForTheProxyItselfAreNotRelayed) {
  const std::string self = std::to_string(Port());
  for (const std::string& line :
       {"GET http://127.0.0.1:" + self + "/ HTTP/1.1",
        "GET http://localhost:" + self + "/x HTTP/1.1",
        "GET http://127.0.0.2:" + self + "/ HTTP/1.1", "CONNECT 127.0.0.1:" + self + " HTTP/1.1",
        "CONNECT localhost:" + self + " HTTP/1.1"}) {
    SCOPED_TRACE(line);
    const std::string reply = Exchange(line + "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 508 Loop Detected");
    EXPECT_NE(reply.find("is this proxy itself"), std::string::npos);
    const std::vector<TEvent> events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);  // one row: the request never came back
    EXPECT_EQ(events[0].Remote.at(0), "HTTP/1.0 508 Loop Detected");
  }
}

// 127.0.0.2 plays another machine: only 127.0.0.1 counts as this machine's address.
class RemoteClients : public vtest::ProxyFixture {
 protected:
  void SetUp() override {
    Server.Options.IsLocalAddress = [](const std::string& AAddress) {
      return AAddress == "127.0.0.1";
    };
    ProxyFixture::SetUp();
    Server.SetActive(false);
    Server.Bindings()[0].IP = "0.0.0.0";  // remote clients allowed
    Server.SetActive(true);
  }
};

TEST_F(RemoteClients, MayNotReachThisMachinesOwnAddresses) {
  TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!", 0, false});
  const std::string get = WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", origin.Port());
  const std::string connect = WithPort("CONNECT 127.0.0.1:%PORT% HTTP/1.1\r\n\r\n", origin.Port());
  for (const std::string& request : {get, connect}) {
    SCOPED_TRACE(request);
    TRawClient remote(Port(), "127.0.0.2");
    ASSERT_TRUE(remote.Connected());
    remote.Send(request);
    const std::string reply = remote.ReadToClose();
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 403 Forbidden");
    EXPECT_NE(reply.find("clients on other machines"), std::string::npos);
    EXPECT_EQ(TakeEvents(1).at(0).ClientIP, "127.0.0.2");
  }
  EXPECT_EQ(origin.Connections(), 0);
  // The same request from this machine is relayed.
  TRawClient local(Port(), "127.0.0.1");
  local.Send(get);
  EXPECT_EQ(local.ReadToClose(), "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!");
}

TEST_F(Limits, PiecesReachTheBrowserBeforeTheOriginIsDone) {
  std::atomic<bool> secondSent{false};
  std::atomic<bool> firstSeen{false};
  TScriptedOrigin origin(
      {"HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: 1\n\n", 0, true},
      [&](int AFd) {
        // The second event waits until the browser has the first.
        for (int i = 0; i < 2000 && !firstSeen; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        vtest::SendAllBytes(AFd, "data: 2\n\n");
        secondSent = true;
      });
  Server.Options.PeerSilence = std::chrono::seconds(20);  // not in play here
  TRawClient client(Port());
  client.Send(WithPort("GET http://127.0.0.1:%PORT%/events HTTP/1.1\r\n\r\n", origin.Port()));
  // The end is the origin's close, so the browser is told its connection closes too.
  const std::string first =
      "HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\ndata: "
      "1\n\n";
  EXPECT_EQ(client.ReadAtLeast(first.size()), first);
  EXPECT_FALSE(secondSent);
  firstSeen = true;
  EXPECT_EQ(client.ReadToClose(), "data: 2\n\n");
  EXPECT_EQ(TakeEvents(1).at(0).Body, "data: 1\n\ndata: 2\n\n");
}

// Without a listener nothing is copied: a body far larger than the relay buffer passes with the
// process's peak memory barely moving (a sanity bound, not a measurement).
TEST(LimitsMemory, ALargeBodyIsNeverHeldWhole) {
  constexpr std::size_t kBody = 256u << 20;
  THTTPProxyServer server;
  server.AddBinding().Port = 0;
  server.SetActive(true);
  TScriptedOrigin origin(
      {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n", 0, true},
      [](int AFd) {
        const std::string block(1 << 20, 'm');
        for (std::size_t sent = 0; sent < kBody; sent += block.size()) {
          vtest::SendAllBytes(AFd, block);
        }
      });
  const long before = PeakResidentKb();
  TRawClient client(server.Bindings()[0].Port);
  client.Send(WithPort("GET http://127.0.0.1:%PORT%/big HTTP/1.0\r\n\r\n", origin.Port()));
  std::size_t received = 0;
  char block[1 << 16];
  for (;;) {
    const ssize_t n = ::recv(client.Fd(), block, sizeof block, 0);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  EXPECT_GT(received, kBody);
  EXPECT_LT(PeakResidentKb() - before, 64L * 1024) << "peak memory grew with the body";
}

}  // namespace
