// CONNECT tunnels: the reply bytes, forwarding both ways, ends, the row each tunnel leaves, and a
// real client through them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "LoopbackPeers.h"
#include "ProxyFixture.h"
#include "proxy/HTTPProxyServer.h"

namespace {

using vtest::TEvent;
using vtest::TRawClient;

// The exact bytes the proxy answers a reached CONNECT target with; the tests compare raw output
// against it, so any change to the status line or the Proxy-agent line must be made here as well.
const std::string kReply =
    "HTTP/1.0 200 Connection established\r\nProxy-agent: Vantrel/0.1\r\n\r\n";

class Tunnel : public vtest::ProxyFixture {};

// The tunnel's row is read only after the inner scope has destroyed the client and so ended the
// tunnel; echoed sums every byte the echo server sent back: 5 + 4 + 100000 = 100009.
TEST_F(Tunnel, ForwardsBothWaysIncludingEarlyBytesAndIsListedWhenItEnds) {
  vtest::TEchoServer echo;
  const std::string target = "127.0.0.1:" + std::to_string(echo.Port());
  std::size_t echoed = 0;
  {
    TRawClient client(Port());
    // Bytes right behind the header block arrive before the reply was seen.
    client.Send("CONNECT " + target + " HTTP/1.1\r\nProxy-Authorization: Basic eDp5\r\n\r\nearly");
    // The five bytes sent behind the blank line go on to the echo server and return directly after
    // the reply, so one read of the reply's size plus five must yield both.
    EXPECT_EQ(client.ReadAtLeast(kReply.size() + 5), kReply + "early");
    echoed += 5;
    // The 100000-byte message must come back whole, however many reads that takes.
    for (const std::string& message : {std::string("ping"), std::string(100000, 'z')}) {
      client.Send(message);
      EXPECT_EQ(client.ReadAtLeast(message.size()), message);
      echoed += message.size();
    }
    // No row is expected while the tunnel is still open.
    EXPECT_TRUE(TakeEvents().empty());  // listed only when the tunnel ends
  }
  const std::vector<TEvent> events = TakeEvents(1);
  ASSERT_EQ(events.size(), 1u);
  const TEvent& e = events[0];
  EXPECT_EQ(e.Operation, "CONNECT");
  EXPECT_EQ(e.Document, target);
  // Remote holds the reply's status line plus a Content-Length equal to the bytes that came back
  // through the tunnel. It is not a header the reply carried.
  EXPECT_EQ(e.Remote, (std::vector<std::string>{"HTTP/1.0 200 Connection established",
                                                "Content-Length: " + std::to_string(echoed)}));
  EXPECT_EQ(e.Local, (std::vector<std::string>{"Proxy-Authorization: Basic eDp5"}));
  EXPECT_EQ(e.Body, "");
  EXPECT_GE(e.Elapsed, 0);
}

// The origin sends its bytes and then closes; that close alone must end the tunnel and the
// client's connection.
TEST_F(Tunnel, OriginClosingAfterItsLastBytesEndsTheTunnel) {
  vtest::TScriptedOrigin origin({"last words", 0, true});
  TRawClient client(Port());
  // The method is written in lower case here, yet the tunnel still opens; the GET behind the blank
  // line is passed to the origin unchanged.
  client.Send("connect 127.0.0.1:" + std::to_string(origin.Port()) +
              " HTTP/1.1\r\n\r\nGET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(client.ReadToClose(), kReply + "last words");
  EXPECT_TRUE(client.EndedByClose());
  EXPECT_EQ(origin.Received(), "GET / HTTP/1.0\r\n\r\n");
  const std::vector<TEvent> events = TakeEvents(1);
  ASSERT_EQ(events.size(), 1u);
  // 10 is the length of "last words", the only bytes the origin sent.
  EXPECT_EQ(events[0].Remote.at(1), "Content-Length: 10");
}

TEST_F(Tunnel, BrowserClosingClosesTheOriginSide) {
  vtest::TScriptedOrigin origin({"", 0, false});  // reads until the proxy closes
  TRawClient client(Port());
  // The request line has no HTTP version, and the tunnel still opens; only the bytes after the
  // header block reach the origin.
  client.Send("CONNECT 127.0.0.1:" + std::to_string(origin.Port()) + "\r\n\r\nabc\r\n\r\n");
  EXPECT_EQ(client.ReadAtLeast(kReply.size()), kReply);
  client.Close();
  // The origin reads until its side is closed, so this only holds once the client's close has been
  // carried over to the origin.
  EXPECT_EQ(origin.Received(), "abc\r\n\r\n");
}

TEST_F(Tunnel, FailuresAreAnsweredAndListed) {
  const std::string closed = "127.0.0.1:" + std::to_string(vtest::ClosedPort());
  struct TCase {
    std::string Line;    // the request line
    std::string Status;  // the response's status line
    std::string Text;    // part of its text
    bool Listed;
  };
  // A bare CONNECT is answered 400 and leaves no row; the three other failures get a 502 whose
  // text names the cause, and a row.
  const TCase cases[] = {
      {"CONNECT " + closed + " HTTP/1.1", "HTTP/1.0 502 Bad Gateway",
       "Vantrel could not connect to " + closed + ": Connection refused.", true},
      {"CONNECT", "HTTP/1.0 400 Bad Request", "names no target", false},
      {"CONNECT :443 HTTP/1.1", "HTTP/1.0 502 Bad Gateway", "the request names no host", true},
      {"CONNECT 127.0.0.1:99999 HTTP/1.1", "HTTP/1.0 502 Bad Gateway", "not a valid TCP port",
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    const std::string reply = Exchange(c.Line + "\r\nHost: x\r\n\r\n");
    // rfind with position 0 checks that the reply starts with the status line.
    EXPECT_EQ(reply.rfind(c.Status + "\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find(c.Text), std::string::npos) << reply;
    const std::vector<TEvent> events = TakeEvents(c.Listed ? 1 : 0);
    ASSERT_EQ(events.size(), c.Listed ? 1u : 0u);
    if (c.Listed) {
      EXPECT_EQ(events[0].Operation, "CONNECT");
      // The target is the text between "CONNECT " (8 characters) and the last blank. For example,
      // "CONNECT :443 HTTP/1.1" gives ":443".
      EXPECT_EQ(events[0].Document, c.Line.substr(8, c.Line.rfind(' ') - 8));
      EXPECT_EQ(events[0].Remote.at(0), c.Status);
      EXPECT_NE(events[0].Body.find(c.Text), std::string::npos);
    }
  }
}

// A real client must accept the reply: curl -p sends CONNECT even for plain http.
TEST_F(Tunnel, CurlAcceptsTheTunnel) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl not installed";
  vtest::TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nthrough", 0, true});
  // -p makes curl open a CONNECT tunnel even for an http URL; 2>&1 folds curl's errors into the
  // output shown on failure.
  const std::string command =
      "curl -sS --max-time 10 -p -x http://127.0.0.1:" + std::to_string(Port()) +
      " http://127.0.0.1:" + std::to_string(origin.Port()) + "/via-tunnel 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char block[4096];
  // Reads until curl's output ends.
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "through");
  // Through a tunnel the origin sees a path-only request line, not the proxy form with the full
  // URL.
  EXPECT_NE(origin.Received().find("GET /via-tunnel HTTP/1.1\r\n"), std::string::npos);
  EXPECT_EQ(TakeEvents(1).size(), 1u);
}

}  // namespace
