// TLS channels over socket pairs: a browser-side handshake fed the bytes read before it, ALPN,
// plaintext both ways and the orderly end; origin verification failures named by reason and
// skipped on request; a client that rejects the leaf, seen through its alert; read limits, also
// as a connection over TLS keeps them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "proxy/Connection.h"
#include "proxy/tls/CertificateAuthority.h"
#include "proxy/tls/CertificateStore.h"
#include "proxy/tls/ClientHello.h"
#include "proxy/tls/TlsChannel.h"
#include "proxy/tls/TlsContexts.h"
#include "proxy/tls/TlsTransport.h"

namespace {

using namespace std::chrono_literals;

struct TSocketPair {
  int Fd[2] = {-1, -1};
  TSocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fd), 0); }
  ~TSocketPair() {
    ::close(Fd[0]);
    ::close(Fd[1]);
  }
};

// The server side on its own thread: the channel, or the error text with the alert after "|".
struct TServerResult {
  std::unique_ptr<TTlsChannel> Channel;
  std::string Error;
};

std::future<TServerResult> AcceptAsync(int AFd, std::shared_ptr<SSL_CTX> AContext,
                                       bool APeekFirst = false) {
  return std::async(std::launch::async, [AFd, AContext, APeekFirst] {
    TServerResult result;
    try {
      std::string prefix;
      if (APeekFirst) {
        // What the tunnel does: read the first bytes, judge them, hand them to the handshake.
        char bytes[kHelloPeekBytes];
        std::size_t got = 0;
        while (got < sizeof bytes) {
          const ssize_t n = ::recv(AFd, bytes + got, sizeof bytes - got, 0);
          if (n <= 0) throw TProxyError("closed while peeking");
          got += static_cast<std::size_t>(n);
        }
        prefix.assign(bytes, got);
        if (ClassifyFirstBytes(prefix) != THelloVerdict::TlsClientHello) {
          throw TProxyError("not a client hello");
        }
      }
      result.Channel = TTlsChannel::Accept(AFd, AContext.get(), prefix, 5s);
    } catch (const TTlsHandshakeError& e) {
      result.Error = std::string(e.what()) + "|" + e.Alert();
    } catch (const std::exception& e) {
      result.Error = e.what();
    }
    return result;
  });
}

std::string ReadExactly(TTlsChannel& AChannel, std::size_t ACount) {
  std::string text(ACount, '\0');
  std::size_t got = 0;
  while (got < ACount) {
    const std::size_t n = AChannel.Read(text.data() + got, ACount - got);
    if (n == 0) break;
    got += n;
  }
  text.resize(got);
  return text;
}

class TlsChannelTest : public ::testing::Test {
 protected:
  std::shared_ptr<const TCertificateAuthority> Ca =
      TCertificateAuthority::CreateInMemory("Vantrel test CA");
  TCertificateStore Store{Ca};
  TOriginTlsContext Unverifying{false};

  // Both ends of a finished handshake for "a.test" over APair, the browser's end not verifying
  // the server; Server is null (and Error says why) when the handshake failed.
  struct THandshake {
    std::unique_ptr<TTlsChannel> Browser;
    TServerResult Server;
  };
  THandshake Handshake(TSocketPair& APair) {
    auto server = AcceptAsync(APair.Fd[0], Store.ServerContext("a.test"));
    THandshake ends;
    ends.Browser = TTlsChannel::Connect(APair.Fd[1], Unverifying, "a.test", 5s);
    ends.Server = server.get();
    return ends;
  }
};

TEST_F(TlsChannelTest, BrowserSideHandshakeAfterPeekCarriesBytesBothWaysAndEnds) {
  TSocketPair pair;
  auto server = AcceptAsync(pair.Fd[0], Store.ServerContext("www.example.test"), true);
  TOriginTlsContext client(true);
  client.TrustCertificate(Ca->Certificate());
  auto browser = TTlsChannel::Connect(pair.Fd[1], client, "www.example.test", 5s);
  TServerResult accepted = server.get();
  ASSERT_TRUE(accepted.Channel) << accepted.Error;
  TTlsChannel& proxy = *accepted.Channel;
  EXPECT_EQ(proxy.Protocol(), "http/1.1");
  EXPECT_EQ(browser->Protocol(), "http/1.1");

  const std::string request = "GET / HTTP/1.1\r\nHost: www.example.test\r\n\r\n";
  browser->Write(request.data(), request.size());
  EXPECT_EQ(ReadExactly(proxy, request.size()), request);
  const std::string big(100000, 'x');  // several records
  proxy.Write(big.data(), big.size());
  EXPECT_EQ(ReadExactly(*browser, big.size()), big);

  // Two requests in one write: after reading the first few bytes the rest is buffered, and a
  // reader that polled the socket now would wait in vain.
  const std::string two = "abcdefghij";
  browser->Write(two.data(), two.size());
  EXPECT_EQ(ReadExactly(proxy, 3), "abc");
  EXPECT_TRUE(proxy.HasBuffered());
  EXPECT_EQ(ReadExactly(proxy, 7), "defghij");
  EXPECT_FALSE(proxy.HasBuffered());

  browser->Shutdown();
  char byte = 0;
  EXPECT_EQ(proxy.Read(&byte, 1), 0u);
}

TEST_F(TlsChannelTest, OriginCertificateFailuresAreNamedAndSkippedWhenAsked) {
  const TEvpPkeyPtr key = MakeP256Key();
  const auto stranger = TCertificateAuthority::CreateInMemory("Untrusted CA");
  const std::time_t now = std::time(nullptr);
  const struct {
    const char* Name;
    TX509Ptr Certificate;
    const char* Reason;
  } cases[] = {
      {"wrong host", Ca->IssueLeaf("other.example.test", key.get()), "host name mismatch"},
      {"expired", Ca->IssueLeaf("www.example.test", key.get(), now - 20 * 86400, now - 86400),
       "certificate has expired"},
      {"self-signed", TCertificateAuthority::MakeCaCertificate(key.get(), "www.example.test"),
       "self-signed certificate"},
      {"unknown issuer", stranger->IssueLeaf("www.example.test", key.get()),
       "certificate issuer is not trusted"},
  };
  for (const auto& c : cases) {
    for (const bool verify : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (verify ? ", verifying" : ", insecure"));
      TSocketPair pair;
      auto server = AcceptAsync(pair.Fd[0], MakeServerContext(c.Certificate.get(), key.get()));
      TOriginTlsContext client(verify);
      client.TrustCertificate(Ca->Certificate());
      if (verify) {
        try {
          TTlsChannel::Connect(pair.Fd[1], client, "www.example.test", 5s);
          ADD_FAILURE() << "the handshake succeeded";
        } catch (const TTlsHandshakeError& e) {
          EXPECT_STREQ(e.what(), c.Reason);
          EXPECT_NE(e.VerifyResult(), X509_V_OK);
        }
        ::shutdown(pair.Fd[1], SHUT_RDWR);
        EXPECT_FALSE(server.get().Channel);
      } else {
        auto channel = TTlsChannel::Connect(pair.Fd[1], client, "www.example.test", 5s);
        EXPECT_TRUE(server.get().Channel);
        EXPECT_EQ(channel->Protocol(), "http/1.1");
      }
    }
  }
}

TEST_F(TlsChannelTest, ClientThatRejectsTheLeafIsSeenByItsAlert) {
  TSocketPair pair;
  auto server = AcceptAsync(pair.Fd[0], Store.ServerContext("pinned.example.test"));
  TOriginTlsContext client(true);  // does not trust the CA
  EXPECT_THROW(TTlsChannel::Connect(pair.Fd[1], client, "pinned.example.test", 5s),
               TTlsHandshakeError);
  const TServerResult result = server.get();
  EXPECT_FALSE(result.Channel);
  EXPECT_NE(result.Error.find("|unknown CA"), std::string::npos) << result.Error;
}

TEST_F(TlsChannelTest, ClientOfferingOnlyH2AgreesOnNoProtocol) {
  TSocketPair pair;
  auto server = AcceptAsync(pair.Fd[0], Store.ServerContext("h2.example.test"));
  TSslCtxPtr h2Only(SSL_CTX_new(TLS_client_method()));
  static const unsigned char kH2[] = "\x02h2";
  SSL_CTX_set_alpn_protos(h2Only.get(), kH2, sizeof kH2 - 1);
  TSslPtr ssl(SSL_new(h2Only.get()));
  SSL_set_fd(ssl.get(), pair.Fd[1]);
  ASSERT_EQ(SSL_connect(ssl.get()), 1);
  const TServerResult accepted = server.get();
  ASSERT_TRUE(accepted.Channel) << accepted.Error;
  EXPECT_EQ(accepted.Channel->Protocol(), "");
}

TEST_F(TlsChannelTest, SilentPeersRunIntoTheLimits) {
  {
    // A client that connects and never says hello.
    TSocketPair pair;
    EXPECT_THROW(TTlsChannel::Accept(pair.Fd[0], Store.ServerContext("a.test").get(), "", 200ms),
                 TTimeoutError);
  }
  TSocketPair pair;
  THandshake ends = Handshake(pair);
  TServerResult& accepted = ends.Server;
  ASSERT_TRUE(accepted.Channel) << accepted.Error;
  accepted.Channel->SetReadIdle(200ms);
  char byte = 0;
  EXPECT_THROW(accepted.Channel->Read(&byte, 1), TTimeoutError);
}

TEST_F(TlsChannelTest, ConnectionReadLimitsOverTlsEndAWaitAndLeaveTheConnectionUsable) {
  using TClock = std::chrono::steady_clock;
  TSocketPair pair;
  THandshake ends = Handshake(pair);
  TServerResult& accepted = ends.Server;
  ASSERT_TRUE(accepted.Channel) << accepted.Error;
  const std::unique_ptr<TTlsChannel>& browser = ends.Browser;
  TConnection connection{TSocket(pair.Fd[0])};
  pair.Fd[0] = -1;  // the connection owns it now
  PutTlsUnder(connection, std::move(accepted.Channel));

  // The idle limit and a deadline each end a wait on a silent peer; the connection then reads
  // what the peer sends later, whole.
  struct TLimit {
    std::chrono::milliseconds Idle;
    std::chrono::milliseconds Deadline;  // from now; zero: none
  };
  for (const TLimit limit : {TLimit{200ms, 0ms}, TLimit{0ms, 200ms}, TLimit{5s, 200ms}}) {
    connection.SetReadIdle(limit.Idle);
    const auto began = TClock::now();
    connection.SetReadDeadline(limit.Deadline.count() > 0 ? began + limit.Deadline
                                                          : TClock::time_point::max());
    EXPECT_THROW(connection.ReadLn(), TTimeoutError);
    const auto waited = TClock::now() - began;
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 3s);
    const std::string late(20000, 'l');  // more than one record
    browser->Write(late.data(), late.size());
    connection.SetReadDeadline(TClock::time_point::max());
    std::string read;
    connection.ReadExactly(late.size(), read);
    EXPECT_EQ(read, late);
  }
  // Without limits a read waits as long as it takes.
  connection.SetReadIdle(0ms);
  auto reader = std::async(std::launch::async, [&] { return connection.ReadLn(); });
  EXPECT_EQ(reader.wait_for(400ms), std::future_status::timeout);
  browser->Write("end\r\n", 5);
  EXPECT_EQ(reader.get(), "end");

  // A peer that sends the start of a record and falls silent: the limit holds for the rest of
  // the record too, not only for its first byte.
  connection.SetReadIdle(200ms);
  const char partial[] = {0x17, 0x03, 0x03, 0x00, 0x40, 0x01, 0x02};
  ASSERT_EQ(::send(pair.Fd[1], partial, sizeof partial, MSG_NOSIGNAL),
            static_cast<ssize_t>(sizeof partial));
  const auto began = TClock::now();
  EXPECT_THROW(connection.ReadLn(), TTimeoutError);
  EXPECT_LT(TClock::now() - began, 3s);
}

}  // namespace
