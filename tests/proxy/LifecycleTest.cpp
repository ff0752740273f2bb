// Start, stop and restart of the listener, and stop while connections are busy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <string>

#include "LoopbackPeers.h"
#include "proxy/HTTPProxyServer.h"

namespace {

using vtest::TRawClient;
using vtest::TScriptedOrigin;

// Runs Stop on another thread and reports whether it returned within a generous bound, so a stop
// that hangs fails the test instead of blocking the suite.
bool StopReturns(THTTPProxyServer& AServer) {
  auto stopped = std::async(std::launch::async, [&AServer] { AServer.SetActive(false); });
  return stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// Waits (bounded) until AOrigin has accepted ACount connections.
bool WaitForConnections(const TScriptedOrigin& AOrigin, int ACount) {
  for (int i = 0; i < 1000 && AOrigin.Connections() < ACount; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return AOrigin.Connections() >= ACount;
}

TEST(ProxyLifecycle, DefaultsAfterConstruction) {
  THTTPProxyServer server;
  EXPECT_FALSE(server.Active());
  EXPECT_TRUE(server.Bindings().empty());
  EXPECT_EQ(server.DefaultPort(), 1080);
  server.SetDefaultPort(8123);
  EXPECT_EQ(server.AddBinding().Port, 8123);
  EXPECT_EQ(server.Bindings()[0].IP, "127.0.0.1");  // remote clients only when asked for
}

TEST(ProxyLifecycle, BindErrorLeavesInactiveAndALaterStartWorks) {
  int port = 0;
  const int holder = vtest::ListenLoopback(port);  // another program holds the port
  THTTPProxyServer server;
  server.AddBinding() = TBinding{"127.0.0.1", port};
  try {
    server.SetActive(true);
    ADD_FAILURE() << "start succeeded on a taken port";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Vantrel could not listen on 127.0.0.1:" + std::to_string(port) +
                  ": Address already in use. Choose another port, or end "
                  "the program that uses this one.");
  }
  EXPECT_FALSE(server.Active());
  ::close(holder);

  for (int round = 0; round < 2; ++round) {  // start, serve, stop, and again on the same port
    SCOPED_TRACE(round);
    server.SetActive(true);
    EXPECT_TRUE(server.Active());
    TRawClient client(port);
    client.Send("HEAD\r\n");  // no target: a 400 response, then the close
    EXPECT_EQ(client.ReadToClose().rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u);
    EXPECT_TRUE(StopReturns(server));
    EXPECT_FALSE(server.Active());
  }
  EXPECT_LT(vtest::ConnectLoopback(port), 0) << "still listening after stop";
}

TEST(ProxyLifecycle, StopClosesBusyConnectionsPromptly) {
  THTTPProxyServer server;
  server.AddBinding() = TBinding{"127.0.0.1", 0};
  std::atomic<bool> reported{false};
  server.OnHTTPDocument = [&reported](auto&&...) { reported = true; };
  server.SetActive(true);
  const int port = server.Bindings()[0].Port;

  TScriptedOrigin silent({"", 0, false});  // takes the request, never answers
  TScriptedOrigin slowBody({"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npart", 0, false});
  vtest::TEchoServer echo;

  TRawClient idle(port);  // connected, sends nothing
  TRawClient waiting(port);
  waiting.Send("GET http://127.0.0.1:" + std::to_string(silent.Port()) + "/ HTTP/1.0\r\n\r\n");
  TRawClient midBody(port);
  midBody.Send("GET http://127.0.0.1:" + std::to_string(slowBody.Port()) + "/ HTTP/1.0\r\n\r\n");
  TRawClient tunnel(port);
  tunnel.Send("CONNECT 127.0.0.1:" + std::to_string(echo.Port()) + " HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(WaitForConnections(silent, 1));
  ASSERT_TRUE(WaitForConnections(slowBody, 1));
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
  ASSERT_EQ(midBody.ReadAtLeast(head.size() + 4), head + "part");  // streamed as it came
  const std::string reply =
      "HTTP/1.0 200 Connection established\r\nProxy-agent: Vantrel/0.1\r\n\r\n";
  ASSERT_EQ(tunnel.ReadAtLeast(reply.size()), reply);

  ASSERT_TRUE(StopReturns(server));
  EXPECT_TRUE(idle.ClosedWithoutBytes());
  EXPECT_TRUE(waiting.ClosedWithoutBytes());
  EXPECT_TRUE(midBody.ClosedWithoutBytes());
  EXPECT_TRUE(tunnel.ClosedWithoutBytes());
  // The origin sides were closed too, not left for the origins to end.
  const auto sent = [&server](int APort) {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(APort) + "\r\nVia: 1.1 vantrel-" +
           server.Instance() + "\r\n\r\n";
  };
  EXPECT_EQ(silent.Received(), sent(silent.Port()));
  EXPECT_EQ(slowBody.Received(), sent(slowBody.Port()));
  EXPECT_FALSE(reported);
}

TEST(ProxyLifecycle, DestroyingAnActiveServerStopsIt) {
  int port = 0;
  {
    THTTPProxyServer server;
    server.AddBinding() = TBinding{"127.0.0.1", 0};
    server.SetActive(true);
    port = server.Bindings()[0].Port;
    TRawClient idle(port);
    ASSERT_TRUE(idle.Connected());
  }
  EXPECT_LT(vtest::ConnectLoopback(port), 0);
}

}  // namespace
