// The proxy on real loopback sockets: a raw client in the browser's place, scripted origins.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeers.h"
#include "ProxyFixture.h"
#include "proxy/HTTPProxyServer.h"

namespace {

using vtest::TRawClient;
using vtest::TScriptedOrigin;

using vtest::ClosedPort;
using vtest::TEvent;
using vtest::WithPort;

// Every test gets a fresh proxy from the fixture, with an ephemeral port and an empty event list,
// so the cases below share no connections or events.
class ProxyWire : public vtest::ProxyFixture {};

// The browser's request carries a fragment and a Proxy-Connection line. The origin must get only
// the path and query, without that line and with Via added last. The event still keeps the full
// URL, with #frag, and all three header lines as the browser sent them.
TEST_F(ProxyWire, GetIsSentAsHttp11WithTheBrowsersEndToEndLinesAndReportedOnce) {
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
  // The middle field is 0 because a GET sends no body; in PostBodies it is the body size the
  // origin must receive.
  TScriptedOrigin origin({answer, 0, false});  // stays open: Content-Length ends the body
  const std::string request = WithPort(
      "GET http://127.0.0.1:%PORT%/d/p.htm?q=1#frag HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n"
      "Proxy-Connection: keep-alive\r\nCookie: a=b\r\n\r\n",
      origin.Port());

  // The whole reply equals the origin's answer byte for byte, so the proxy added nothing to this
  // response. Exchange's half-close is what ends the kept connection after it.
  EXPECT_EQ(Exchange(request), answer);
  EXPECT_EQ(origin.Request(), WithPort("GET /d/p.htm?q=1 HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n"
                                       "Cookie: a=b\r\n",
                                       origin.Port()) +
                                  Via() + "\r\n");

  // Waits for the report, which may come a moment after the browser's last byte.
  const std::vector<TEvent> events = TakeEvents(1);
  ASSERT_EQ(events.size(), 1u);
  const TEvent& e = events[0];
  EXPECT_EQ(e.VantrelIP, "127.0.0.1");
  EXPECT_EQ(e.ClientIP, "127.0.0.1");
  EXPECT_EQ(e.Document, WithPort("http://127.0.0.1:%PORT%/d/p.htm?q=1#frag", origin.Port()));
  EXPECT_EQ(e.Body, "hello");
  // The reported body stream is handed over at position 0, not left at its end after being filled.
  EXPECT_EQ(e.Position, 0u);
  EXPECT_EQ(e.Operation, "GET");
  EXPECT_EQ(e.Post, "");
  EXPECT_EQ(e.Local, (std::vector<std::string>{WithPort("Host: 127.0.0.1:%PORT%", origin.Port()),
                                               "Proxy-Connection: keep-alive", "Cookie: a=b"}));
  EXPECT_EQ(e.Remote, (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Type: text/plain",
                                                "Content-Length: 5"}));
  // TEvent starts Elapsed at -1, so any value of 0 or more shows the proxy filled it in.
  EXPECT_GE(e.Elapsed, 0);
}

// Each case sends an HTTP/1.0 request without a Host line and compares what the browser gets with
// what the event reports.
TEST_F(ProxyWire, ResponseBodies) {
  struct TCase {
    const char* Name;
    std::string Answer;
    bool OriginCloses;
    std::string Browser;  // what the browser must receive
    std::string Body;     // what the event reports
  };
  // Worked cases: Content-Length 3 over "abcdef" forwards only "abc". LF-only lines are rewritten
  // with CR LF while the value "  y " keeps its spaces. A leading ".." loses one dot. A chunked
  // reply to an HTTP/1.0 browser loses its Transfer-Encoding line, its chunk extension and its
  // trailer, and ends by the close.
  const TCase cases[] = {
      {"length shorter than the bytes sent", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef",
       false, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", "abc"},
      {"length 0 with the origin still open", "HTTP/1.0 204 No\r\nContent-Length: 0\r\n\r\n", false,
       "HTTP/1.0 204 No\r\nContent-Length: 0\r\n\r\n", ""},
      {"no length: until the origin closes", "HTTP/1.0 200 OK\r\nX: 1\r\n\r\nall of it", true,
       "HTTP/1.0 200 OK\r\nX: 1\r\n\r\nall of it", "all of it"},
      {"LF-only header lines", "HTTP/1.0 200 OK\nContent-Length: 2\nX:  y \n\nhi", false,
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nX:  y \r\n\r\nhi", "hi"},
      {"two dots lose one", "HTTP/1.0 200 OK\r\n..X: y\r\nContent-Length: 0\r\n\r\n", false,
       "HTTP/1.0 200 OK\r\n.X: y\r\nContent-Length: 0\r\n\r\n", ""},
      {"chunked, to an HTTP/1.0 browser de-chunked and ended by the close",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\n"
       "T: 1\r\n\r\n",
       false, "HTTP/1.1 200 OK\r\n\r\nabcde", "abcde"},
  };
  // Each round expects exactly one event, so it relies on the earlier round's event having been
  // taken.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedOrigin origin({c.Answer, 0, c.OriginCloses});
    EXPECT_EQ(Exchange(WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", origin.Port())),
              c.Browser);
    const std::vector<TEvent> events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Body, c.Body);
  }
}

// The event's Post must hold the body as the browser meant it, while the origin gets the bytes
// relayed in their own framing.
TEST_F(ProxyWire, PostBodies) {
  const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
  struct TCase {
    const char* Name;
    std::string Headers;  // the browser's header lines, each with CR LF
    std::string Sent;     // bytes behind the browser's empty line
    std::string Origin;   // what the origin must receive after the request line
    std::string Post;     // APostParameters
  };
  // The binary body holds CR, LF and NUL, which shows the body is read by its length and not as
  // lines. The lowercase "content-length" shows the name is matched without regard to case.
  const TCase cases[] = {
      {"announced body", "Content-Length: 5\r\n", "hello", "Content-Length: 5\r\n", "hello"},
      {"no Content-Length: no body", "X: 1\r\n", "", "X: 1\r\n", ""},
      {"binary body", "content-length: 4\r\n", std::string("\r\n\0\n", 4), "content-length: 4\r\n",
       std::string("\r\n\0\n", 4)},
      {"chunked: relayed chunked", "Transfer-Encoding: chunked\r\n",
       "2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n", "hello"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool chunked = c.Headers.find("chunked") != std::string::npos;
    // The origin gets a chunked body as the chunks that arrived.
    const std::string body = chunked ? std::string("2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n") : c.Post;
    // The body size the origin must receive: 5 for "hello", 20 for the chunked form
    // "2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n".
    TScriptedOrigin origin({answer, body.size(), false});
    const std::string request =
        WithPort("POST http://127.0.0.1:%PORT%/form HTTP/1.1\r\n", origin.Port()) + c.Headers +
        "\r\n" + c.Sent;
    EXPECT_EQ(Exchange(request), answer);
    const std::string host = WithPort("Host: 127.0.0.1:%PORT%\r\n", origin.Port());
    // The browser sent no Host line, so the proxy builds one from the target. The order is then
    // Host, the browser's own lines, Via, the empty line, and the body.
    EXPECT_EQ(origin.Received(),
              "POST /form HTTP/1.1\r\n" + host + c.Origin + Via() + "\r\n" + body);
    const std::vector<TEvent> events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Operation, "POST");
    EXPECT_EQ(events[0].Post, c.Post);
  }
}

// Each target shows how the request line to the origin and the reported document URL differ.
// Backslashes become slashes in both, user:pw and #top stay only in the document, an empty path
// becomes "/", and the uppercase scheme is kept as written.
TEST_F(ProxyWire, TargetFormsReachTheOriginAndTheDocumentUrl) {
  struct TCase {
    const char* Target;  // %PORT% is the origin's
    const char* RequestLine;
    const char* Document;
  };
  const TCase cases[] = {
      {"http://127.0.0.1:%PORT%\\a\\b.htm", "GET /a/b.htm HTTP/1.1",
       "http://127.0.0.1:%PORT%/a/b.htm"},
      {"http://user:pw@127.0.0.1:%PORT%/x#top", "GET /x HTTP/1.1",
       "http://user:pw@127.0.0.1:%PORT%/x#top"},
      {"HTTP://127.0.0.1:%PORT%", "GET / HTTP/1.1", "HTTP://127.0.0.1:%PORT%/"},
      {"http://127.0.0.1:%PORT%/a/b=c/d", "GET /a/b=c/d HTTP/1.1",
       "http://127.0.0.1:%PORT%/a/b=c/d"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    TScriptedOrigin origin({"HTTP/1.0 200 OK\r\n\r\n", 0, true});
    // The method is sent in lowercase yet reaches the origin as "GET". The reply itself does not
    // matter here.
    Exchange(WithPort(std::string("get ") + c.Target + " HTTP/1.1\r\n\r\n", origin.Port()));
    EXPECT_EQ(
        origin.Received(),
        WithPort(std::string(c.RequestLine) + "\r\nHost: 127.0.0.1:%PORT%\r\n", origin.Port()) +
            Via() + "\r\n");
    const std::vector<TEvent> events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Document, WithPort(c.Document, origin.Port()));
  }
}

// Blank lines draw no answer. Each line that is not a relayable request is echoed after "400 ":
// here "PUT /x" and "Host: h". The mixed-case "hElP" still gets the help text, closed by a lone
// ".". A later GET with a version is then relayed on the same connection.
TEST_F(ProxyWire, CommandLoopAnswers400AndHelpThenServesAGet) {
  TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!", 0, false});
  const std::string reply =
      Exchange(WithPort("\r\n\nPUT /x\r\nHost: h\r\n\r\nhElP\r\nGET "
                        "http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n",
                        origin.Port()));
  EXPECT_EQ(reply,
            "400 PUT /x\r\n400 Host: h\r\n"
            "100 Help follows\r\nCONNECT\r\n\r\nGET\r\n\r\nHEAD\r\n\r\nHelp\r\n"
            "  Displays commands that the servers supports.\r\n\r\nPOST\r\n\r\n.\r\n"
            "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!");
}

// A line passes if it is at most 16384 bytes counting a CR but not the LF. So 16384 X then LF is
// read, while 16384 X then CR LF is one byte over, and so is 16385 X then LF.
TEST_F(ProxyWire, CommandLineLengthLimit) {
  const std::size_t limit = 16384;
  struct TCase {
    std::string Line;  // with its terminator
    bool Read;         // within the limit: answered "400 <line>", the connection stays
  };
  const TCase cases[] = {
      {std::string(limit, 'X') + "\n", true},
      {std::string(limit - 1, 'X') + "\r\n", true},
      {std::string(limit + 1, 'X') + "\n", false},
      {std::string(limit, 'X') + "\r\n", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line.size());
    TRawClient client(Port());
    client.Send(c.Line);
    if (c.Read) {
      // The echo leaves out the terminator, so the "\r\n" pairs and lone "\n" cases give the same
      // expected text.
      const std::string expected = "400 " + c.Line.substr(0, c.Line.find_first_of("\r\n")) + "\r\n";
      EXPECT_EQ(client.ReadAtLeast(expected.size()), expected);
      // A bare GET names no target, so it also ends in the "HTTP/1.0 400 Bad Request" that the
      // over-long cases get at once.
      client.Send("GET\r\n");  // the connection is still served
    }
    const std::string reply = client.ReadToClose();
    EXPECT_TRUE(client.EndedByClose());
    EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << reply.substr(0, 200);
  }
  // With a count of 0, TakeEvents returns at once.
  EXPECT_TRUE(TakeEvents().empty());  // no target was read: nothing to list
}

// Every failure before the response header reached the browser is answered with a complete
// error response and listed with that response; the browser's own failures end it silently.
TEST_F(ProxyWire, FailuresAreAnsweredAndReported) {
  struct TCase {
    const char* Name;
    std::string Answer;   // the origin's script; it closes after answering
    std::string Request;  // %PORT% is the origin's, %CLOSED% a port nobody listens on
    bool BrowserHalfCloses;
    int Status;        // 0: closed without a byte
    std::string Text;  // part of the response's text
    bool Listed;
  };
  // The header line "X: " plus 16400 bytes goes past the 16384-byte line limit.
  const std::string tooLong = "HTTP/1.0 200 OK\r\nX: " + std::string(16400, 'a') + "\r\n\r\n";
  const TCase cases[] = {
      {"no request target", "", "GET\r\nHost: h\r\n\r\n", false, 400, "names no target", false},
      {"no scheme", "", "GET 127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", false, 400,
       "cannot relay a request for '127.0.0.1:%PORT%/'", true},
      {"empty host", "", "GET http:///x HTTP/1.0\r\n\r\n", false, 400, "http://host/path", true},
      {"refused", "", "GET http://127.0.0.1:%CLOSED%/ HTTP/1.0\r\n\r\n", false, 502,
       "Vantrel could not connect to 127.0.0.1:%CLOSED%: Connection refused.", true},
      {"port out of range", "", "GET http://127.0.0.1:70000/ HTTP/1.0\r\n\r\n", false, 502,
       "port 70000 is not a valid TCP port", true},
      {"browser closes inside its header block", "",
       "GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\nHost: h\r\n", true, 0, "", false},
      {"browser closes inside its POST body", "",
       "POST http://127.0.0.1:%PORT%/ HTTP/1.0\r\nContent-Length: 9\r\n\r\nabc", true, 0, "",
       false},
      {"origin closes inside its header block", "HTTP/1.0 200 OK\r\nX: 1\r\n",
       "GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", false, 502,
       "no complete response header from 127.0.0.1:%PORT%", true},
      {"origin sends an over-long line", tooLong, "GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n",
       false, 502, "a line longer than 16384 bytes", true},
      {"origin answers nothing", "", "GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", false, 502,
       "no complete response header", true},
  };
  // A port that was just bound and closed, so a connect to it is refused.
  const int closed = ClosedPort();
  // Each string here holds at most one %CLOSED%, so one replace is enough, while WithPort replaces
  // every %PORT%.
  const auto fill = [&](std::string AText, int AOrigin) {
    AText = WithPort(AText, AOrigin);
    const std::size_t at = AText.find("%CLOSED%");
    if (at != std::string::npos) AText.replace(at, 8, std::to_string(closed));
    return AText;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The origin closes after its script. An empty script means it closes without sending a byte,
    // which gives the "origin answers nothing" case.
    TScriptedOrigin origin({c.Answer, 0, true});
    TRawClient client(Port());
    client.Send(fill(c.Request, origin.Port()));
    // The half-close makes the proxy see the end of the browser's input inside its header block or
    // its POST body.
    if (c.BrowserHalfCloses) ::shutdown(client.Fd(), SHUT_WR);
    const std::string reply = client.ReadToClose();
    EXPECT_TRUE(client.EndedByClose());
    const std::vector<TEvent> events = TakeEvents(c.Listed ? 1 : 0);
    if (c.Status == 0) {
      EXPECT_EQ(reply, "");
      EXPECT_TRUE(events.empty());
      // A header block that never ended reaches no origin (a body streams, so its origin
      // has been reached by then).
      if (c.BrowserHalfCloses && c.Request.rfind("GET", 0) == 0) {
        EXPECT_EQ(origin.Connections(), 0);
      }
      continue;
    }
    const std::string text = fill(c.Text, origin.Port());
    // Splits at the first empty line. The header must match this exact shape, and its
    // Content-Length must equal the bytes that follow.
    const std::size_t split = reply.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << reply;
    const std::string body = reply.substr(split + 4);
    EXPECT_EQ(reply.substr(0, split + 4),
              "HTTP/1.0 " + std::to_string(c.Status) +
                  (c.Status == 400 ? " Bad Request" : " Bad Gateway") +
                  "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(body.find(text), std::string::npos) << body;
    ASSERT_EQ(events.size(), c.Listed ? 1u : 0u);
    if (c.Listed) {
      // The listed event reports the proxy's own error response: its text body, with its status
      // line as Remote[0].
      EXPECT_EQ(events[0].Body, body);
      EXPECT_EQ(events[0].Remote[0], reply.substr(0, reply.find("\r\n")));
      EXPECT_EQ(events[0].Remote[1], "Content-Type: text/plain");
      EXPECT_EQ(events[0].Operation, "GET");
    }
  }
}

// The body has gone to the browser before the event: a handler that replaces, drops or fails
// changes nothing on the wire.
TEST_F(ProxyWire, TheHandlerCannotChangeTheBody) {
  // The event fires after the browser already has the body. Each handler tries to change things
  // through the stream reference, and none of them may change the next reply.
  TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\noriginal", 0, false});
  const std::string request =
      WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", origin.Port());
  const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\noriginal";
  // Set under EventsLock. The fixture copies the handler under that lock but calls it outside, so
  // a handler may take its time or throw.
  SetHandler([](std::unique_ptr<TMemoryStream>& VStream) {
    auto replacement = std::make_unique<TMemoryStream>();
    replacement->Data = "replaced";
    VStream = std::move(replacement);
  });
  EXPECT_EQ(Exchange(request), answer);
  SetHandler([](std::unique_ptr<TMemoryStream>& VStream) { VStream.reset(); });
  EXPECT_EQ(Exchange(request), answer);
  // The exception leaves the fixture's callback and goes into the proxy. The third exchange must
  // still come back whole, and all three events must still be there.
  SetHandler([](std::unique_ptr<TMemoryStream>&) { throw std::runtime_error("handler failed"); });
  EXPECT_EQ(Exchange(request), answer);
  EXPECT_EQ(TakeEvents(3).size(), 3u);
}

// A browser that leaves in the middle of a long body: the proxy stops relaying, closes the origin
// and reports the document as far as it got.
TEST_F(ProxyWire, BrowserGoneMidBodyReportsWhatArrived) {
  // The head declares 100,000,000 bytes, but the origin sends only 8 MiB (8 << 20 = 8,388,608) and
  // then stays silent, so the transfer can end only when the browser leaves.
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 100000000\r\n\r\n";
  TScriptedOrigin origin({head + std::string(8 << 20, 'b'), 0, false});  // then stays silent
  {
    TRawClient client(Port());
    client.Send(WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", origin.Port()));
    // Reads just past the head and then closes with data still unread, which makes the kernel
    // reset the connection.
    ASSERT_EQ(client.ReadAtLeast(head.size()).substr(0, head.size()), head);
  }  // closed with most of the body unread: the proxy's writes meet a reset
  // The proxy closed the origin side.
  EXPECT_EQ(
      origin.Received(),
      WithPort("GET / HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n", origin.Port()) + Via() + "\r\n");
  const std::vector<TEvent> events = TakeEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_GT(events[0].Body.size(), 0u);
  EXPECT_LT(events[0].Body.size(), 100000000u);
  // The reported body is a non-empty prefix of what was sent, all 'b', and shorter than declared.
  EXPECT_EQ(events[0].Body, std::string(events[0].Body.size(), 'b'));
}

// Answers written after the browser has gone meet a reset socket; writing to it again must fail
// quietly instead of raising SIGPIPE, which would end the whole process.
TEST_F(ProxyWire, WritesToAVanishedBrowserDoNotEndTheProcess) {
  // Each "PUT /<n>" line draws a "400" answer line, which makes 2000 answers per connection.
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "PUT /" + std::to_string(i) + "\r\n";
  // Three rounds, so the proxy writes again and again into sockets that were already reset.
  for (int round = 0; round < 3; ++round) {
    TRawClient client(Port());
    client.Send(lines);
  }  // each closed at once, long before 2000 answers could be written
  TRawClient client(Port());
  client.Send("GET\r\n");
  // A new connection still being answered shows the process is still alive.
  EXPECT_EQ(client.ReadToClose().rfind("HTTP/1.0 400 Bad Request", 0), 0u);
}

TEST_F(ProxyWire, ParallelRequestsEachGetTheirOwnDocument) {
  TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody", 0, true});
  constexpr int kClients = 16;
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < kClients; ++i) {
    // i is copied, since the loop goes on changing it while the tasks run; the origin and the
    // fixture are shared by reference.
    replies.push_back(std::async(std::launch::async, [&, i] {
      TRawClient client(Port());
      client.Send(WithPort("GET http://127.0.0.1:%PORT%/" + std::to_string(i) + " HTTP/1.0\r\n\r\n",
                           origin.Port()));
      return client.ReadToClose();
    }));
  }
  for (auto& reply : replies)
    EXPECT_EQ(reply.get(), "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody");
  std::vector<std::string> documents;
  for (const TEvent& e : TakeEvents(kClients)) documents.push_back(e.Document);
  ASSERT_EQ(documents.size(), static_cast<std::size_t>(kClients));
  std::sort(documents.begin(), documents.end());
  // Sorting and then unique shows the 16 documents are all different, so no event took another
  // request's URL.
  EXPECT_EQ(std::unique(documents.begin(), documents.end()), documents.end());
}

}  // namespace
