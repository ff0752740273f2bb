// A body that moves socket to socket inside the kernel (nothing recorded, plain TCP both sides)
// must still end when its sender goes silent: the peer-silence limit applies to every piece,
// upload and download alike, so a stalled sender frees the connection instead of holding it
// for good.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "LoopbackPeers.h"
#include "proxy/HTTPProxyServer.h"

namespace {

constexpr auto kSilence = std::chrono::milliseconds(300);
// Far past the silence limit: a side still open after this was never given up.
constexpr auto kGiveUp = std::chrono::seconds(8);
// Well past the first MiB a request holds for a retry, so the rest is spliced.
constexpr std::size_t kSentBeforeStall = 3 << 20;
constexpr std::size_t kDeclared = 8 << 20;

void SetReceiveLimit(int AFd, std::chrono::milliseconds ALimit) {
  timeval limit{static_cast<time_t>(ALimit.count() / 1000),
                static_cast<suseconds_t>((ALimit.count() % 1000) * 1000)};
  ::setsockopt(AFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Reads AFd until the peer closes it or kGiveUp passes; true for a close (or reset).
bool ClosedByPeer(int AFd, std::size_t& VReceived) {
  SetReceiveLimit(AFd, std::chrono::duration_cast<std::chrono::milliseconds>(kGiveUp));
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::recv(AFd, buffer.data(), buffer.size(), 0);
    if (n > 0) {
      VReceived += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0 || errno == ECONNRESET) return true;
    if (errno != EINTR) return false;  // the receive limit passed: nobody closed it
  }
}

class SplicedStall : public ::testing::Test {
 protected:
  void SetUp() override {
    Server.Options.PeerSilence = kSilence;
    Server.AddBinding().Port = 0;
    Server.SetActive(true);  // no document listener: nothing is recorded, bodies are spliced
  }
  int Connect() { return vtest::ConnectLoopback(Server.Bindings()[0].Port); }
  THTTPProxyServer Server;
};

TEST_F(SplicedStall, AnUploadWhoseBrowserFallsSilentIsGivenUp) {
  std::atomic<bool> originClosed{false};
  std::atomic<std::size_t> originGot{0};
  bool browserClosed = false;
  {
    vtest::TOneShotOrigin origin([&](int AFd) {
      std::size_t got = 0;
      originClosed = ClosedByPeer(AFd, got);
      originGot = got;
    });
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    vtest::SendAllBytes(fd, "POST http://127.0.0.1:" + std::to_string(origin.Port()) +
                                "/up HTTP/1.1\r\nContent-Length: " + std::to_string(kDeclared) +
                                "\r\n\r\n");
    vtest::SendAllBytes(fd, std::string(kSentBeforeStall, 'u'));
    // The browser stays open and silent from here on.
    std::size_t browserGot = 0;
    browserClosed = ClosedByPeer(fd, browserGot);
    ::close(fd);
  }
  EXPECT_TRUE(browserClosed) << "the stalled upload still holds the browser's connection";
  EXPECT_TRUE(originClosed) << "the stalled upload still holds the origin's connection";
  EXPECT_GE(originGot.load(), kSentBeforeStall);  // what came before the stall was passed on
  EXPECT_LT(originGot.load(), kSentBeforeStall + 4096);
}

TEST_F(SplicedStall, ADownloadWhoseOriginFallsSilentIsGivenUp) {
  std::atomic<bool> originClosed{false};
  bool browserClosed = false;
  std::size_t browserGot = 0;
  {
    vtest::TOneShotOrigin origin([&](int AFd) {
      char request[4096];
      if (::recv(AFd, request, sizeof request, 0) <= 0) return;  // a head without a body
      vtest::SendAllBytes(
          AFd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kDeclared) + "\r\n\r\n");
      vtest::SendAllBytes(AFd, std::string(kSentBeforeStall, 'd'));
      // The origin stays open and silent from here on.
      std::size_t ignored = 0;
      originClosed = ClosedByPeer(AFd, ignored);
    });
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    vtest::SendAllBytes(
        fd, "GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/down HTTP/1.1\r\n\r\n");
    browserClosed = ClosedByPeer(fd, browserGot);
    ::close(fd);
  }
  EXPECT_TRUE(browserClosed) << "the stalled download still holds the browser's connection";
  EXPECT_TRUE(originClosed) << "the stalled download still holds the origin's connection";
  // Every body byte sent before the stall arrived, after a head; never the declared whole.
  EXPECT_GT(browserGot, kSentBeforeStall);
  EXPECT_LT(browserGot, kDeclared);
}

}  // namespace
