// Bodies declared larger than 4 GiB, both directions, with nothing recorded (no document
// listener, as with --no-record): every byte passes and the count is exact. Lengths or counters
// held in 32 bits would show here as a short, a stalled or a refused relay.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "LoopbackPeers.h"
#include "proxy/HTTPProxyServer.h"

namespace {

constexpr uint64_t kHugeBody = (uint64_t{1} << 32) + 7;
// A peer that moves nothing for this long has failed the test (a stall, not a slow machine).
constexpr auto kStall = std::chrono::seconds(20);

// A generated body: 1 MiB blocks of a repeating pattern, the last block cut short. The final
// bytes of the stream are "tail-end" so a receiver can tell it got the true end.
class TGeneratedBody {
 public:
  explicit TGeneratedBody(uint64_t ASize) : Size_(ASize), Block_(1 << 20, '\0') {  // ASize >= 8
    for (std::size_t i = 0; i < Block_.size(); ++i) Block_[i] = static_cast<char>('a' + i % 23);
  }
  // Sends the whole body to AFd; false when the peer stopped taking it.
  bool SendTo(int AFd) {
    uint64_t pattern = Size_ - kTail.size();
    while (pattern > 0) {
      const auto size = static_cast<std::size_t>(std::min<uint64_t>(pattern, Block_.size()));
      if (!SendBytes(AFd, Block_.data(), size)) return false;
      pattern -= size;
    }
    return SendBytes(AFd, kTail.data(), kTail.size());
  }
  static constexpr std::string_view kTail = "tail-end";

 private:
  static bool SendBytes(int AFd, const char* AData, std::size_t ASize) {
    for (std::size_t sent = 0; sent < ASize;) {
      const ssize_t n = ::send(AFd, AData + sent, ASize - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  uint64_t Size_;
  std::string Block_;
};

// Receives from AFd until the close (or the header block and AUpTo body bytes), counting body
// bytes after the header block; keeps the head and the last 32 bytes.
struct TCountedReply {
  std::string Head, Tail;
  uint64_t BodyBytes = 0;
};
TCountedReply CountToClose(int AFd, uint64_t AUpTo = UINT64_MAX) {
  constexpr std::size_t kKept = 32;
  TCountedReply reply;
  std::string buffer(1 << 20, '\0');
  bool inBody = false;
  while (!inBody || reply.BodyBytes < AUpTo) {
    const ssize_t n = ::recv(AFd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    std::string afterHead;
    if (!inBody) {
      reply.Head.append(piece);
      const std::size_t end = reply.Head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      inBody = true;
      afterHead = reply.Head.substr(end + 4);
      reply.Head.erase(end + 4);
      piece = afterHead;
    }
    reply.BodyBytes += piece.size();
    if (piece.size() >= kKept) {
      reply.Tail = std::string(piece.substr(piece.size() - kKept));
    } else {
      reply.Tail.append(piece);
      if (reply.Tail.size() > kKept) reply.Tail.erase(0, reply.Tail.size() - kKept);
    }
  }
  return reply;
}

bool EndsWithTail(const std::string& AText) {
  const std::string_view tail = TGeneratedBody::kTail;
  return AText.size() >= tail.size() &&
         AText.compare(AText.size() - tail.size(), tail.size(), tail.data(), tail.size()) == 0;
}

void SetReceiveLimit(int AFd) {
  timeval limit{static_cast<time_t>(kStall.count()), 0};
  ::setsockopt(AFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(AFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Serves one origin connection: either sends a huge body (a download) or counts the one it
// receives and answers with the count (an upload).
void ServeHuge(int AFd, bool AUpload) {
  SetReceiveLimit(AFd);
  if (AUpload) {
    // The answer tells how many body bytes came and how they ended.
    const TCountedReply request = CountToClose(AFd, kHugeBody);
    const std::string tail = request.Tail.substr(
        request.Tail.size() - std::min(request.Tail.size(), TGeneratedBody::kTail.size()));
    const std::string count = std::to_string(request.BodyBytes) + " " + tail;
    vtest::SendAllBytes(AFd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(count.size()) +
                                 "\r\n\r\n" + count);
  } else {
    // The request is read first: closing with it unread would reset the connection and
    // discard what the proxy had not yet taken.
    CountToClose(AFd, 0);
    vtest::SendAllBytes(AFd,
                        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                        "Content-Length: " +
                            std::to_string(kHugeBody) + "\r\n\r\n");
    TGeneratedBody(kHugeBody).SendTo(AFd);
  }
}

// An origin for one connection that serves a huge body either way.
class THugeOrigin : public vtest::TOneShotOrigin {
 public:
  explicit THugeOrigin(bool AUpload)
      : TOneShotOrigin([AUpload](int AFd) { ServeHuge(AFd, AUpload); }, kStall) {}
};

class HugeBodies : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // Every byte received passes through the sanitizer's shadow memory: 8 GiB of it per test.
    GTEST_SKIP() << "too slow under the thread sanitizer; the plain and address builds run it";
#endif
    Server.AddBinding().Port = 0;
    Server.SetActive(true);  // no document listener: nothing is copied or recorded
  }
  int Connect() {
    const int fd = vtest::ConnectLoopback(Server.Bindings()[0].Port, kStall);
    if (fd >= 0) SetReceiveLimit(fd);
    return fd;
  }
  THTTPProxyServer Server;
};

TEST_F(HugeBodies, ADownloadOver4GiBPassesWhole) {
  THugeOrigin origin(false);
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  vtest::SendAllBytes(fd, "GET http://127.0.0.1:" + std::to_string(origin.Port()) +
                              "/huge HTTP/1.1\r\nConnection: close\r\n\r\n");
  const TCountedReply reply = CountToClose(fd);
  ::close(fd);
  EXPECT_NE(reply.Head.find("\r\nContent-Length: " + std::to_string(kHugeBody) + "\r\n"),
            std::string::npos)
      << reply.Head;
  EXPECT_EQ(reply.BodyBytes, kHugeBody);
  EXPECT_TRUE(EndsWithTail(reply.Tail)) << reply.Tail;
}

TEST_F(HugeBodies, AnUploadOver4GiBPassesWhole) {
  THugeOrigin origin(true);
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  vtest::SendAllBytes(fd, "POST http://127.0.0.1:" + std::to_string(origin.Port()) +
                              "/up HTTP/1.1\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(kHugeBody) + "\r\n\r\n");
  ASSERT_TRUE(TGeneratedBody(kHugeBody).SendTo(fd));
  const TCountedReply reply = CountToClose(fd);
  ::close(fd);
  EXPECT_EQ(reply.Head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.Head;
  // The origin's count of what it received, and the stream's last bytes.
  EXPECT_EQ(reply.Tail, std::to_string(kHugeBody) + " tail-end");
}

}  // namespace
