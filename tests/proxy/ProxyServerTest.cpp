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
#include "proxy/HTTPProxyServer.h"

namespace {

using vtest::TRawClient;
using vtest::TScriptedOrigin;

struct TEvent {
  std::string VantrelIP, ClientIP, Document, Body, Operation, Post;
  std::vector<std::string> Local, Remote;
  int64_t Elapsed = -1;
  std::size_t Position = 99;
};

// Replaces every "%PORT%" in ATemplate by APort.
std::string WithPort(std::string ATemplate, int APort) {
  for (std::size_t at; (at = ATemplate.find("%PORT%")) != std::string::npos;) {
    ATemplate.replace(at, 6, std::to_string(APort));
  }
  return ATemplate;
}

// A port on which nothing listens.
int ClosedPort() {
  int port = 0;
  const int fd = vtest::ListenLoopback(port);
  ::close(fd);
  return port;
}

class ProxyWire : public ::testing::Test {
 protected:
  void SetUp() override {
    TBinding& binding = Server.AddBinding();
    binding.IP = "127.0.0.1";
    binding.Port = 0;
    Server.OnHTTPDocument = [this](THTTPProxyServer&, const std::string& AVantrelIP,
                                   const std::string& AClientIP, const std::string& ADocument,
                                   std::unique_ptr<TMemoryStream>& VStream,
                                   const THeaderList& ALocal, const THeaderList& ARemote,
                                   std::chrono::system_clock::time_point, int64_t AElapsed,
                                   const std::string& AOperation, const std::string& APost) {
      TEvent event{AVantrelIP, AClientIP,      ADocument,       VStream->Data, AOperation,
                   APost,      ALocal.Lines(), ARemote.Lines(), AElapsed,      VStream->Position};
      std::function<void(std::unique_ptr<TMemoryStream>&)> handler;
      {
        std::lock_guard<std::mutex> hold(EventsLock);
        Events.push_back(std::move(event));
        handler = Handler;
      }
      if (handler) handler(VStream);
    };
    Server.SetActive(true);
    ASSERT_NE(Port(), 0);
  }

  int Port() { return Server.Bindings()[0].Port; }

  // Sends ARequest as the browser and returns what came back until the proxy closed.
  std::string Exchange(const std::string& ARequest) {
    TRawClient client(Port());
    client.Send(ARequest);
    std::string reply = client.ReadToClose();
    EXPECT_TRUE(client.EndedByClose()) << "the proxy did not close; got: " << reply;
    return reply;
  }

  std::vector<TEvent> TakeEvents() {
    std::lock_guard<std::mutex> hold(EventsLock);
    return std::move(Events);
  }

  THTTPProxyServer Server;
  void SetHandler(std::function<void(std::unique_ptr<TMemoryStream>&)> AHandler) {
    std::lock_guard<std::mutex> hold(EventsLock);
    Handler = std::move(AHandler);
  }

  std::mutex EventsLock;
  std::function<void(std::unique_ptr<TMemoryStream>&)> Handler;  // guarded by EventsLock
  std::vector<TEvent> Events;
};

TEST_F(ProxyWire, GetIsSentAsHttp10WithTheBrowsersLinesAndReportedOnce) {
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
  TScriptedOrigin origin({answer, 0, false});  // stays open: Content-Length ends the body
  const std::string request = WithPort(
      "GET http://127.0.0.1:%PORT%/d/p.htm?q=1#frag HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n"
      "Proxy-Connection: keep-alive\r\nCookie: a=b\r\n  folded\r\n\r\n",
      origin.Port());

  EXPECT_EQ(Exchange(request), answer);
  EXPECT_EQ(origin.Received(), WithPort("GET /d/p.htm?q=1 HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\n"
                                        "Proxy-Connection: keep-alive\r\nCookie: a=b\r\n"
                                        "  folded\r\n\r\n",
                                        origin.Port()));

  const std::vector<TEvent> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  const TEvent& e = events[0];
  EXPECT_EQ(e.VantrelIP, "127.0.0.1");
  EXPECT_EQ(e.ClientIP, "127.0.0.1");
  EXPECT_EQ(e.Document, WithPort("http://127.0.0.1:%PORT%/d/p.htm?q=1#frag", origin.Port()));
  EXPECT_EQ(e.Body, "hello");
  EXPECT_EQ(e.Position, 0u);
  EXPECT_EQ(e.Operation, "GET");
  EXPECT_EQ(e.Post, "");
  EXPECT_EQ(e.Local,
            (std::vector<std::string>{WithPort("Host: 127.0.0.1:%PORT%", origin.Port()),
                                      "Proxy-Connection: keep-alive", "Cookie: a=b", "  folded"}));
  EXPECT_EQ(e.Remote, (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Type: text/plain",
                                                "Content-Length: 5"}));
  EXPECT_GE(e.Elapsed, 0);
}

TEST_F(ProxyWire, ResponseBodies) {
  struct TCase {
    const char* Name;
    std::string Answer;
    bool OriginCloses;
    std::string Browser;  // what the browser must receive
    std::string Body;     // what the event reports
  };
  const TCase cases[] = {
      {"length shorter than the bytes sent", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef",
       false, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", "abc"},
      {"length 0 with the origin still open", "HTTP/1.0 204 No\r\nContent-Length: 0\r\n\r\n", false,
       "HTTP/1.0 204 No\r\nContent-Length: 0\r\n\r\n", ""},
      {"no length: until the origin closes", "HTTP/1.0 200 OK\r\nX: 1\r\n\r\nall of it", true,
       "HTTP/1.0 200 OK\r\nX: 1\r\n\r\nall of it", "all of it"},
      {"length not a number", "HTTP/1.0 200 OK\r\nContent-Length: 4x\r\n\r\n123456", true,
       "HTTP/1.0 200 OK\r\nContent-Length: 4x\r\n\r\n123456", "123456"},
      {"length below -1 read as absent", "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nxyz", true,
       "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nxyz", "xyz"},
      {"LF-only header lines", "HTTP/1.0 200 OK\nContent-Length: 2\nX:  y \n\nhi", false,
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nX:  y \r\n\r\nhi", "hi"},
      {"two dots lose one", "HTTP/1.0 200 OK\r\n..X: y\r\n..\r\nContent-Length: 0\r\n\r\n", false,
       "HTTP/1.0 200 OK\r\n.X: y\r\n.\r\nContent-Length: 0\r\n\r\n", ""},
      {"hex length", "HTTP/1.0 200 OK\r\nContent-Length: 0x2\r\n\r\nabc", false,
       "HTTP/1.0 200 OK\r\nContent-Length: 0x2\r\n\r\nab", "ab"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedOrigin origin({c.Answer, 0, c.OriginCloses});
    EXPECT_EQ(Exchange(WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", origin.Port())),
              c.Browser);
    const std::vector<TEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Body, c.Body);
  }
}

TEST_F(ProxyWire, PostBodies) {
  const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
  struct TCase {
    const char* Name;
    std::string Headers;  // the browser's header lines, each with CR LF
    std::string Sent;     // bytes behind the browser's empty line
    std::string Origin;   // what the origin must receive after the request line
    std::string Post;     // APostParameters
  };
  const TCase cases[] = {
      {"announced body, then CR LF", "Content-Length: 5\r\n", "hello",
       "Content-Length: 5\r\n\r\nhello\r\n", "hello"},
      {"no Content-Length: CR LF only", "X: 1\r\n", "", "X: 1\r\n\r\n\r\n", ""},
      {"space before the colon: not found", "Content-Length : 5\r\n", "hello",
       "Content-Length : 5\r\n\r\n\r\n", ""},
      {"binary body", "content-length: 4\r\n", std::string("\r\n\0\n", 4),
       std::string("content-length: 4\r\n\r\n\r\n\0\n\r\n", 27), std::string("\r\n\0\n", 4)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedOrigin origin({answer, c.Post.size() + 2, false});
    const std::string request =
        WithPort("POST http://127.0.0.1:%PORT%/form HTTP/1.1\r\n", origin.Port()) + c.Headers +
        "\r\n" + c.Sent;
    EXPECT_EQ(Exchange(request), answer);
    EXPECT_EQ(origin.Received(), "POST /form HTTP/1.0\r\n" + c.Origin);
    const std::vector<TEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Operation, "POST");
    EXPECT_EQ(events[0].Post, c.Post);
  }
}

TEST_F(ProxyWire, TargetFormsReachTheOriginAndTheDocumentUrl) {
  struct TCase {
    const char* Target;  // %PORT% is the origin's
    const char* RequestLine;
    const char* Document;
  };
  const TCase cases[] = {
      {"http://127.0.0.1:%PORT%\\a\\b.htm", "GET /a/b.htm HTTP/1.0",
       "http://127.0.0.1:%PORT%/a/b.htm"},
      {"http://user:pw@127.0.0.1:%PORT%/x#top", "GET /x HTTP/1.0",
       "http://user:pw@127.0.0.1:%PORT%/x#top"},
      {"HTTP://127.0.0.1:%PORT%", "GET / HTTP/1.0", "HTTP://127.0.0.1:%PORT%/"},
      {"http://127.0.0.1:%PORT%/a/b=c/d", "GET /a/b=c/d HTTP/1.0",
       "http://127.0.0.1:%PORT%/a/b=c/d"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    TScriptedOrigin origin({"HTTP/1.0 200 OK\r\n\r\n", 0, true});
    Exchange(WithPort(std::string("get ") + c.Target + " HTTP/1.1\r\n\r\n", origin.Port()));
    EXPECT_EQ(origin.Received(), WithPort(std::string(c.RequestLine) + "\r\n\r\n", origin.Port()));
    const std::vector<TEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Document, WithPort(c.Document, origin.Port()));
  }
}

TEST_F(ProxyWire, HeadIsAnsweredWithoutTheOrigin) {
  TScriptedOrigin origin({"HTTP/1.0 200 OK\r\n\r\n", 0, true});
  for (const char* line : {"HEAD http://127.0.0.1:%PORT%/ HTTP/1.1", "HEADER", "head"}) {
    EXPECT_EQ(Exchange(WithPort(std::string(line) + "\r\nHost: x\r\n\r\n", origin.Port())),
              "200 Ok\r\n")
        << line;
  }
  EXPECT_EQ(origin.Connections(), 0);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(ProxyWire, CommandLoopAnswers400AndHelpThenServesAGet) {
  TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!", 0, false});
  const std::string reply =
      Exchange(WithPort("\r\n\nPUT /x HTTP/1.1\r\nHost: h\r\n\r\nhElP\r\nGET "
                        "http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n",
                        origin.Port()));
  EXPECT_EQ(reply,
            "400 PUT /x HTTP/1.1\r\n400 Host: h\r\n"
            "100 Help follows\r\nCONNECT\r\n\r\nGET\r\n\r\nHEAD\r\n\r\nHelp\r\n"
            "  Displays commands that the servers supports.\r\n\r\nPOST\r\n\r\n.\r\n"
            "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!");
}

TEST_F(ProxyWire, CommandLineLengthLimit) {
  const std::size_t limit = 16384;
  struct TCase {
    std::string Line;  // with its terminator
    bool Answered;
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
    if (c.Answered) {
      const std::string expected = "400 " + c.Line.substr(0, c.Line.find_first_of("\r\n")) + "\r\n";
      EXPECT_EQ(client.ReadAtLeast(expected.size()), expected);
      client.Send("HEAD\r\n");  // the connection is still served
      EXPECT_EQ(client.ReadToClose(), "200 Ok\r\n");
    } else {
      EXPECT_TRUE(client.ClosedWithoutBytes());
    }
  }
}

TEST_F(ProxyWire, FailuresEndTheConnectionWithoutAReport) {
  struct TCase {
    const char* Name;
    std::string Answer;   // the origin's script; it closes after answering
    std::string Request;  // %PORT% is the origin's, %CLOSED% a port nobody listens on
    bool BrowserHalfCloses;
    std::string Browser;
  };
  const std::string tooLong = "HTTP/1.0 200 OK\r\nX: " + std::string(16400, 'a') + "\r\n\r\n";
  const TCase cases[] = {
      {"no request target", "", "GET\r\nHost: h\r\n\r\n", false, ""},
      {"no scheme", "", "GET 127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", false, ""},
      {"empty host", "", "GET http:///x HTTP/1.0\r\n\r\n", false, ""},
      {"refused", "", "GET http://127.0.0.1:%CLOSED%/ HTTP/1.0\r\n\r\n", false, ""},
      {"port out of range", "", "GET http://127.0.0.1:70000/ HTTP/1.0\r\n\r\n", false, ""},
      {"browser closes inside its header block", "",
       "GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\nHost: h\r\n", true, ""},
      {"browser closes inside its POST body", "",
       "POST http://127.0.0.1:%PORT%/ HTTP/1.0\r\nContent-Length: 9\r\n\r\nabc", true, ""},
      {"origin closes inside its header block", "HTTP/1.0 200 OK\r\nX: 1\r\n",
       "GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", false, ""},
      {"origin sends an over-long line", tooLong, "GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n",
       false, ""},
      {"origin closes before the announced length",
       "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       "GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", false,
       "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n"},
  };
  const int closed = ClosedPort();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedOrigin origin({c.Answer, 0, true});
    std::string request = WithPort(c.Request, origin.Port());
    const std::size_t at = request.find("%CLOSED%");
    if (at != std::string::npos) request.replace(at, 8, std::to_string(closed));
    TRawClient client(Port());
    client.Send(request);
    if (c.BrowserHalfCloses) ::shutdown(client.Fd(), SHUT_WR);
    EXPECT_EQ(client.ReadToClose(), c.Browser);
    EXPECT_TRUE(client.EndedByClose());
    EXPECT_TRUE(TakeEvents().empty());
    if (c.BrowserHalfCloses) {
      EXPECT_EQ(origin.Connections(), 0);
    }
  }
}

TEST_F(ProxyWire, HandlerMayReplaceOrDropTheStreamOrFail) {
  TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\noriginal", 0, false});
  const std::string request =
      WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", origin.Port());
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\n";

  SetHandler([](std::unique_ptr<TMemoryStream>& VStream) {
    auto replacement = std::make_unique<TMemoryStream>();
    replacement->Data = "replaced";
    replacement->Position = 5;  // sent from its start whatever the position
    VStream = std::move(replacement);
  });
  EXPECT_EQ(Exchange(request), head + "replaced");

  SetHandler([](std::unique_ptr<TMemoryStream>& VStream) { VStream.reset(); });
  EXPECT_EQ(Exchange(request), head);

  SetHandler([](std::unique_ptr<TMemoryStream>&) { throw std::runtime_error("handler failed"); });
  EXPECT_EQ(Exchange(request), head);
  EXPECT_EQ(TakeEvents().size(), 3u);
}

// A browser that leaves before its body is written: the document was already reported, and the
// failed write ends only that connection.
TEST_F(ProxyWire, BrowserGoneBeforeTheBodyIsHarmless) {
  TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", 0, false});
  const std::string request =
      WithPort("GET http://127.0.0.1:%PORT%/ HTTP/1.0\r\n\r\n", origin.Port());
  std::atomic<bool> reporting{false}, gone{false};
  SetHandler([&](std::unique_ptr<TMemoryStream>&) {
    reporting = true;
    for (int i = 0; i < 500 && !gone; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the reset arrive
  });
  {
    TRawClient client(Port());
    client.Send(request);
    for (int i = 0; i < 500 && !reporting; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(reporting);
  }  // closed with the header block unread: the proxy's next write meets a reset
  gone = true;
  EXPECT_EQ(origin.Received(), "GET / HTTP/1.0\r\n\r\n");  // the proxy finished and closed it
  SetHandler(nullptr);
  EXPECT_EQ(Exchange(request), "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(TakeEvents().size(), 2u);
}

// Answers written after the browser has gone meet a reset socket; writing to it again must fail
// quietly instead of raising SIGPIPE, which would end the whole process.
TEST_F(ProxyWire, WritesToAVanishedBrowserDoNotEndTheProcess) {
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "PUT /" + std::to_string(i) + "\r\n";
  for (int round = 0; round < 3; ++round) {
    TRawClient client(Port());
    client.Send(lines);
  }  // each closed at once, long before 2000 answers could be written
  TRawClient client(Port());
  client.Send("HEAD\r\n");
  EXPECT_EQ(client.ReadToClose(), "200 Ok\r\n");
}

TEST_F(ProxyWire, ParallelRequestsEachGetTheirOwnDocument) {
  vtest::TScriptedOrigin origin({"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody", 0, true});
  constexpr int kClients = 16;
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < kClients; ++i) {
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
  for (const TEvent& e : TakeEvents()) documents.push_back(e.Document);
  ASSERT_EQ(documents.size(), static_cast<std::size_t>(kClients));
  std::sort(documents.begin(), documents.end());
  EXPECT_EQ(std::unique(documents.begin(), documents.end()), documents.end());
}

}  // namespace
