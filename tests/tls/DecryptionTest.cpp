// Decrypted tunnels end to end over loopback: curl (trusting the proxy's CA) through the proxy
// to a local HTTPS origin whose certificate a test CA signed; origin certificate failures with
// and without insecure origins; a client that refuses the proxy's certificate; a WebSocket-like
// upgrade; hosts and traffic that stay blind; many first connections to one new host.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "LoopbackPeers.h"
#include "TlsOrigin.h"
#include "proxy/HTTPProxyServer.h"
#include "proxy/tls/CertificateAuthority.h"
#include "proxy/tls/HttpsDecryption.h"
#include "proxy/tls/TlsChannel.h"
#include "proxy/tls/TlsContexts.h"
#include "record/HTTPTrafficToDB.h"

namespace {

using namespace std::chrono_literals;

// What a test looks at in a reported exchange.
struct TRow {
  std::string Method, URL, Scheme, Status, Body, RequestBody, Outcome;
  bool TlsTimed = false;
  int64_t StoredTls = -1;  // the TimeTLS the recorder's document carries, -1 when none
};

std::string Gzip(const std::string& AText) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(static_cast<uLong>(AText.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AText.data()));
  stream.avail_in = static_cast<uInt>(AText.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Runs AArgs (argv[0] first) and returns its standard output; AStatus gets the exit status.
std::string RunProgram(const std::vector<std::string>& AArgs, int& AStatus) {
  std::string command;
  for (const std::string& arg : AArgs) command += "'" + arg + "' ";
  command += "2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char block[4096];
  std::size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
  const int status = ::pclose(pipe);
  AStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The origin's answer: echoes method, path and body; /gzip sends a gzip body.
std::string EchoAnswer(const std::string& ARequest) {
  const std::size_t lineEnd = ARequest.find("\r\n");
  const std::string line = ARequest.substr(0, lineEnd);
  const std::string body = ARequest.substr(ARequest.find("\r\n\r\n") + 4);
  if (line.find(" /gzip ") != std::string::npos) {
    const std::string zipped = Gzip("compressed text inside a decrypted tunnel");
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
           "Content-Length: " +
           std::to_string(zipped.size()) + "\r\n\r\n" + zipped;
  }
  if (ARequest.find("\r\nUpgrade: websocket") != std::string::npos) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  }
  const std::string text = line.substr(0, line.rfind(' ')) + "|" + body;
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\n\r\n" + text;
}

class DecryptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/vantrel-decrypt-XXXXXX";
    Folder = ::mkdtemp(folder);
    Decryption = std::make_shared<THttpsDecryption>(std::string());
    Decryption->TrustOriginRoot(OriginCa->Pem());
    Decryption->SetEnabled(true);
    ProxyCaFile = Folder + "/proxy-ca.pem";
    OriginCaFile = Folder + "/origin-ca.pem";
    ExportCertificate(*Decryption->Authority(), ProxyCaFile, TCertificateFormat::Pem);
    ExportCertificate(*OriginCa, OriginCaFile, TCertificateFormat::Pem);

    Server.Options.Decryption = Decryption;
    // Every name is this machine: the tests use names to tell hosts apart.
    Server.Options.Resolve = [](const std::string&) { return std::string("127.0.0.1"); };
    Server.AddBinding().Port = 0;
    Server.OnHTTPDocument = [this](THTTPProxyServer&, TExchange& AExchange) {
      TRow row{AExchange.Method,
               AExchange.URL,
               AExchange.Scheme,
               AExchange.ResponseHeaders.Count() > 0 ? AExchange.ResponseHeaders[0] : "",
               AExchange.ResponseBody->Data,
               AExchange.RequestBody,
               AExchange.Outcome,
               TExchangeTimes::Ms(AExchange.Times.TlsStart, AExchange.Times.TlsEnd) >= 0};
      // What the recorder stores for it (the body was copied above; the document takes it).
      const TTrafficDocument document = TrafficDocumentOf(AExchange, 1 << 20);
      if (document.Timings) row.StoredTls = document.Timings->TLS;
      std::lock_guard<std::mutex> hold(RowsLock);
      Rows.push_back(row);
    };
    Server.SetActive(true);
  }
  void TearDown() override {
    Server.SetActive(false);
    std::filesystem::remove_all(Folder);
  }

  int ProxyPort() { return Server.Bindings()[0].Port; }

  // An origin presenting a leaf for AName from the origin CA, or ACertificate; it answers with
  // AAnswer (EchoAnswer when none).
  std::unique_ptr<TTlsOrigin> Origin(const std::string& AName, X509* ACertificate = nullptr,
                                     TTlsOrigin::TAnswer AAnswer = nullptr) {
    TX509Ptr leaf = OriginCa->IssueLeaf(AName, OriginKey.get());
    return std::make_unique<TTlsOrigin>(
        MakeServerContext(ACertificate != nullptr ? ACertificate : leaf.get(), OriginKey.get()),
        AAnswer ? std::move(AAnswer) : EchoAnswer);
  }

  std::string Curl(std::vector<std::string> AArgs, int& AStatus, bool ATrustProxy = true) {
    std::vector<std::string> args = {
        "curl", "-sS", "--max-time", "20", "-x", "http://127.0.0.1:" + std::to_string(ProxyPort())};
    if (ATrustProxy) {
      args.push_back("--cacert");
      args.push_back(ProxyCaFile);
    }
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return RunProgram(args, AStatus);
  }

  // GET APath from www.example.test:APort in a tunnel of its own (see FetchInTunnel).
  std::string Fetch(int APort, const std::string& APath);

  // The rows so far, once at least AAtLeast have been reported (bounded wait).
  std::vector<TRow> TakeRows(std::size_t AAtLeast) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> hold(RowsLock);
        if (Rows.size() >= AAtLeast) return Rows;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard<std::mutex> hold(RowsLock);
    return Rows;
  }

  std::string Folder, ProxyCaFile, OriginCaFile;
  std::shared_ptr<const TCertificateAuthority> OriginCa =
      TCertificateAuthority::CreateInMemory("Vantrel test origin CA");
  TEvpPkeyPtr OriginKey = MakeP256Key();
  std::shared_ptr<THttpsDecryption> Decryption;
  THTTPProxyServer Server;
  std::mutex RowsLock;
  std::vector<TRow> Rows;  // guarded by RowsLock
};

TEST_F(DecryptionTest, CurlRequestsInsideAreRelayedAndRecordedAsHttps) {
  auto origin = Origin("www.example.test");
  const std::string base = "https://www.example.test:" + std::to_string(origin->Port());
  const struct {
    std::vector<std::string> Args;
    std::string Output, Method, RequestBody;
  } cases[] = {
      {{base + "/plain?q=1"}, "GET /plain?q=1|", "GET", ""},
      {{"-d", "a=1&b=2", base + "/form"}, "POST /form|a=1&b=2", "POST", "a=1&b=2"},
      {{"-X", "PUT", "--data-binary", "put body", base + "/item"},
       "PUT /item|put body",
       "PUT",
       "put body"},
      {{"--compressed", base + "/gzip"}, "compressed text inside a decrypted tunnel", "GET", ""},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    int status = -1;
    EXPECT_EQ(Curl(c.Args, status), c.Output) << c.Args.back();
    EXPECT_EQ(status, 0);
    const std::vector<TRow> rows = TakeRows(++expected);
    ASSERT_EQ(rows.size(), expected);
    const TRow& row = rows.back();
    EXPECT_EQ(row.Method, c.Method);
    EXPECT_EQ(row.URL, c.Args.back());
    EXPECT_EQ(row.Scheme, "https");
    EXPECT_EQ(row.Status, "HTTP/1.1 200 OK");
    EXPECT_EQ(row.RequestBody, c.RequestBody);
    // Each curl is a tunnel of its own; later ones may take the first one's pooled connection.
    if (expected == 1) {
      EXPECT_TRUE(row.TlsTimed) << "the origin handshake is timed";
      EXPECT_GE(row.StoredTls, 0) << "the origin handshake reaches the stored TimeTLS";
    }
  }
  // The recorded copy of the gzip body is the bytes the origin sent.
  EXPECT_EQ(TakeRows(4)[3].Body, Gzip("compressed text inside a decrypted tunnel"));
  EXPECT_EQ(Decryption->State()->Certificates->LeavesMade(), 1u);
}

TEST_F(DecryptionTest, SeveralRequestsOnOneDecryptedConnectionShareOneOriginConnection) {
  auto origin = Origin("www.example.test");
  const std::string base = "https://www.example.test:" + std::to_string(origin->Port());
  int status = -1;
  const std::string out =
      Curl({"-w", "[%{num_connects}]", base + "/one", base + "/two", base + "/three"}, status);
  EXPECT_EQ(status, 0);
  // One connection to the proxy carried all three: the later ones needed no new connect.
  EXPECT_EQ(out, "GET /one|[1]GET /two|[0]GET /three|[0]");
  const std::vector<TRow> rows = TakeRows(3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].URL, base + "/three");
  // The origin kept its connection: one TLS handshake on each side for all three.
  EXPECT_EQ(origin->Handshakes(), 1);
  EXPECT_TRUE(rows[0].TlsTimed);
  EXPECT_FALSE(rows[1].TlsTimed);
  EXPECT_EQ(rows[1].StoredTls, -1) << "a kept connection had no handshake to store";
}

// A raw CONNECT to AHost:APort through the proxy; returns the socket after the 200 reply.
int OpenTunnel(int AProxyPort, const std::string& AHost, int APort) {
  const int fd = vtest::ConnectLoopback(AProxyPort, 10s);
  vtest::SendAllBytes(fd, "CONNECT " + AHost + ":" + std::to_string(APort) +
                              " HTTP/1.1\r\nHost: " + AHost + "\r\n\r\n");
  std::string reply;
  char byte = 0;
  while (reply.find("\r\n\r\n") == std::string::npos && ::recv(fd, &byte, 1, 0) == 1) {
    reply += byte;
  }
  EXPECT_NE(reply.find(" 200 "), std::string::npos) << reply;
  return fd;
}

// One GET for APath in a tunnel of its own to AHost:APort, trusting AProxyCa; returns the
// response's body. The tunnel is over once this returns: it ends the TLS connection and waits
// for the proxy to close its side, which it does after handing the origin connection on.
std::string FetchInTunnel(int AProxyPort, X509* AProxyCa, const std::string& AHost, int APort,
                          const std::string& APath) {
  const int fd = OpenTunnel(AProxyPort, AHost, APort);
  TOriginTlsContext trusting(true);
  trusting.TrustCertificate(AProxyCa);
  std::string input;
  try {
    auto tls = TTlsChannel::Connect(fd, trusting, AHost, 10s);
    tls->SetReadIdle(10s);
    const std::string request = "GET " + APath + " HTTP/1.1\r\nHost: " + AHost + "\r\n\r\n";
    tls->Write(request.data(), request.size());
    char block[4096];
    std::size_t end = std::string::npos, length = 0;
    while (end == std::string::npos || input.size() < end + 4 + length) {
      const std::size_t n = tls->Read(block, sizeof block);
      if (n == 0) break;
      input.append(block, n);
      end = input.find("\r\n\r\n");
      const std::size_t at = input.find("Content-Length: ");
      if (at != std::string::npos) length = std::stoul(input.substr(at + 16));
    }
    tls->Shutdown();
    while (tls->Read(block, sizeof block) > 0) {
    }
  } catch (const TProxyError& e) {
    ADD_FAILURE() << e.what();
  }
  ::close(fd);
  const std::size_t end = input.find("\r\n\r\n");
  return end == std::string::npos ? input : input.substr(end + 4);
}

std::string DecryptionTest::Fetch(int APort, const std::string& APath) {
  return FetchInTunnel(ProxyPort(), Decryption->Authority()->Certificate(), "www.example.test",
                       APort, APath);
}

TEST_F(DecryptionTest, OriginTlsConnectionsArePooledAcrossTunnelsUnderTheirVerifySetting) {
  const struct {
    const char* Name;
    bool SecondInsecure;
    int Handshakes;
  } cases[] = {
      {"same setting: the second tunnel reuses the first one's connection", false, 1},
      {"verified, then insecure: never the verified connection", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      std::lock_guard<std::mutex> hold(RowsLock);
      Rows.clear();
    }
    auto origin = Origin("www.example.test");
    Decryption->SetInsecureOrigins(false);
    EXPECT_EQ(Fetch(origin->Port(), "/first"), "GET /first|");
    Decryption->SetInsecureOrigins(c.SecondInsecure);
    EXPECT_EQ(Fetch(origin->Port(), "/second"), "GET /second|");
    EXPECT_EQ(origin->Handshakes(), c.Handshakes);
    const std::vector<TRow> rows = TakeRows(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].TlsTimed);
    EXPECT_EQ(rows[1].TlsTimed, c.Handshakes == 2);
    if (c.Handshakes == 1) {
      EXPECT_EQ(rows[1].StoredTls, -1) << "a pooled connection's TimeTLS";
    }
  }
}

TEST_F(DecryptionTest, ReusedTlsConnectionTheOriginDroppedIsRetriedOnANewOne) {
  // The second request is dropped unanswered, as by an origin closing an idle connection just
  // as it is reused: from the pool by a second tunnel, or kept by the first tunnel for its next
  // request (which sends a bodiless request without probing the socket first).
  const struct {
    const char* Name;
    bool OneTunnel;
  } cases[] = {{"pooled, next tunnel", false}, {"kept, same tunnel", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      std::lock_guard<std::mutex> hold(RowsLock);
      Rows.clear();
    }
    std::atomic<int> requests{0};
    auto origin = Origin("www.example.test", nullptr, [&requests](const std::string& ARequest) {
      return ++requests == 2 ? std::string() : EchoAnswer(ARequest);
    });
    const std::string base = "https://www.example.test:" + std::to_string(origin->Port());
    if (c.OneTunnel) {
      int status = -1;
      EXPECT_EQ(Curl({base + "/one", base + "/two"}, status), "GET /one|GET /two|");
    } else {
      EXPECT_EQ(Fetch(origin->Port(), "/one"), "GET /one|");
      EXPECT_EQ(Fetch(origin->Port(), "/two"), "GET /two|");
    }
    EXPECT_EQ(requests.load(), 3);
    EXPECT_EQ(origin->Handshakes(), 2);
    const std::vector<TRow> rows = TakeRows(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Status, "HTTP/1.1 200 OK");
    EXPECT_TRUE(rows[1].TlsTimed) << "the answer came over the new connection";
  }
}

TEST_F(DecryptionTest, PlainRequestToAPooledTlsOriginsHostAndPortGetsNoTlsConnection) {
  auto origin = Origin("www.example.test");
  const std::string where = "www.example.test:" + std::to_string(origin->Port());
  EXPECT_EQ(Fetch(origin->Port(), "/tls"), "GET /tls|");
  // Plain HTTP to the same host and port opens its own connection, which the TLS origin
  // cannot understand: a 502, not an answer over the pooled TLS connection.
  const std::string plain = vtest::FetchThroughProxy(
      ProxyPort(), "GET http://" + where + "/plain HTTP/1.1\r\nHost: " + where +
                       "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(plain.substr(0, plain.find('\r')).find(" 502 "), std::string::npos) << plain;
  EXPECT_EQ(plain.find("GET /plain|"), std::string::npos);
  // The TLS connection stayed pooled for the next tunnel.
  EXPECT_EQ(Fetch(origin->Port(), "/again"), "GET /again|");
  EXPECT_EQ(origin->Handshakes(), 1);
}

TEST_F(DecryptionTest, OriginCertificateFailuresAre502WithTheReasonUnlessInsecure) {
  const std::time_t now = std::time(nullptr);
  const TX509Ptr expired =
      OriginCa->IssueLeaf("www.example.test", OriginKey.get(), now - 30 * 86400, now - 86400);
  const TX509Ptr selfSigned =
      TCertificateAuthority::MakeCaCertificate(OriginKey.get(), "www.example.test");
  const struct {
    const char* Name;
    std::unique_ptr<TTlsOrigin> Server;
    const char* Reason;
  } cases[] = {
      {"wrong host", Origin("other.example.test"), "host name mismatch"},
      {"expired", Origin("www.example.test", expired.get()), "certificate has expired"},
      {"self-signed", Origin("www.example.test", selfSigned.get()), "self-signed certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string url =
        "https://www.example.test:" + std::to_string(c.Server->Port()) + "/page";
    int status = -1;
    Decryption->SetInsecureOrigins(false);
    const std::string refused = Curl({"-w", "%{http_code}", url}, status);
    EXPECT_NE(refused.find(c.Reason), std::string::npos) << refused;
    EXPECT_NE(refused.find("502"), std::string::npos) << refused;
    Decryption->SetInsecureOrigins(true);
    EXPECT_EQ(Curl({url}, status), "GET /page|");
  }
  const std::vector<TRow> rows = TakeRows(6);
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t i = 0; i < rows.size(); i += 2) {
    EXPECT_EQ(rows[i].Status, "HTTP/1.0 502 Bad Gateway");
    EXPECT_NE(rows[i].Body.find(cases[i / 2].Reason), std::string::npos) << rows[i].Body;
    EXPECT_EQ(rows[i + 1].Status, "HTTP/1.1 200 OK");
  }
}

TEST_F(DecryptionTest, ClientRefusingTheCertificateIsRecordedAsConnect502WithItsAlert) {
  auto origin = Origin("pinned.example.test");
  const int fd = OpenTunnel(ProxyPort(), "pinned.example.test", origin->Port());
  TOriginTlsContext distrustful(true);  // the system's roots only: Vantrel's CA is not among them
  EXPECT_THROW(TTlsChannel::Connect(fd, distrustful, "pinned.example.test", 10s),
               TTlsHandshakeError);
  ::close(fd);
  const std::vector<TRow> rows = TakeRows(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Method, "CONNECT");
  EXPECT_EQ(rows[0].Status, "HTTP/1.0 502 Bad Gateway");
  EXPECT_NE(rows[0].Body.find("TLS alert \"unknown CA\""), std::string::npos) << rows[0].Body;
  EXPECT_EQ(origin->Handshakes(), 0);
}

TEST_F(DecryptionTest, UpgradedConnectionInsideEchoesBothWays) {
  auto origin = Origin("ws.example.test");
  const int fd = OpenTunnel(ProxyPort(), "ws.example.test", origin->Port());
  TOriginTlsContext trusting(true);
  trusting.TrustCertificate(Decryption->Authority()->Certificate());
  auto tls = TTlsChannel::Connect(fd, trusting, "ws.example.test", 10s);
  const std::string upgrade =
      "GET /socket HTTP/1.1\r\nHost: ws.example.test\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
      "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  tls->Write(upgrade.data(), upgrade.size());
  tls->SetReadIdle(10s);
  std::string head;
  char block[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const std::size_t n = tls->Read(block, sizeof block);
    if (n == 0) break;
    head.append(block, n);
  }
  EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols", 0), 0u) << head;
  for (const std::string message : {"first frame", "second frame"}) {
    tls->Write(message.data(), message.size());
    std::string echoed;
    while (echoed.size() < message.size()) {
      const std::size_t n = tls->Read(block, sizeof block);
      if (n == 0) break;
      echoed.append(block, n);
    }
    EXPECT_EQ(echoed, message);
  }
  tls->Shutdown();
  tls.reset();
  ::close(fd);
  const std::vector<TRow> rows = TakeRows(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].URL, "https://ws.example.test:" + std::to_string(origin->Port()) + "/socket");
  EXPECT_EQ(rows[0].Status, "HTTP/1.1 101 Switching Protocols");
}

TEST_F(DecryptionTest, DoNotDecryptHostsAndNonTlsTrafficStayBlind) {
  auto origin = Origin("bank.example.test");
  Decryption->SetDoNotDecrypt(TDoNotDecryptList("*.example.test"));
  int status = -1;
  // Blind: curl sees the origin's own certificate, so it must trust the origin's CA instead.
  EXPECT_EQ(Curl({"--cacert", OriginCaFile,
                  "https://bank.example.test:" + std::to_string(origin->Port()) + "/x"},
                 status, false),
            "GET /x|");
  EXPECT_EQ(status, 0);

  vtest::TEchoServer echo;
  const int fd = OpenTunnel(ProxyPort(), "plain.other", echo.Port());
  vtest::SendAllBytes(fd, "not TLS at all\r\n");
  std::string echoed;
  char block[256];
  while (echoed.size() < 16) {
    const ssize_t n = ::recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    echoed.append(block, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(echoed, "not TLS at all\r\n");
  ::close(fd);

  const std::vector<TRow> rows = TakeRows(2);
  ASSERT_EQ(rows.size(), 2u);
  for (const TRow& row : rows) {
    EXPECT_EQ(row.Method, "CONNECT");
    EXPECT_EQ(row.Scheme, "http");
  }
  EXPECT_EQ(Decryption->State()->Certificates->LeavesMade(), 0u);
}

TEST_F(DecryptionTest, ManyFirstConnectionsToANewHostMakeOneLeaf) {
  auto origin = Origin("new.example.test");
  constexpr int kClients = 12;
  std::vector<std::thread> clients;
  std::vector<std::string> outputs(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      int status = -1;
      outputs[i] = Curl(
          {"https://new.example.test:" + std::to_string(origin->Port()) + "/n" + std::to_string(i)},
          status);
    });
  }
  for (auto& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(outputs[i], "GET /n" + std::to_string(i) + "|");
  EXPECT_EQ(Decryption->State()->Certificates->LeavesMade(), 1u);
}

}  // namespace
