// The transport seam: bytes a transport holds itself (as TLS holds decrypted ones) are served
// before any wait on the descriptor, and a live connection's transport can be swapped.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "proxy/Connection.h"
#include "proxy/ProxyError.h"

namespace {

// A transport over a socket pair that also holds bytes of its own, served first.
class THoldingTransport final : public TTransport {
 public:
  THoldingTransport(TSocket ASocket, std::string AHeld)
      : Plain_(std::move(ASocket)), Held_(std::move(AHeld)) {}
  TSocket& Socket() override { return Plain_.Socket(); }
  std::size_t Pending() const override { return Held_.size(); }
  bool TryReceive(char* AData, std::size_t ASize, std::size_t& AReceived) override {
    if (Held_.empty()) return Plain_.TryReceive(AData, ASize, AReceived);
    AReceived = Take(AData, ASize);
    return true;
  }
  std::size_t Receive(char* AData, std::size_t ASize) override {
    return Held_.empty() ? Plain_.Receive(AData, ASize) : Take(AData, ASize);
  }
  void SendAll(const char* AData, std::size_t ASize, bool AMore) override {
    Plain_.SendAll(AData, ASize, AMore);
  }
  void ShutdownSend() override { Plain_.ShutdownSend(); }
  void Close() override { Plain_.Close(); }
  TSocket ReleaseSocket() override { return Plain_.ReleaseSocket(); }

 private:
  std::size_t Take(char* AData, std::size_t ASize) {
    const std::size_t n = std::min(ASize, Held_.size());
    Held_.copy(AData, n);
    Held_.erase(0, n);
    return n;
  }
  TPlainTransport Plain_;
  std::string Held_;
};

struct TPair {
  TPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, Fds), 0); }
  int Fds[2] = {-1, -1};
};

}  // namespace

TEST(Transport, HeldBytesAreServedWithoutWaitingOnTheDescriptor) {
  TPair pair;
  TSocket peer(pair.Fds[1]);
  TConnection connection(std::make_unique<THoldingTransport>(TSocket(pair.Fds[0]),
                                                             "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  // Nothing ever arrives on the socket: a wait on it would time out.
  connection.SetReadIdle(std::chrono::milliseconds(50));
  EXPECT_GT(connection.Readable(), 0u);
  EXPECT_EQ(connection.ReadLn(), "GET / HTTP/1.1");
  THeaderList headers;
  CaptureHeaderBlock(connection, headers, 1024);
  ASSERT_EQ(headers.Count(), 1u);
  EXPECT_EQ(headers[0], "Host: a");
  EXPECT_THROW(connection.ReadLn(), TTimeoutError);
}

TEST(Transport, SwappedTransportTakesOverTheSocketAndBufferedBytesStay) {
  TPair pair;
  TSocket peer(pair.Fds[1]);
  TConnection connection{TSocket(pair.Fds[0])};
  connection.SetReadIdle(std::chrono::seconds(5));
  peer.SendAll("one\r\ntwo", 8);
  EXPECT_EQ(connection.ReadLn(), "one");
  // The new transport wraps the same socket, as a TLS transport wraps an accepted one.
  std::unique_ptr<TTransport> old = connection.SwapTransport(nullptr);
  connection.SwapTransport(std::make_unique<THoldingTransport>(old->ReleaseSocket(), "\r\n"));
  EXPECT_EQ(connection.TakeInput(), "two");
  EXPECT_EQ(connection.ReadLn(), "");
  peer.SendAll("three\r\n", 7);
  EXPECT_EQ(connection.ReadLn(), "three");
  connection.Write("back");
  char reply[8] = {};
  EXPECT_EQ(peer.Recv(reply, sizeof reply), 4u);
  EXPECT_EQ(std::string(reply, 4), "back");
}
