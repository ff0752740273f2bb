#include "proxy/tls/DecryptedTunnel.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

#include "proxy/BytePipe.h"
#include "proxy/Framing.h"
#include "proxy/HttpMessage.h"
#include "proxy/RequestReader.h"
#include "proxy/RequestUpload.h"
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

// An upgraded connection with no byte either way for this long is closed, as outside tunnels.
constexpr auto kPipeIdle = std::chrono::minutes(10);

// The request head as the origin gets it, as for plain requests: HTTP/1.1, hop-by-hop lines
// dropped (Upgrade kept when upgrading), Expect answered here and dropped, Host added when the
// browser sent none, and this proxy's Via token.
std::string OriginHead(const TExchange& AExchange, const TRequestHead& AHead,
                       const std::string& AAuthority, const std::string& AVia) {
  const THeaderList headers =
      Without(WithoutHopByHop(AExchange.RequestHeaders, AHead.Upgrade), "Expect");
  const std::string target = RequestTarget(AHead.Url);
  std::size_t size = AExchange.Method.size() + target.size() + AAuthority.size() + AVia.size() + 48;
  for (const std::string& line : headers.Lines()) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  text.append(AExchange.Method).append(" ").append(target).append(" HTTP/1.1\r\n");
  if (AExchange.RequestHeaders.Values("Host").empty()) {
    text.append("Host: ").append(AAuthority).append("\r\n");
  }
  for (const std::string& line : headers.Lines()) text.append(line).append("\r\n");
  text.append("Via: 1.1 ").append(AVia).append("\r\n\r\n");
  return text;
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
        Spare_(ALink->Release()),
        Connect_(AConnect) {
    Where_ = HostPort(Target_.Host, Target_.Port);
    Authority_ = Target_.Port == 443 ? Target_.Host : Where_;
    // Verified and unverified connections are pooled apart: neither is handed out under the
    // other setting.
    PoolScheme_ = State_.Origins->Verifies() ? "https" : "https+insecure";
  }

  // Serves requests until the browser leaves or a response leaves no room for another.
  void Serve() {
    bool more = true;
    while (more) {
      more = ServeOne();
      // The CONNECT's own connection is left unused when the pool served the first request.
      Spare_.reset();
    }
    if (Origin_) Pool();
  }

 private:
  bool ServeOne();
  // A new TLS connection to the origin: the connection the CONNECT opened while it is unused,
  // else a new one. Fills the exchange's connect and TLS moments. Throws THTTPError 502 naming
  // what failed (a certificate's reason included).
  TConnection& OpenOrigin(TExchange& VExchange);
  // The origin connection this tunnel kept from its last request while it is still usable,
  // else an idle one from the engine's pool, left there by any tunnel; null when neither.
  // VExchange gets its address. AProbe looks at the kept connection's socket for a close by
  // the origin; a request without a body needs no probe, since a failure before any response
  // byte sends it once more anyway.
  TConnection* ReuseOrigin(TExchange& VExchange, bool AProbe);
  // Sends the request and reads the response head; on a kept or pooled connection that the
  // origin closed meanwhile (no response byte), once more on a new one. VFresh tells which was
  // used.
  TConnection& Exchange(TRequestUpload& AUpload, const TRequestHead& AHead,
                        const std::string& AOriginHead, TExchange& VExchange, bool& VFresh);
  void Finish(TExchange& VExchange, bool AFresh);
  // Hands the origin connection to the engine's pool, for any tunnel's next request to it.
  void Pool();

  const TRelayServices& Services_;
  TCommandContext& Context_;
  const TTunnelTarget& Target_;
  const THttpsDecryption::TState& State_;
  // The TCP connection the CONNECT opened, withdrawn from the entry until a request needs a
  // new connection; closed once the first request is over.
  std::unique_ptr<TConnection> Spare_;
  // The origin connection, kept between this tunnel's requests while both ends allow it (many
  // browser connections to one origin keep as many origin connections, as the browser would
  // going direct); pooled when the browser connection ends.
  std::unique_ptr<TOriginLink> Origin_;
  std::string OriginIP_;  // of Origin_
  std::unique_ptr<TResponseRelay> Response_;
  const TExchange& Connect_;
  std::string Where_, Authority_, PoolScheme_;
};

TConnection& TDecryptedTunnel::OpenOrigin(TExchange& VExchange) {
  Origin_.reset();
  VExchange.Times.DnsStart = VExchange.Times.DnsEnd = TClock::time_point();
  VExchange.Times.ConnectStart = VExchange.Times.ConnectEnd = TClock::time_point();
  if (Spare_) {
    Origin_ = std::make_unique<TOriginLink>(Context_.Entry, std::move(Spare_), false);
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

TConnection* TDecryptedTunnel::ReuseOrigin(TExchange& VExchange, bool AProbe) {
  if (Origin_ &&
      (Origin_->Connection().Readable() > 0 || (AProbe && !StillUsable(Origin_->Connection())))) {
    Origin_.reset();
  }
  if (Origin_) {
    VExchange.OriginIP = OriginIP_;
    VExchange.OriginPort = Target_.Port;
  } else {
    Origin_ = Services_.Origins.TakeIdle(Context_.Entry, PoolScheme_, Target_.Host, Target_.Port,
                                         VExchange);
    if (!Origin_) return nullptr;
    OriginIP_ = VExchange.OriginIP;
  }
  Origin_->Connection().SetReadIdle(Services_.Options.PeerSilence);
  return &Origin_->Connection();
}

void TDecryptedTunnel::Pool() {
  Services_.Origins.Recycle(std::move(Origin_), Target_.Host, Target_.Port, OriginIP_, PoolScheme_);
}

TConnection& TDecryptedTunnel::Exchange(TRequestUpload& AUpload, const TRequestHead& AHead,
                                        const std::string& AOriginHead, TExchange& VExchange,
                                        bool& VFresh) {
  for (int attempt = 0;; ++attempt) {
    TConnection* kept =
        attempt == 0 ? ReuseOrigin(VExchange, AHead.Body.Kind != TBodyFraming::kNone) : nullptr;
    VFresh = kept == nullptr;
    TConnection& origin = VFresh ? OpenOrigin(VExchange) : *kept;
    if (!TExchangeTimes::Happened(VExchange.Times.SendStart)) {
      VExchange.TimeStamp = std::chrono::system_clock::now();
      VExchange.Times.SendStart = TClock::now();
    }
    Response_ = std::make_unique<TResponseRelay>(Context_.Browser, origin, Services_.Options,
                                                 Services_.Reporter.Listening(), AHead.Minor,
                                                 AHead.KeepAlive);
    try {
      AUpload.Send(origin, AOriginHead, VExchange);
      VExchange.Times.SendEnd = TClock::now();
      Response_->ReadHead(Context_.Entry, Where_, VExchange);
      return origin;
    } catch (const TNoResponseError&) {
      if (VFresh || !AUpload.Replayable() || Context_.Entry.Stopping) throw;
      Origin_.reset();  // closed by the origin while it was kept
    }
  }
}

void TDecryptedTunnel::Finish(TExchange& VExchange, bool AFresh) {
  VExchange.Times.End = TClock::now();
  // Counted from the origin connection as for plain requests; on a kept one from the send.
  TClock::time_point from = VExchange.Times.SendStart;
  if (AFresh) {
    from = TExchangeTimes::Happened(VExchange.Times.ConnectEnd) ? VExchange.Times.ConnectEnd
                                                                : VExchange.Times.TlsStart;
  }
  VExchange.Elapsed = std::max<int64_t>(0, TExchangeTimes::Ms(from, VExchange.Times.End));
  Services_.Reporter.Report(Context_.Entry, VExchange);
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
    const TRequestHead head = ReadRequestHead(
        browser, options, line, "https://" + Authority_ + target, Services_.Via, exchange);
    const std::string originHead = OriginHead(exchange, head, Authority_, Services_.Via);
    if (head.Continue) browser.Write("HTTP/1.1 100 Continue\r\n\r\n");
    TRequestUpload upload(browser, head.Body, options, Services_.Reporter.Listening());
    bool fresh = true;
    TConnection& origin = Exchange(upload, head, originHead, exchange, fresh);
    // From here the browser has the response head: failures end the connection.
    if (Response_->Status() == 101 && head.Upgrade) {
      if (Response_->SendUpgradeHead(exchange)) {
        origin.SetReadIdle(std::chrono::milliseconds(0));
        browser.SetReadIdle(std::chrono::milliseconds(0));
        // Stamped like a plain pipe: the longest idle one makes room at the connection limit.
        const TPipeCounts counts =
            PumpBothWays(browser, origin, kPipeIdle, exchange.Live, &Context_.Entry.PipeMoved);
        exchange.ResponseBodyBytes = counts.FromOrigin;
        exchange.RequestBodyBytes = counts.FromBrowser;
        if (counts.IdledOut) exchange.Outcome = "idle";
      }
      Origin_.reset();
      Finish(exchange, fresh);
      return false;
    }
    const TResponseEnd end = Response_->Relay(exchange);
    // A connection that ended the response cleanly serves this tunnel's next request, or when
    // the browser connection ends here, any tunnel's from the pool.
    if (!end.OriginReusable) {
      Origin_.reset();
    } else if (!end.BrowserReusable) {
      Pool();
    }
    Finish(exchange, fresh);
    return end.BrowserReusable;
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
