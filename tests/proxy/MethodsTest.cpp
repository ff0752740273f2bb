// Requests as modern clients send them: every method, HEAD, bodiless statuses, Expect, chunked
// uploads; real curl and python3 clients where their behaviour matters; stop during a lookup.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>

#include "LoopbackPeers.h"
#include "ProxyFixture.h"
#include "proxy/HTTPProxyServer.h"

namespace {

using vtest::TEvent;
using vtest::TRawClient;
using vtest::TScriptedOrigin;
using vtest::WithPort;

class Methods : public vtest::ProxyFixture {
 protected:
  // ATemplate with %HOST% as the Host line the proxy adds and %VIA% as its Via line.
  std::string Sent(std::string ATemplate, int AOriginPort) {
    const auto put = [&](const std::string& AName, const std::string& AText) {
      const std::size_t at = ATemplate.find(AName);
      if (at != std::string::npos) ATemplate.replace(at, AName.size(), AText);
    };
    put("%HOST%", "Host: 127.0.0.1:" + std::to_string(AOriginPort) + "\r\n");
    put("%VIA%", Via());
    return ATemplate;
  }
};

// Runs a shell command and returns its standard output (and exit status in AStatus).
std::string RunCommand(const std::string& ACommand, int& AStatus) {
  FILE* pipe = ::popen(ACommand.c_str(), "r");
  std::string output;
  if (pipe == nullptr) return output;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, n);
  AStatus = ::pclose(pipe);
  return output;
}

bool Have(const char* ATool) {
  return std::system((std::string("command -v ") + ATool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(Methods, EveryMethodIsRelayedAndBodilessResponsesEndAtTheirHeader) {
  struct TCase {
    std::string Request;  // after "METHOD http://127.0.0.1:PORT/x HTTP/1.1\r\n"... see below
    std::string Origin;   // what the origin receives
    std::string Answer;   // the origin's answer; it stays open afterwards
    std::string Browser;  // what the browser receives
    std::string Operation;
    std::string Post;
  };
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::string longHead = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
  const TCase cases[] = {
      {"PUT %URL% HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       "PUT /x HTTP/1.1\r\n%HOST%Content-Length: 5\r\n%VIA%\r\nhello", ok, ok, "PUT", "hello"},
      {"DELETE %URL% HTTP/1.1\r\n\r\n", "DELETE /x HTTP/1.1\r\n%HOST%%VIA%\r\n", ok, ok, "DELETE",
       ""},
      // GET and DELETE bodies go on with the request.
      {"DELETE %URL% HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
       "DELETE /x HTTP/1.1\r\n%HOST%Content-Length: 3\r\n%VIA%\r\nabc", ok, ok, "DELETE", "abc"},
      {"GET %URL% HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       "GET /x HTTP/1.1\r\n%HOST%Content-Length: 5\r\n%VIA%\r\nhello", ok, ok, "GET", "hello"},
      {"OPTIONS %URL% HTTP/1.1\r\nOrigin: a\r\n\r\n",
       "OPTIONS /x HTTP/1.1\r\n%HOST%Origin: a\r\n%VIA%\r\n", ok, ok, "OPTIONS", ""},
      {"PATCH %URL% HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
       "PATCH /x HTTP/1.1\r\n%HOST%Content-Length: 2\r\n%VIA%\r\n{}", ok, ok, "PATCH", "{}"},
      {"propfind %URL% HTTP/1.1\r\n\r\n", "propfind /x HTTP/1.1\r\n%HOST%%VIA%\r\n", ok, ok,
       "propfind", ""},
      // A body line that looks like a request is only body.
      {"PUT %URL% HTTP/1.1\r\nContent-Length: 27\r\n\r\nGET http://h/x HTTP/1.0\r\n\r\n",
       "PUT /x HTTP/1.1\r\n%HOST%Content-Length: 27\r\n%VIA%\r\nGET http://h/x HTTP/1.0\r\n\r\n",
       ok, ok, "PUT", "GET http://h/x HTTP/1.0\r\n\r\n"},
      {"HEAD %URL% HTTP/1.1\r\nHost: h\r\n\r\n", "HEAD /x HTTP/1.1\r\nHost: h\r\n%VIA%\r\n",
       longHead, longHead, "HEAD", ""},
      {"GET %URL% HTTP/1.1\r\n\r\n", "GET /x HTTP/1.1\r\n%HOST%%VIA%\r\n",
       "HTTP/1.0 204 No Content\r\nContent-Length: 10\r\n\r\n",
       "HTTP/1.0 204 No Content\r\nContent-Length: 10\r\n\r\n", "GET", ""},
      {"GET %URL% HTTP/1.1\r\n\r\n", "GET /x HTTP/1.1\r\n%HOST%%VIA%\r\n",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", "GET", ""},
      // An interim response goes to an HTTP/1.1 browser ahead of the final one.
      {"GET %URL% HTTP/1.1\r\n\r\n", "GET /x HTTP/1.1\r\n%HOST%%VIA%\r\n",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok,
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok, "GET", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Request.substr(0, c.Request.find(' ')));
    TScriptedOrigin origin({c.Answer, c.Post.size(), false});
    std::string request = c.Request;
    request.replace(request.find("%URL%"), 5, "http://127.0.0.1:%PORT%/x");
    // The origin stays open: a proxy that waited for it to close would hit the client's limit.
    EXPECT_EQ(Exchange(WithPort(request, origin.Port())), c.Browser);
    EXPECT_EQ(origin.Request(), Sent(c.Origin, origin.Port()));
    const std::vector<TEvent> events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Operation, c.Operation);
    EXPECT_EQ(events[0].Post, c.Post);
    EXPECT_EQ(events[0].Body, c.Browser.substr(c.Browser.rfind("\r\n\r\n") + 4));
    EXPECT_EQ(origin.Connections(), 1);
  }
}

TEST_F(Methods, ExpectContinueIsAnsweredBeforeTheBodyAndNotPassedOn) {
  TScriptedOrigin origin({"HTTP/1.0 201 Created\r\nContent-Length: 0\r\n\r\n", 5, false});
  TRawClient client(Port());
  client.Send(
      WithPort("PUT http://127.0.0.1:%PORT%/up HTTP/1.1\r\nExpect: 100-continue\r\n"
               "Content-Length: 5\r\n\r\n",
               origin.Port()));
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(client.ReadAtLeast(interim.size()), interim);  // before any body byte was sent
  client.Send("abcde");
  ::shutdown(client.Fd(), SHUT_WR);
  EXPECT_EQ(client.ReadToClose(), "HTTP/1.0 201 Created\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(origin.Received(),
            Sent("PUT /up HTTP/1.1\r\n%HOST%Content-Length: 5\r\n%VIA%\r\nabcde", origin.Port()));
  EXPECT_EQ(TakeEvents(1).at(0).Post, "abcde");
}

TEST_F(Methods, ChunkedBodiesAreDechunkedOrRefused) {
  struct TCase {
    const char* Name;
    std::string Body;       // the chunked bytes the browser sends
    std::string Decoded;    // empty with Status set: refused
    std::string Rechunked;  // what the origin gets after the head
    int Status;             // 0: relayed
  };
  const TCase cases[] = {
      {"two chunks, an extension, a trailer", "5\r\nhello\r\n6;x=1\r\n world\r\n0\r\nT: 1\r\n\r\n",
       "hello world", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 0},
      {"LF-only lines, upper-case hex", "A\nabcdefghij\n0\n\n", "abcdefghij",
       "a\r\nabcdefghij\r\n0\r\n\r\n", 0},
      {"empty body", "0\r\n\r\n", "", "0\r\n\r\n", 0},
      {"size not hexadecimal", "zz\r\nhello\r\n0\r\n\r\n", "", "", 400},
      {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n", "", "", 400},
      {"stray characters after the size", "5 x\r\nhello\r\n0\r\n\r\n", "", "", 400},
      {"size beyond 60 bits", "ffffffffffffffffff\r\n", "", "", 400},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedOrigin origin(
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", c.Rechunked.size(), false});
    const std::string reply =
        Exchange(WithPort("POST http://127.0.0.1:%PORT%/c HTTP/1.1\r\nHost: h\r\n"
                          "Transfer-Encoding: chunked\r\nX: y\r\n\r\n",
                          origin.Port()) +
                 c.Body);
    const std::vector<TEvent> events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    if (c.Status == 0) {
      EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
      EXPECT_EQ(origin.Received(),
                "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nX: y\r\n" + Via() +
                    "\r\n" + c.Rechunked);
      EXPECT_EQ(events[0].Post, c.Decoded);
    } else {
      EXPECT_EQ(reply.rfind("HTTP/1.0 " + std::to_string(c.Status) + " ", 0), 0u) << reply;
      EXPECT_EQ(events[0].Remote.at(0), reply.substr(0, reply.find("\r\n")));
    }
  }
}

// Real clients, where the bytes they send and expect matter: curl's PUT, HEAD, upload with
// Expect and chunked upload, and python's keep-alive connection meeting a 304.
TEST_F(Methods, RealClients) {
  if (!Have("curl") || !Have("python3")) GTEST_SKIP() << "curl or python3 not installed";
  const std::string proxy = " -x http://127.0.0.1:" + std::to_string(Port()) + " ";
  struct TCase {
    const char* Name;
    std::string Answer;
    std::string Options;   // curl options before the proxy and URL
    std::string Output;    // what curl prints
    std::string Received;  // part of what the origin must receive
    std::size_t Extra;     // body bytes the origin waits for
  };
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  const std::string upload = std::string(3000, 'u');
  const std::string file = "/tmp/vantrel-proxy-test-upload-" + std::to_string(::getpid());
  {
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(upload.data(), 1, upload.size(), out);
    std::fclose(out);
  }
  const TCase cases[] = {
      {"curl -X PUT", ok, "-X PUT -d body", "ok", "PUT /p HTTP/1.1\r\n", 4},
      {"curl -I", "HTTP/1.0 200 OK\r\nContent-Length: 999\r\n\r\n", "-I",
       "HTTP/1.0 200 OK\r\nContent-Length: 999\r\n\r\n", "HEAD /p HTTP/1.1\r\n", 0},
      {"curl -T with Expect", ok, "-H 'Expect: 100-continue' -T " + file, "ok", "\r\n\r\n" + upload,
       upload.size()},
      {"curl chunked upload", ok, "-H 'Transfer-Encoding: chunked' --data-binary @" + file, "ok",
       "Transfer-Encoding: chunked\r\n", upload.size() + 12},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedOrigin origin({c.Answer, c.Extra, true});
    int status = -1;
    const std::string output =
        RunCommand("curl -sS --max-time 10 " + c.Options + proxy +
                       "http://127.0.0.1:" + std::to_string(origin.Port()) + "/p 2>&1",
                   status);
    EXPECT_EQ(status, 0) << output;
    std::string normalized = output;  // curl -I prints the header with CR LF as received
    EXPECT_EQ(normalized, c.Output);
    const std::string received = origin.Received();
    EXPECT_NE(received.find(c.Received), std::string::npos) << received.substr(0, 300);
    EXPECT_EQ(received.find("Expect:"), std::string::npos);
    if (c.Options.find("chunked") == std::string::npos) {
      EXPECT_EQ(received.find("Transfer-Encoding"), std::string::npos);
    }
  }
  std::remove(file.c_str());

  // Keep-alive with a 304 that announces a length: answered at once, not after the origin's
  // close (the origin here stays open until the proxy closes).
  TScriptedOrigin notModified(
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n", 0,
       false});
  const std::string script =
      "import http.client\n"
      "c = http.client.HTTPConnection('127.0.0.1', " +
      std::to_string(Port()) +
      ", timeout=10)\n"
      "c.request('GET', 'http://127.0.0.1:" +
      std::to_string(notModified.Port()) +
      "/n',"
      " headers={'Connection': 'keep-alive', 'If-None-Match': 'x'})\n"
      "r = c.getresponse()\n"
      "print(r.status, repr(r.read()))\n";
  int status = -1;
  const std::string output = RunCommand("python3 -c \"" + script + "\" 2>&1", status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "304 b''\n");
}

// A name lookup that never answers: the request waits, and stop still returns at once.
TEST(MethodsLookup, StopAbandonsALookupThatNeverAnswers) {
  struct TGate {
    std::mutex Lock;
    std::condition_variable Open;
    bool Released = false;
    std::atomic<int> Waiting{0};
  };
  auto gate = std::make_shared<TGate>();
  THTTPProxyServer server;
  server.AddBinding().Port = 0;
  server.Options.Resolve = [gate](const std::string& AHost) -> std::string {
    if (AHost != "stalled.test") throw std::runtime_error("Name or service not known");
    ++gate->Waiting;
    std::unique_lock<std::mutex> hold(gate->Lock);
    gate->Open.wait(hold, [&] { return gate->Released; });
    return "127.0.0.1";
  };
  std::atomic<int> reports{0};
  std::string unresolved;
  server.OnHTTPDocument = [&](THTTPProxyServer&, TExchange& VExchange) {
    unresolved = VExchange.ResponseBody->Data;
    ++reports;
  };
  server.SetActive(true);
  const int port = server.Bindings()[0].Port;

  TRawClient failed(port);
  failed.Send("GET http://nowhere.test/ HTTP/1.1\r\n\r\n");
  const std::string reply = failed.ReadToClose();
  EXPECT_EQ(reply.rfind("HTTP/1.0 502 Bad Gateway\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("Vantrel could not resolve nowhere.test: Name or service not known."),
            std::string::npos);
  EXPECT_EQ(reports.load(), 1);

  TRawClient stalled(port);
  stalled.Send("GET http://stalled.test/ HTTP/1.1\r\n\r\n");
  for (int i = 0; i < 1000 && gate->Waiting == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(gate->Waiting.load(), 1);
  auto stopped = std::async(std::launch::async, [&server] { server.SetActive(false); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(stalled.ClosedWithoutBytes());
  EXPECT_EQ(reports.load(), 1);  // nothing reported for what stop cut short
  {
    std::lock_guard<std::mutex> hold(gate->Lock);
    gate->Released = true;
  }
  gate->Open.notify_all();
  stopped.wait();
}

}  // namespace
