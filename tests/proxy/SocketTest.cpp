// Sockets between this machine and itself: both the accepted and the connecting end use the
// window-based congestion control whatever the system's default (a paced default costs the relay
// several times the processor time per byte on loopback).
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "proxy/NetAddress.h"
#include "proxy/Socket.h"

namespace {

std::string CongestionControl(int AFd) {
  char name[32] = {};
  socklen_t size = sizeof name;
  if (::getsockopt(AFd, IPPROTO_TCP, TCP_CONGESTION, name, &size) != 0) return "?";
  return std::string(name);
}

}  // namespace

TEST(Socket, LoopbackConnectionsUseWindowCongestionControlOnBothEnds) {
  // A loopback listener passes it on to what it accepts; a wildcard one sets it per connection.
  const struct {
    std::string Listen, Connect;
  } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"0.0.0.0", "127.0.0.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Listen);
    TSocket listener = TSocket::Listen(c.Listen, 0, 4);
    TNetAddress address;
    ASSERT_TRUE(ParseNumericAddress(c.Connect, listener.LocalPort(), address));
    TSocket client = TSocket::CreateTcp(address.Family());
    client.Connect(address, nullptr);
    std::string peer;
    TSocket accepted = listener.Accept(2000, &peer);
    ASSERT_TRUE(accepted.Valid());
    EXPECT_EQ(peer, client.LocalIP());
    EXPECT_EQ(CongestionControl(client.Fd()), "reno");
    EXPECT_EQ(CongestionControl(accepted.Fd()), "reno");
  }
}
