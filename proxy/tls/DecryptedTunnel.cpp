#include "proxy/tls/DecryptedTunnel.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "proxy/HttpMessage.h"
#include "proxy/RequestReader.h"
#include "proxy/ResponseRelay.h"
#include "proxy/tls/ClientHello.h"
#include "proxy/tls/HttpsDecryption.h"
#include "proxy/tls/TlsTransport.h"

namespace {

using TClock = std::chrono::steady_clock;

// Reads the browser's first bytes until they tell a TLS client hello from anything else. An
// origin that speaks first (SMTP, SSH) or a browser that closes means no TLS either. The bytes
// read are left in VBytes.
bool ClientHelloFirst(TConnection& ABrowser, TConnection& AOrigin, std::string& VBytes) {
  VBytes = ABrowser.TakeInput();
  for (;;) {
    const THelloVerdict verdict = ClassifyFirstBytes(VBytes);
    if (verdict != THelloVerdict::NeedMore) return verdict == THelloVerdict::TlsClientHello;
    if (AOrigin.Readable() > 0) return false;
    pollfd waits[2] = {{ABrowser.Fd(), POLLIN, 0}, {AOrigin.Fd(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw TProxyError(std::string("waiting for the tunnel's first bytes failed: ") +
                        std::strerror(errno));
    }
    if (waits[0].revents == 0) return false;  // the origin spoke first
    char block[1024];
    const std::size_t count = ABrowser.Transport().Receive(block, sizeof block);
    if (count == 0) return false;
    VBytes.append(block, count);
  }
}

// Copies bytes both ways until a side closes or fails (an upgraded connection); returns the
// bytes that came from the origin. Bytes a TLS side holds decrypted are served before a wait.
uint64_t PumpUpgraded(TConnection& ABrowser, TConnection& AOrigin) {
  uint64_t fromOrigin = 0;
  std::string buffer;
  const auto forward = [&buffer](TConnection& AFrom, TConnection& ATo) {
    buffer.clear();
    if (AFrom.ReadAvailable(buffer) == 0) return false;
    ATo.Write(buffer);
    return true;
  };
  ABrowser.SetReadIdle(std::chrono::milliseconds(0));
  AOrigin.SetReadIdle(std::chrono::milliseconds(0));
  try {
    pollfd waits[2] = {{ABrowser.Fd(), POLLIN, 0}, {AOrigin.Fd(), POLLIN, 0}};
    for (;;) {
      waits[0].revents = waits[1].revents = 0;
      const bool held = ABrowser.Readable() > 0 || AOrigin.Readable() > 0;
      if (!held && ::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if ((ABrowser.Readable() > 0 || waits[0].revents != 0) && !forward(ABrowser, AOrigin)) break;
      if (AOrigin.Readable() > 0 || waits[1].revents != 0) {
        if (!forward(AOrigin, ABrowser)) break;
        fromOrigin += buffer.size();
      }
    }
  } catch (const TProxyError&) {
    // Either side failing ends the connection like a close.
  }
  return fromOrigin;
}

bool HeaderHasToken(const THeaderList& AHeaders, const char* AName, const char* AToken) {
  std::string value = AHeaders.Values(AName);
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value.find(AToken) != std::string::npos;
}

// Whether the browser may send another request on this connection after AExchange: the
// response ended where the browser can tell (a length, or no body), and neither side asked to
// close. Otherwise only the close tells the browser where the body ends.
bool BrowserMayContinue(const TExchange& AExchange) {
  const THeaderList& head = AExchange.ResponseHeaders;
  if (!AExchange.Outcome.empty() || head.Count() == 0) return false;
  const int status = StatusCodeOf(head[0]);
  if (ResponseHasBody(AExchange.Method, status) && AnnouncedLength(head) < 0) return false;
  if (HeaderHasToken(head, "Connection", "close") ||
      HeaderHasToken(AExchange.RequestHeaders, "Connection", "close")) {
    return false;
  }
  return head[0].rfind("HTTP/1.0", 0) != 0 || HeaderHasToken(head, "Connection", "keep-alive");
}

// Whether the origin keeps the connection for another request after AExchange: it said
// keep-alive, and the response ended where a length (or no body) said, complete.
bool OriginMayContinue(const TExchange& AExchange) {
  const THeaderList& head = AExchange.ResponseHeaders;
  if (!AExchange.Outcome.empty() || head.Count() == 0) return false;
  const int status = StatusCodeOf(head[0]);
  if (status == 101) return false;
  if (ResponseHasBody(AExchange.Method, status) && AnnouncedLength(head) < 0) return false;
  return HeaderHasToken(head, "Connection", "keep-alive") &&
         !HeaderHasToken(head, "Connection", "close");
}

// Whether a kept origin connection still looks usable: nothing to read on it (an origin that
// closed it, or sent something unasked, makes it readable).
bool StillIdle(TConnection& AOrigin) {
  if (AOrigin.Readable() > 0) return false;
  pollfd waiting{AOrigin.Fd(), POLLIN, 0};
  return ::poll(&waiting, 1, 0) == 0;
}

// The connection-level lines the browser sent are for its hop only; Proxy-Connection is a
// browser's leftover. The origin gets its own Connection line.
bool IsHopHeader(const std::string& ALine) {
  const std::size_t colon = ALine.find(':');
  std::string name = ALine.substr(0, colon);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "connection" || name == "keep-alive" || name == "proxy-connection";
}

class TDecryptedTunnel {
 public:
  TDecryptedTunnel(const TRelayServices& AServices, TCommandContext& AContext,
                   const TTunnelTarget& ATarget, const THttpsDecryption::TState& AState,
                   std::unique_ptr<TOriginLink> ALink, const TExchange& AConnect)
      : Services_(AServices),
        Context_(AContext),
        Target_(ATarget),
        State_(AState),
        FirstLink_(std::move(ALink)),
        Connect_(AConnect) {
    Where_ = HostPort(Target_.Host, Target_.Port);
    Authority_ = Target_.Port == 443 ? Target_.Host : Where_;
  }

  // Serves requests until the browser leaves or a response leaves no room for another.
  void Serve() {
    while (ServeOne()) {
    }
  }

 private:
  bool ServeOne();
  // The TLS connection to the origin for one request: the link the CONNECT opened for the first
  // request, a new one after that. Fills the exchange's connect and TLS moments. Throws
  // THTTPError 502 naming what failed (a certificate's reason included).
  TConnection& OpenOrigin(TExchange& VExchange);
  // The kept origin connection when it is still usable (VExchange gets its addresses), else null.
  TConnection* ReuseOrigin(TExchange& VExchange);
  // Sends the request and reads the response head, on a kept connection first; a kept
  // connection that the origin closed meanwhile (no response byte) is replaced once.
  TConnection& Exchange(const TUrlParts& AUrl, const TRequestFraming& AFraming,
                        TExchange& VExchange, bool& VFresh);
  void SendRequest(TConnection& AOrigin, const TUrlParts& AUrl, const TRequestFraming& AFraming,
                   TExchange& VExchange) const;

  const TRelayServices& Services_;
  TCommandContext& Context_;
  const TTunnelTarget& Target_;
  const THttpsDecryption::TState& State_;
  std::unique_ptr<TOriginLink> FirstLink_;
  std::unique_ptr<TOriginLink> Origin_;
  std::string OriginIP_;  // of Origin_
  const TExchange& Connect_;
  std::string Where_, Authority_;
};

TConnection& TDecryptedTunnel::OpenOrigin(TExchange& VExchange) {
  Origin_.reset();
  VExchange.Times.DnsStart = VExchange.Times.DnsEnd = TClock::time_point();
  VExchange.Times.ConnectStart = VExchange.Times.ConnectEnd = TClock::time_point();
  if (FirstLink_) {
    Origin_ = std::move(FirstLink_);
    VExchange.Times.DnsStart = Connect_.Times.DnsStart;
    VExchange.Times.DnsEnd = Connect_.Times.DnsEnd;
    VExchange.Times.ConnectStart = Connect_.Times.ConnectStart;
    VExchange.Times.ConnectEnd = Connect_.Times.ConnectEnd;
    VExchange.OriginIP = Connect_.OriginIP;
    VExchange.OriginPort = Connect_.OriginPort;
  } else {
    Origin_ = Services_.Origins.Connect(Context_.Entry, Target_.Host, Target_.Port, VExchange);
  }
  TConnection& origin = Origin_->Connection();
  origin.SetReadIdle(Services_.Options.PeerSilence);
  VExchange.Times.TlsStart = TClock::now();
  try {
    PutTlsUnder(origin, TTlsChannel::Connect(origin.Fd(), *State_.Origins, Target_.Host,
                                             Services_.Options.PeerSilence));
  } catch (const TTlsHandshakeError& e) {
    if (Context_.Entry.Stopping) throw;
    std::string text = "Vantrel could not open a secure connection to " + Where_ + ": " + e.what();
    if (e.VerifyResult() != X509_V_OK) {
      text +=
          ". File > Accept Any Origin Certificate (--insecure-origins) accepts it anyway, for "
          "development servers";
    }
    throw THTTPError(502, text + ".");
  } catch (const TTimeoutError&) {
    throw THTTPError(502,
                     "Vantrel gave up on " + Where_ + ": it did not complete the TLS handshake.");
  } catch (const TProxyError& e) {
    if (Context_.Entry.Stopping) throw;
    throw THTTPError(
        502, "Vantrel could not open a secure connection to " + Where_ + ": " + e.what() + ".");
  }
  VExchange.Times.TlsEnd = TClock::now();
  OriginIP_ = VExchange.OriginIP;
  return origin;
}

TConnection* TDecryptedTunnel::ReuseOrigin(TExchange& VExchange) {
  if (!Origin_) return nullptr;
  if (!StillIdle(Origin_->Connection())) {
    Origin_.reset();
    return nullptr;
  }
  VExchange.OriginIP = OriginIP_;
  VExchange.OriginPort = Target_.Port;
  return &Origin_->Connection();
}

TConnection& TDecryptedTunnel::Exchange(const TUrlParts& AUrl, const TRequestFraming& AFraming,
                                        TExchange& VExchange, bool& VFresh) {
  if (TConnection* kept = ReuseOrigin(VExchange)) {
    VFresh = false;
    try {
      SendRequest(*kept, AUrl, AFraming, VExchange);
      TResponseRelay(Context_.Browser, *kept, Services_.Options, false)
          .ReadHead(Context_.Entry, Where_, VExchange);
      return *kept;
    } catch (const THTTPError&) {
      if (VExchange.ResponseHeaders.Count() > 0) throw;
      Origin_.reset();  // closed by the origin while it was kept: once more on a new one
    }
  }
  VFresh = true;
  TConnection& origin = OpenOrigin(VExchange);
  SendRequest(origin, AUrl, AFraming, VExchange);
  TResponseRelay(Context_.Browser, origin, Services_.Options, false)
      .ReadHead(Context_.Entry, Where_, VExchange);
  return origin;
}

void TDecryptedTunnel::SendRequest(TConnection& AOrigin, const TUrlParts& AUrl,
                                   const TRequestFraming& AFraming, TExchange& VExchange) const {
  // HTTP/1.0 like every relayed request; an upgrade (WebSocket) exists only in HTTP/1.1.
  const bool upgrade = !VExchange.RequestHeaders.Values("Upgrade").empty();
  std::string head =
      VExchange.Method + " " + RequestTarget(AUrl) + (upgrade ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
  const THeaderList lines = OriginRequestHeaders(VExchange.RequestHeaders, AFraming.Chunked,
                                                 VExchange.RequestBody.size());
  for (const std::string& line : lines.Lines()) {
    if (upgrade || !IsHopHeader(line)) head += line + "\r\n";
  }
  // Asked in HTTP/1.0, an origin that keeps the connection says so and sends a length: the
  // next request in this tunnel needs no new TLS handshake.
  if (!upgrade) head += "Connection: keep-alive\r\n";
  head += "\r\n";
  VExchange.Times.SendStart = TClock::now();
  try {
    AOrigin.Write(head, AFraming.WithBody);
    if (AFraming.WithBody) AOrigin.Write(VExchange.RequestBody);
  } catch (const TProxyError& e) {
    if (Context_.Entry.Stopping) throw;
    throw THTTPError(502,
                     "Vantrel could not send the request to " + Where_ + ": " + e.what() + ".");
  }
  VExchange.Times.SendEnd = TClock::now();
}

bool TDecryptedTunnel::ServeOne() {
  TConnection& browser = Context_.Browser;
  const TProxyOptions& options = Services_.Options;
  browser.SetReadDeadline(TClock::time_point::max());
  browser.SetReadIdle(options.BrowserIdle);
  TClock::time_point began;
  std::string line;
  try {
    while (line.empty()) line = browser.ReadLn(&began);
  } catch (const TProxyError&) {
    return false;  // the browser left or stayed silent: the tunnel ends quietly
  }
  TExchange exchange;
  exchange.Scheme = "https";
  exchange.Times.Began = began;
  exchange.URL = line;
  try {
    std::string method, target;
    if (!SplitRequestLine(line, method, target) || target.empty() || target[0] != '/') {
      exchange.Method = method.empty() ? std::string("?") : method;
      throw THTTPError(400, "Vantrel cannot relay '" + line + "' inside the decrypted tunnel to " +
                                Where_ + ": it expects a request such as GET /path HTTP/1.1.");
    }
    exchange.Method = method;
    const TUrlParts url =
        ReadRequestHead(browser, options, "https://" + Authority_ + target, exchange);
    const TRequestFraming framing = ReadRequestBody(browser, options, exchange);
    bool fresh = true;
    exchange.TimeStamp = std::chrono::system_clock::now();
    TConnection& origin = Exchange(url, framing, exchange, fresh);
    TResponseRelay response(browser, origin, options, Services_.Reporter.Listening());
    // From here the browser has the response head: failures end the connection.
    response.RelayBody(exchange);
    const bool upgraded = exchange.Outcome.empty() && exchange.ResponseHeaders.Count() > 0 &&
                          StatusCodeOf(exchange.ResponseHeaders[0]) == 101;
    if (upgraded) exchange.ResponseBodyBytes += PumpUpgraded(browser, origin);
    exchange.Times.End = TClock::now();
    // Counted from the origin connection as for plain requests; on a kept one from the send.
    const TClock::time_point from =
        !fresh ? exchange.Times.SendStart
               : (TExchangeTimes::Happened(exchange.Times.ConnectEnd) ? exchange.Times.ConnectEnd
                                                                      : exchange.Times.TlsStart);
    exchange.Elapsed = TExchangeTimes::Ms(from, exchange.Times.End);
    const bool more = !upgraded && BrowserMayContinue(exchange);
    // The origin connection is kept for the tunnel's next request only when both ends allow it.
    if (!more || !OriginMayContinue(exchange)) Origin_.reset();
    Services_.Reporter.Report(Context_.Entry, exchange);
    return more;
  } catch (const THTTPError& e) {
    Origin_.reset();
    Services_.Reporter.Answer(browser, Context_.Entry, exchange, e, true);
    return false;
  }
}

// Reports the CONNECT as refused: the client ended the handshake (it does not trust the CA, or
// it pins its certificates).
void ReportRefused(const TRelayServices& AServices, TCommandContext& AContext, TExchange& VConnect,
                   const std::string& AText) {
  const std::string text = AText + "\r\n";
  VConnect.ResponseHeaders = ErrorResponseHeaders(502, text.size());
  VConnect.Outcome = "TLS refused";
  VConnect.Times.End = TClock::now();
  VConnect.Elapsed = TExchangeTimes::Ms(VConnect.Times.Began, VConnect.Times.End);
  VConnect.ResponseBody = std::make_unique<TMemoryStream>();
  if (AServices.Reporter.Listening()) VConnect.ResponseBody->Data = text;
  AServices.Reporter.Report(AContext.Entry, VConnect);
}

}  // namespace

bool ServeDecryptedTunnel(const TRelayServices& AServices, TCommandContext& AContext,
                          const TTunnelTarget& ATarget, std::unique_ptr<TOriginLink>& VLink,
                          TExchange& VConnect) {
  const std::shared_ptr<THttpsDecryption> decryption = AServices.Options.Decryption;
  if (!decryption) return false;
  const std::shared_ptr<const THttpsDecryption::TState> state = decryption->State();
  if (!state->Enabled || !state->Certificates || !state->Origins ||
      state->DoNotDecrypt->Matches(ATarget.Host)) {
    return false;
  }
  TConnection& browser = AContext.Browser;
  TConnection& origin = VLink->Connection();
  std::string first;
  std::shared_ptr<SSL_CTX> leaf;
  const bool hello = ClientHelloFirst(browser, origin, first);
  if (hello) {
    try {
      leaf = state->Certificates->ServerContext(ATarget.Host);
    } catch (const TTlsError&) {
      // No certificate can name this host: its traffic passes unread.
    }
  }
  if (!leaf) {
    origin.Write(first);
    return false;
  }

  const std::string host = HostPort(ATarget.Host, ATarget.Port);
  try {
    PutTlsUnder(browser, TTlsChannel::Accept(browser.Fd(), leaf.get(), std::move(first),
                                             AServices.Options.BrowserIdle));
  } catch (const TTlsHandshakeError& e) {
    if (AContext.Entry.Stopping) throw;
    ReportRefused(AServices, AContext, VConnect,
                  e.Alert().empty() ? "The client ended the TLS handshake with Vantrel for " +
                                          host + ": " + e.what() + "."
                                    : "The client refused Vantrel's certificate for " + host +
                                          ": TLS alert \"" + e.Alert() +
                                          "\". Trust Vantrel's CA in the client (Help > Export CA "
                                          "Certificate...), or add the host to Do Not Decrypt.");
    return true;
  } catch (const TTimeoutError&) {
    ReportRefused(AServices, AContext, VConnect,
                  "The client sent no TLS handshake to Vantrel for " + host + " in time.");
    return true;
  }
  TDecryptedTunnel(AServices, AContext, ATarget, *state, std::move(VLink), VConnect).Serve();
  return true;
}
