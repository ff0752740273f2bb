// IPv6 on both sides: bracketed literals in URLs and CONNECT targets, listeners on "::1" and "::",
// names with addresses of both families, and which IPv6 addresses count as this machine's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "ProxyFixture.h"
#include "proxy/NetAddress.h"
#include "proxy/ProxyError.h"
#include "proxy/Resolver.h"

using namespace vtest;

namespace {

bool HasIpv6Loopback() {
  int port = 0;
  const int fd = vtest::ListenIpv6Loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A peer on [::1]: each connection is handed to Serve on the peer's thread, then closed.
class TIpv6Peer {
 public:
  explicit TIpv6Peer(std::function<void(int AFd)> AServe) : Serve_(std::move(AServe)) {
    ListenFd_ = vtest::ListenIpv6Loopback(Port_);
    Thread_ = std::thread([this] {
      while (!Stop_) {
        pollfd waiting{ListenFd_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int fd = ::accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        Serve_(fd);
        ::close(fd);
      }
    });
  }
  ~TIpv6Peer() {
    Stop_ = true;
    Thread_.join();
    ::close(ListenFd_);
  }
  int Port() const { return Port_; }

 private:
  std::function<void(int)> Serve_;
  int ListenFd_ = -1;
  int Port_ = 0;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

// What the origins answer, and what the browser gets (the close is the origin connection's own).
const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nv6";
const char kRelayed[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6";

// Reads one request head from AFd and answers "v6" with its length; keeps the head in VHead.
void AnswerOnce(int AFd, std::string& VHead, std::mutex& ALock) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard<std::mutex> hold(ALock);
    VHead = head;
  }
  SendAllBytes(AFd, kAnswer);
}

// A client socket connected to [::1]:APort with a 5 s receive limit; -1 on failure.
int ConnectIpv6Loopback(int APort) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(APort));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string SendAndReadToClose(int AFd, const std::string& ARequest) {
  SendAllBytes(AFd, ARequest);
  ::shutdown(AFd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(AFd, buffer, sizeof buffer, 0)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(AFd);
  return reply;
}

}  // namespace

TEST(Ipv6Addresses, WhatCountsAsThisMachineAndHowAddressesAreWritten) {
  struct TCase {
    const char* Address;
    bool Local;
    const char* Written;
  };
  const TCase cases[] = {
      {"::1", true, "::1"},
      {"::", true, "::"},
      {"::ffff:127.0.0.9", true, "127.0.0.9"},  // a dual-stack listener's IPv4 loopback client
      {"0:0:0:0:0:0:0:1", true, "::1"},
      {"127.0.0.1", true, "127.0.0.1"},
      {"2001:db8::7", false, "2001:db8::7"},
      {"::ffff:192.0.2.1", false, "192.0.2.1"},
      {"localhost", false, "localhost"},  // not numeric: never local by itself
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Address);
    EXPECT_EQ(IsSystemLocalAddress(c.Address), c.Local);
    EXPECT_EQ(CanonicalAddressText(c.Address), c.Written);
  }
}

// The status code of a reply's first line.
std::string StatusOf(const std::string& AReply) {
  return AReply.size() >= 12 ? AReply.substr(9, 3) : AReply;
}

class Ipv6 : public ProxyFixture {
 protected:
  void SetUp() override {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    Server.Options.NextAddressAfter = std::chrono::milliseconds(200);
    // Names with addresses of both families, in the order the resolver would give them.
    Server.Options.ResolveAll = [](const std::string& AHost) {
      if (AHost == "v4-first.test") return std::vector<std::string>{"127.0.0.1", "::1"};
      if (AHost == "v6-first.test") return std::vector<std::string>{"::1", "127.0.0.1"};
      if (AHost == "v4-stalls.test") return std::vector<std::string>{"127.0.0.1", "::1"};
      throw TProxyError("unknown name");
    };
    ProxyFixture::SetUp();
  }
};

TEST_F(Ipv6, LiteralOriginsInUrlsAndTunnels) {
  std::mutex lock;
  std::string head;
  TIpv6Peer origin([&](int AFd) { AnswerOnce(AFd, head, lock); });
  const std::string url = WithPort("http://[::1]:%PORT%/v6/page?q=1", origin.Port());
  EXPECT_EQ(Exchange("GET " + url + " HTTP/1.1\r\n\r\n"), kRelayed);
  const std::vector<TEvent> events = TakeEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Document, url);  // the recorded URL keeps the brackets
  std::lock_guard<std::mutex> hold(lock);
  // The Host line the proxy adds brackets the literal too.
  EXPECT_NE(head.find(WithPort("\r\nHost: [::1]:%PORT%\r\n", origin.Port())), std::string::npos)
      << head;
  EXPECT_EQ(head.rfind("GET /v6/page?q=1 HTTP/1.1\r\n", 0), 0u) << head;
}

TEST_F(Ipv6, ConnectToABracketedTarget) {
  TIpv6Peer echo([](int AFd) {
    char buffer[256];
    for (ssize_t n; (n = ::recv(AFd, buffer, sizeof buffer, 0)) > 0;) {
      SendAllBytes(AFd, std::string(buffer, static_cast<std::size_t>(n)));
    }
  });
  TRawClient client(Port());
  client.Send(WithPort("CONNECT [::1]:%PORT% HTTP/1.1\r\nHost: [::1]:%PORT%\r\n\r\n", echo.Port()));
  const std::string established = client.ReadAtLeast(12);
  ASSERT_EQ(established.rfind("HTTP/1.0 200 Connection established\r\n", 0), 0u) << established;
  std::string reply = established.substr(established.find("\r\n\r\n") + 4);
  client.Send("ping over v6");
  reply += client.ReadAtLeast(12 - reply.size());
  EXPECT_EQ(reply, "ping over v6");
}

TEST_F(Ipv6, ANameIsTriedAddressByAddressUntilOneConnects) {
  std::mutex lock;
  std::string head;
  TIpv6Peer v6Origin([&](int AFd) { AnswerOnce(AFd, head, lock); });
  TScriptedOrigin v4Origin({kAnswer, 0, true});
  struct TCase {
    const char* Name;
    int Port;
    const char* Status;
  };
  // Each origin's port is closed on the other family's loopback, so the first address fails.
  const TCase cases[] = {
      {"v4-first.test", v6Origin.Port(), "200"},
      {"v6-first.test", v4Origin.Port(), "200"},
      {"v6-first.test", ClosedPort(), "502"},  // every address refused
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + c.Status);
    const std::string reply = Exchange("GET http://" + std::string(c.Name) + ":" +
                                       std::to_string(c.Port) + "/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusOf(reply), c.Status) << reply;
    if (std::string(c.Status) == "200") {
      EXPECT_EQ(reply, kRelayed);
    }
  }
}

TEST_F(Ipv6, AnAddressThatDoesNotAnswerGivesWayToTheNext) {
  // A listener whose accept queue is full drops further connection requests unanswered.
  int port = 0;
  const int stalled = ListenLoopback(port);
  ASSERT_EQ(::listen(stalled, 0), 0);
  const int filler = ConnectLoopback(port);
  ASSERT_GE(filler, 0);
  std::mutex lock;
  std::string head;
  // The same port on [::1] answers.
  const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  if (::bind(v6, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(v6);
    ::close(filler);
    ::close(stalled);
    GTEST_SKIP() << "the port is taken on [::1]";
  }
  ASSERT_EQ(::listen(v6, 4), 0);
  std::thread origin([&] {
    pollfd waiting{v6, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) <= 0) return;
    const int fd = ::accept4(v6, nullptr, nullptr, SOCK_CLOEXEC);
    AnswerOnce(fd, head, lock);
    ::close(fd);
  });
  const std::string reply =
      Exchange(WithPort("GET http://v4-stalls.test:%PORT%/ HTTP/1.1\r\n\r\n", port));
  origin.join();
  EXPECT_EQ(reply, kRelayed);
  for (const int fd : {v6, filler, stalled}) ::close(fd);
}

// The fixture's proxy with a second listener on BindTo().
class Ipv6Listener : public Ipv6 {
 protected:
  void SetUp() override {
    Ipv6::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Server.SetActive(false);
    TBinding& binding = Server.AddBinding();
    binding.IP = BindTo();
    binding.Port = 0;
    Server.SetActive(true);
  }
  virtual std::string BindTo() { return "::1"; }
  int ListenPort() { return Server.Bindings().back().Port; }
};

TEST_F(Ipv6Listener, ServesClientsOnIpv6LoopbackAndKnowsItsOwnAddress) {
  ASSERT_EQ(Server.Bindings().size(), 2u);
  TScriptedOrigin origin({kAnswer, 0, true});
  const int fd = ConnectIpv6Loopback(ListenPort());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SendAndReadToClose(
                fd, WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.1\r\n\r\n", origin.Port())),
            kRelayed);
  const std::vector<TEvent> events = TakeEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ClientIP, "::1");
  EXPECT_EQ(events[0].VantrelIP, "::1");

  // A URL naming the proxy itself by an IPv6 or a mapped IPv4 loopback address is a loop.
  for (const char* host : {"[::1]", "[::ffff:127.0.0.1]"}) {
    SCOPED_TRACE(host);
    const std::string reply = Exchange(std::string("GET http://") + host + ":" +
                                       std::to_string(ListenPort()) + "/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusOf(reply), "508") << reply;
  }
}

// An IPv6 listener that takes IPv4 clients, as "::" does; bound to the mapped IPv4 loopback so
// the test listens on loopback only (the bind itself needs the socket to be dual-stack).
class Ipv6DualStackListener : public Ipv6Listener {
 protected:
  std::string BindTo() override { return "::ffff:127.0.0.1"; }
};

TEST_F(Ipv6DualStackListener, TakesIpv4ClientsAndWritesThemAsIpv4) {
  TScriptedOrigin origin({kAnswer, 0, true});
  const int fd = ConnectLoopback(ListenPort());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SendAndReadToClose(
                fd, WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.1\r\n\r\n", origin.Port())),
            kRelayed);
  const std::vector<TEvent> events = TakeEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ClientIP, "127.0.0.1");  // not "::ffff:127.0.0.1"
  EXPECT_EQ(events[0].VantrelIP, "127.0.0.1");
}
