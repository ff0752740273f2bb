// HTTP/1.1 on both sides: persistent browser connections, the origin pool and its retry,
// hop-by-hop headers, strict framing and the Via loop guard.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeers.h"
#include "ProxyFixture.h"
#include "proxy/HTTPProxyServer.h"
#include "proxy/OriginPool.h"

namespace {

using vtest::TKeepAliveOrigin;
using vtest::TRawClient;
using vtest::WithPort;

class KeepAlive : public vtest::ProxyFixture {};

// The TCP state (01 established, 04 and 05 closing, 06 TIME_WAIT) of each of this machine's IPv4
// sockets whose peer is port APort, by the socket's own port.
std::map<int, int> SocketsTowards(int APort) {
  std::map<int, int> states;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto port = [](const std::string& AAddress) {
      return std::stoi(AAddress.substr(AAddress.find(':') + 1), nullptr, 16);
    };
    if (port(remote) == APort) states[port(local)] = std::stoi(state, nullptr, 16);
  }
  return states;
}

std::string PathOf(const std::string& ARequest) {
  const std::size_t start = ARequest.find(' ') + 1;
  return ARequest.substr(start, ARequest.find(' ', start) - start);
}

// Answers by path: what each response kind looks like from the origin.
std::string Answer(const std::string& ARequest) {
  const std::string path = PathOf(ARequest);
  if (path == "/len") return "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  if (path == "/chunked") {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n";
  }
  if (path == "/head") return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  if (path == "/204") return "HTTP/1.1 204 No Content\r\n\r\n";
  if (path == "/304") return "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n";
  if (path == "/close") return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close";
  return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
}

TEST_F(KeepAlive, SequencesOnOneBrowserConnection) {
  TKeepAliveOrigin origin([](const std::string& ARequest, int, int) { return Answer(ARequest); });
  const std::string url = WithPort("http://127.0.0.1:%PORT%", origin.Port());
  struct TCase {
    const char* Name;
    std::string First;  // the first request (the second is always GET /len, HTTP/1.1)
    std::string Reply;  // what the browser gets for the first
    bool Kept;          // the second request is served on the same connection
  };
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  const TCase cases[] = {
      {"Content-Length", "GET " + url + "/len HTTP/1.1\r\n\r\n", second, true},
      {"chunked, relayed chunked", "GET " + url + "/chunked HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n", true},
      {"HEAD", "HEAD " + url + "/head HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true},
      {"204", "GET " + url + "/204 HTTP/1.1\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n", true},
      {"304", "GET " + url + "/304 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n", true},
      {"ended by the origin's close", "GET " + url + "/close HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close", false},
      {"browser says close", "GET " + url + "/len HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", false},
      {"HTTP/1.0", "GET " + url + "/len HTTP/1.0\r\n\r\n", second, false},
      {"HTTP/1.0 with keep-alive",
       "GET " + url + "/len HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\nabc", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRawClient client(Port());
    // Both requests at once: the second waits in the connection's buffer.
    client.Send(c.First + "GET " + url + "/len HTTP/1.1\r\n\r\n");
    ::shutdown(client.Fd(), SHUT_WR);
    const std::string reply = client.ReadToClose();
    EXPECT_TRUE(client.EndedByClose());
    EXPECT_EQ(reply, c.Kept ? c.Reply + second : c.Reply);
    TakeEvents(c.Kept ? 2 : 1);
  }
}

TEST_F(KeepAlive, OriginConnectionsArePooledAndADeadOneIsRetried) {
  TKeepAliveOrigin origin([](const std::string& ARequest, int AConnection, int ANth) {
    // The first connection dies unanswered at its third request, as an origin's idle close
    // that crosses a request does.
    if (AConnection == 0 && ANth == 2) return std::string();
    return Answer(ARequest);
  });
  const std::string get =
      WithPort("GET http://127.0.0.1:%PORT%/len HTTP/1.1\r\n\r\n", origin.Port());
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Exchange(get), reply);  // a new browser connection each time
  }
  EXPECT_EQ(origin.Accepts(), 2);  // one reuse each, and one retry after the dead one
  EXPECT_EQ(origin.Requests().size(), 5u);
  const std::vector<vtest::TEvent> events = TakeEvents(4);
  ASSERT_EQ(events.size(), 4u);
  for (const vtest::TEvent& e : events) EXPECT_EQ(e.Body, "abc");
}

// A kept browser connection keeps its origin connection between its requests, also past the
// few the pool keeps idle per origin: twelve browsers with their requests in flight at once, three
// times, need twelve origin connections. One the origin closed meanwhile is sent again anew.
TEST_F(KeepAlive, AKeptBrowserConnectionKeepsItsOriginConnection) {
  constexpr int kBrowsers = 12;
  std::mutex lock;
  std::condition_variable arrived;
  int count = 0;
  TKeepAliveOrigin origin([&](const std::string& ARequest, int, int) {
    // Each request waits until the whole round has arrived, so all are in flight at once.
    std::unique_lock<std::mutex> hold(lock);
    const int round = count++ / kBrowsers;
    arrived.notify_all();
    arrived.wait_for(hold, std::chrono::seconds(10),
                     [&] { return count >= (round + 1) * kBrowsers; });
    return Answer(ARequest);
  });
  const std::string get =
      WithPort("GET http://127.0.0.1:%PORT%/len HTTP/1.1\r\n\r\n", origin.Port());
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  std::vector<std::unique_ptr<TRawClient>> browsers;
  for (int i = 0; i < kBrowsers; ++i) browsers.push_back(std::make_unique<TRawClient>(Port()));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (auto& browser : browsers) browser->Send(get);
    for (auto& browser : browsers) EXPECT_EQ(browser->ReadAtLeast(reply.size()), reply);
  }
  EXPECT_EQ(origin.Accepts(), kBrowsers);
  TakeEvents(3 * kBrowsers);

  // When the browsers leave, the pool keeps its eight and ends the other four with a reset: none
  // of them waits here in TIME_WAIT, holding a local port. (Sockets towards the origin's port
  // other than these twelve may be left from earlier tests.)
  const std::map<int, int> open = SocketsTowards(origin.Port());
  std::vector<int> ours;
  for (const auto& [port, state] : open) {
    if (state == 1) ours.push_back(port);
  }
  ASSERT_EQ(ours.size(), static_cast<std::size_t>(kBrowsers));
  const auto states = [&] {
    std::map<int, int> now = SocketsTowards(origin.Port()), counts;
    for (const int port : ours) {
      if (now.count(port) != 0) ++counts[now[port]];
    }
    return counts;  // by state: how many of the twelve are in it
  };
  browsers.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (states()[1] > static_cast<int>(TOriginPool::kPerOrigin) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::map<int, int> left = states();
  EXPECT_EQ(left[1], static_cast<int>(TOriginPool::kPerOrigin));
  left.erase(1);
  EXPECT_TRUE(left.empty()) << "closing or TIME_WAIT sockets towards the origin: "
                            << testing::PrintToString(left);
}

TEST_F(KeepAlive, AKeptOriginConnectionClosedMeanwhileIsReplacedUnseen) {
  TKeepAliveOrigin origin([](const std::string& ARequest, int AConnection, int ANth) {
    if (AConnection == 0 && ANth == 1) return std::string();  // closes instead of answering
    return Answer(ARequest);
  });
  const std::string get =
      WithPort("GET http://127.0.0.1:%PORT%/len HTTP/1.1\r\n\r\n", origin.Port());
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  TRawClient browser(Port());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    browser.Send(get);
    EXPECT_EQ(browser.ReadAtLeast(reply.size()), reply);
  }
  EXPECT_EQ(origin.Accepts(), 2);
  EXPECT_EQ(origin.Requests().size(), 4u);
  TakeEvents(3);
}

TEST_F(KeepAlive, HopByHopHeadersStayOnTheirConnection) {
  TKeepAliveOrigin origin([](const std::string&, int, int) {
    return std::string(
        "HTTP/1.1 200 OK\r\nConnection: X-Hop\r\nX-Hop: 1\r\nKeep-Alive: timeout=5\r\n"
        "Proxy-Authenticate: Basic\r\nTrailer: X-T\r\nX-End: 2\r\nContent-Length: 2\r\n\r\nok");
  });
  const std::string reply = Exchange(WithPort(
      "GET http://127.0.0.1:%PORT%/ HTTP/1.1\r\nHost: h\r\nConnection: X-Mine, "
      "keep-alive\r\nX-Mine: 1\r\nProxy-Connection: keep-alive\r\nKeep-Alive: 300\r\n"
      "TE: trailers\r\nProxy-Authorization: Basic eA==\r\nUpgrade: h2c\r\nX-Kept: 3\r\n\r\n",
      origin.Port()));
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nX-End: 2\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(origin.Requests()[0], "GET / HTTP/1.1\r\nHost: h\r\nX-Kept: 3\r\n" + Via() + "\r\n");
}

TEST_F(KeepAlive, FramingIsStrict) {
  TKeepAliveOrigin origin([](const std::string& ARequest, int, int) -> std::string {
    const std::string path = PathOf(ARequest);
    if (path == "/twolengths")
      return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok!";
    if (path == "/hexlength")
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0x2\r\n\r\nok");
    if (path == "/negative") return std::string("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nok");
    if (path == "/folded")
      return std::string("HTTP/1.1 200 OK\r\nX: a\r\n b\r\nContent-Length: 2\r\n\r\nok");
    if (path == "/nul")
      return std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\nContent-Length: 2\r\n\r\nok", 47);
    if (path == "/nostatus") return std::string("Content-Length: 2\r\n\r\nok");
    if (path == "/equal")
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok");
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  const std::string url = WithPort("http://127.0.0.1:%PORT%", origin.Port());
  struct TCase {
    const char* Name;
    std::string Request;
    int Status;  // 0: relayed
  };
  const TCase cases[] = {
      {"request: two different lengths",
       "POST " + url + "/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 10\r\n\r\nabc", 400},
      {"request: equal repeated lengths",
       "POST " + url + "/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 0},
      {"request: hexadecimal length",
       "POST " + url + "/ HTTP/1.1\r\nContent-Length: 0x4\r\n\r\nabcd", 400},
      {"request: folded line", "GET " + url + "/ HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400},
      {"request: bare CR", "GET " + url + "/ HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
      {"request: NUL",
       std::string("GET ") + url + "/ HTTP/1.1\r\nX: a" + std::string(1, '\0') + "b\r\n\r\n", 400},
      {"request: space before the colon", "GET " + url + "/ HTTP/1.1\r\nX : a\r\n\r\n", 400},
      {"request: length and chunked",
       "POST " + url + "/ HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"request: unknown coding", "POST " + url + "/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       400},
      {"response: two different lengths", "GET " + url + "/twolengths HTTP/1.1\r\n\r\n", 502},
      {"response: hexadecimal length", "GET " + url + "/hexlength HTTP/1.1\r\n\r\n", 502},
      {"response: negative length", "GET " + url + "/negative HTTP/1.1\r\n\r\n", 502},
      {"response: folded line", "GET " + url + "/folded HTTP/1.1\r\n\r\n", 502},
      {"response: NUL", "GET " + url + "/nul HTTP/1.1\r\n\r\n", 502},
      {"response: no status line", "GET " + url + "/nostatus HTTP/1.1\r\n\r\n", 502},
      {"response: equal repeated lengths", "GET " + url + "/equal HTTP/1.1\r\n\r\n", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string reply = Exchange(c.Request);
    if (c.Status == 0) {
      EXPECT_EQ(reply.substr(reply.size() - 2), "ok") << reply;
      EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    } else {
      EXPECT_EQ(reply.rfind("HTTP/1.0 " + std::to_string(c.Status) + " ", 0), 0u) << reply;
    }
    TakeEvents(1);
  }
}

// Two proxies that send a request round to each other through a nested URL: the request that
// comes back carries the first proxy's own Via token and is answered 508 at once.
TEST_F(KeepAlive, ATwoProxyLoopIsAnswered508) {
  THTTPProxyServer other;
  other.AddBinding().Port = 0;
  other.SetActive(true);
  const int mine = Port();
  const int theirs = other.Bindings()[0].Port;
  const std::string nested = "http://127.0.0.1:" + std::to_string(theirs) +
                             "/http://127.0.0.1:" + std::to_string(mine) +
                             "/http://127.0.0.1:" + std::to_string(theirs) + "/x";
  const std::string reply = Exchange("GET " + nested + " HTTP/1.1\r\n\r\n");
  EXPECT_NE(reply.find("508 Loop Detected"), std::string::npos) << reply;
  EXPECT_NE(reply.find("passed this proxy already"), std::string::npos) << reply;
  other.SetActive(false);
}

}  // namespace

namespace {

// An absolute-form upgrade (as node and CLI WebSocket clients send it): the 101 goes to the
// browser with its Upgrade headers, then the two connections are one byte pipe until a side
// closes, reported as one row.
TEST_F(KeepAlive, AnUpgradeBecomesATwoWayPipe) {
  vtest::TScriptedOrigin origin(
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       0, false},
      [](int AFd) {
        char block[4096];
        for (;;) {
          const ssize_t n = ::recv(AFd, block, sizeof block, 0);
          if (n <= 0) return;
          vtest::SendAllBytes(AFd, std::string(block, static_cast<std::size_t>(n)));
        }
      });
  TRawClient client(Port());
  client.Send(
      WithPort("GET http://127.0.0.1:%PORT%/ws HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n"
               "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
               origin.Port()));
  const std::string head =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nConnection: upgrade\r\n\r\n";
  EXPECT_EQ(client.ReadAtLeast(head.size()), head);
  const std::string frame("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11);  // "Hello", masked
  client.Send(frame);
  EXPECT_EQ(client.ReadAtLeast(frame.size()), frame);
  client.Send(frame);
  EXPECT_EQ(client.ReadAtLeast(frame.size()), frame);
  client.Close();
  const std::string received = origin.Received();
  EXPECT_NE(received.find("\r\nUpgrade: websocket\r\n"), std::string::npos) << received;
  EXPECT_NE(received.find("\r\nConnection: upgrade\r\n"), std::string::npos) << received;
  const std::vector<vtest::TEvent> events = TakeEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Remote.at(0), "HTTP/1.1 101 Switching Protocols");
  EXPECT_EQ(events[0].Body, "");
}

}  // namespace

namespace {

class KeepAliveAtTheLimit : public vtest::ProxyFixture {
 protected:
  void SetUp() override {
    Server.Options.MaxConnections = 1;
    ProxyFixture::SetUp();
  }
};

// With every slot held by an idle kept connection, a new browser is served at once: the idle
// connection is closed to make room instead of holding its slot for the idle limit.
TEST_F(KeepAliveAtTheLimit, AnIdleKeptConnectionMakesRoom) {
  TKeepAliveOrigin origin([](const std::string& ARequest, int, int) { return Answer(ARequest); });
  const std::string get =
      WithPort("GET http://127.0.0.1:%PORT%/len HTTP/1.1\r\n\r\n", origin.Port());
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  TRawClient idle(Port());
  idle.Send(get);
  EXPECT_EQ(idle.ReadAtLeast(reply.size()), reply);  // kept open afterwards
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Exchange(get), reply);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(idle.ClosedWithoutBytes());
}

}  // namespace
