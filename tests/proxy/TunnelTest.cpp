// CONNECT tunnels: the reply bytes, forwarding both ways, ends, and a real client through them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "LoopbackPeers.h"
#include "proxy/HTTPProxyServer.h"

namespace {

using vtest::TRawClient;

const std::string kReply =
    "HTTP/1.0 200 Connection established\r\nProxy-agent: Indy-Proxy/1.1\r\n\r\n";

class Tunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    Server.AddBinding() = TBinding{"127.0.0.1", 0};
    Server.OnHTTPDocument = [this](auto&&...) { ++Reports; };
    Server.SetActive(true);
  }
  int Port() { return Server.Bindings()[0].Port; }

  THTTPProxyServer Server;
  std::atomic<int> Reports{0};
};

TEST_F(Tunnel, RepliesThenForwardsBothWaysIncludingEarlyBytes) {
  vtest::TEchoServer echo;
  TRawClient client(Port());
  // Bytes right behind the header block arrive before the reply was seen.
  client.Send("CONNECT 127.0.0.1:" + std::to_string(echo.Port()) +
              " HTTP/1.1\r\nProxy-Authorization: Basic eDp5\r\n\r\nearly");
  EXPECT_EQ(client.ReadAtLeast(kReply.size() + 5), kReply + "early");
  for (const std::string& message : {std::string("ping"), std::string(100000, 'z')}) {
    client.Send(message);
    EXPECT_EQ(client.ReadAtLeast(message.size()), message);
  }
  EXPECT_EQ(Reports, 0);
}

TEST_F(Tunnel, OriginClosingAfterItsLastBytesEndsTheTunnel) {
  vtest::TScriptedOrigin origin({"last words", 0, true});
  TRawClient client(Port());
  client.Send("connect 127.0.0.1:" + std::to_string(origin.Port()) +
              " HTTP/1.1\r\n\r\nGET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(client.ReadToClose(), kReply + "last words");
  EXPECT_TRUE(client.EndedByClose());
  EXPECT_EQ(origin.Received(), "GET / HTTP/1.0\r\n\r\n");
}

TEST_F(Tunnel, BrowserClosingClosesTheOriginSide) {
  vtest::TScriptedOrigin origin({"", 0, false});  // reads until the proxy closes
  TRawClient client(Port());
  client.Send("CONNECT 127.0.0.1:" + std::to_string(origin.Port()) + "\r\n\r\nabc\r\n\r\n");
  EXPECT_EQ(client.ReadAtLeast(kReply.size()), kReply);
  client.Close();
  EXPECT_EQ(origin.Received(), "abc\r\n\r\n");
}

TEST_F(Tunnel, FailuresCloseWithoutAByte) {
  int closed = 0;
  ::close(vtest::ListenLoopback(closed));
  for (const std::string& line :
       {"CONNECT 127.0.0.1:" + std::to_string(closed), std::string("CONNECT"),
        std::string("CONNECT :443"), std::string("CONNECT 127.0.0.1:99999")}) {
    SCOPED_TRACE(line);
    TRawClient client(Port());
    client.Send(line + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(client.ClosedWithoutBytes());
  }
}

// A real client must accept the reply: curl -p sends CONNECT even for plain http.
TEST_F(Tunnel, CurlAcceptsTheTunnel) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl not installed";
  vtest::TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nthrough", 0, true});
  const std::string command =
      "curl -sS --max-time 10 -p -x http://127.0.0.1:" + std::to_string(Port()) +
      " http://127.0.0.1:" + std::to_string(origin.Port()) + "/via-tunnel 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "through");
  EXPECT_NE(origin.Received().find("GET /via-tunnel HTTP/1.1\r\n"), std::string::npos);
  EXPECT_EQ(Reports, 0);
}

}  // namespace
