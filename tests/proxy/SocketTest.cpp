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
  for (const std::string ip : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(ip);
    TSocket listener = TSocket::Listen(ip, 0, 4);
    TNetAddress address;
    ASSERT_TRUE(ParseNumericAddress(ip, listener.LocalPort(), address));
    TSocket client = TSocket::CreateTcp(address.Family());
    client.Connect(address, nullptr);
    TSocket accepted = listener.Accept(2000);
    ASSERT_TRUE(accepted.Valid());
    EXPECT_EQ(CongestionControl(client.Fd()), "reno");
    EXPECT_EQ(CongestionControl(accepted.Fd()), "reno");
  }
}
