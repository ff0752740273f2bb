#include "proxy/Relay.h"

#include "proxy/BytePipe.h"
#include "proxy/Framing.h"
#include "proxy/HttpMessage.h"
#include "proxy/KeptOrigin.h"
#include "proxy/LiveExchanges.h"
#include "proxy/NetAddress.h"
#include "proxy/RequestReader.h"
#include "proxy/RequestUpload.h"
#include "proxy/ResponseRelay.h"

namespace {

// An upgraded connection or tunnel with no byte either way for this long is closed.
constexpr auto kPipeIdle = std::chrono::minutes(10);

// The request head as the origin gets it: HTTP/1.1, hop-by-hop lines dropped (Upgrade kept when
// upgrading), Expect answered here and dropped, Host added when the browser sent none, and this
// proxy's Via token.
std::string OriginHead(const TExchange& AExchange, const TRequestHead& AHead,
                       const std::string& AVia) {
  THeaderList headers = Without(WithoutHopByHop(AExchange.RequestHeaders, AHead.Upgrade), "Expect");
  std::string text = AExchange.Method + " " + RequestTarget(AHead.Url) + " HTTP/1.1\r\n";
  if (AExchange.RequestHeaders.Values("Host").empty()) {
    text += "Host: " + BracketedHost(AHead.Url.Host) +
            (AHead.Url.Port.empty() ? "" : ":" + AHead.Url.Port) + "\r\n";
  }
  text += headers.Text();
  text += "Via: 1.1 " + AVia + "\r\n\r\n";
  return text;
}

// One relayed exchange after its request line; returns whether the browser's connection may
// carry its next request.
class TRelay {
 public:
  TRelay(const TRelayServices& AServices, TCommandContext& AContext, TExchange& VExchange)
      : S_(AServices), C_(AContext), X_(VExchange) {}

  bool Run(const std::string& ATarget);

 private:
  // Sends the request and reads the response head, once more on a new connection when a reused
  // one failed before any response byte.
  std::unique_ptr<TOriginLink> Exchange(TRequestUpload& AUpload, TResponseRelay*& VResponse);
  // A 101 to an upgrade request: the two connections become a byte pipe.
  void Pipe(TOriginLink& ALink, TResponseRelay& AResponse);
  void Finish();

  const TRelayServices& S_;
  TCommandContext& C_;
  TExchange& X_;
  TRequestHead Head_;
  std::string Where_, OriginHead_;
  std::unique_ptr<TResponseRelay> Response_;
};

std::unique_ptr<TOriginLink> TRelay::Exchange(TRequestUpload& AUpload, TResponseRelay*& VResponse) {
  const int port = OriginPort(Head_.Url);
  for (int attempt = 0;; ++attempt) {
    // A request with a body may not be sent twice: a reused connection is asked first.
    const bool probe = Head_.Body.Kind != TBodyFraming::kNone;
    std::unique_ptr<TOriginLink> link;
    if (attempt == 0 && C_.Kept != nullptr) link = C_.Kept->Take(Head_.Url.Host, port, probe, X_);
    if (!link) link = S_.Origins.Connect(C_.Entry, Head_.Url.Host, port, X_, attempt == 0, probe);
    if (!TExchangeTimes::Happened(X_.Times.SendStart)) {
      X_.TimeStamp = std::chrono::system_clock::now();
      X_.Times.SendStart = std::chrono::steady_clock::now();
    }
    Response_ =
        std::make_unique<TResponseRelay>(C_.Browser, link->Connection(), S_.Options,
                                         S_.Reporter.Listening(), Head_.Minor, Head_.KeepAlive);
    try {
      AUpload.Send(link->Connection(), OriginHead_, X_);
      X_.Times.SendEnd = std::chrono::steady_clock::now();
      Response_->ReadHead(C_.Entry, Where_, X_);
      VResponse = Response_.get();
      return link;
    } catch (const TNoResponseError&) {
      if (attempt > 0 || !link->Reused() || !AUpload.Replayable() || C_.Entry.Stopping) throw;
    }
  }
}

bool TRelay::Run(const std::string& ATarget) {
  Head_ = ReadRequestHead(C_.Browser, S_.Options, C_.Line, ATarget, S_.Via, X_);
  Where_ = HostPort(Head_.Url.Host, OriginPort(Head_.Url));
  OriginHead_ = OriginHead(X_, Head_, S_.Via);
  if (Head_.Continue) C_.Browser.Write("HTTP/1.1 100 Continue\r\n\r\n");
  TRequestUpload upload(C_.Browser, Head_.Body, S_.Options, S_.Reporter.Listening());
  TResponseRelay* response = nullptr;
  std::unique_ptr<TOriginLink> link = Exchange(upload, response);
  // From here the browser has the response head: failures end the connection.
  if (response->Status() == 101 && Head_.Upgrade) {
    Pipe(*link, *response);
    link.reset();
    Finish();
    return false;
  }
  const TResponseEnd end = response->Relay(X_);
  if (end.OriginReusable && end.BrowserReusable && C_.Kept != nullptr) {
    C_.Kept->Keep(std::move(link), Head_.Url.Host, OriginPort(Head_.Url), X_);
  } else if (end.OriginReusable) {
    S_.Origins.Recycle(std::move(link), Head_.Url.Host, OriginPort(Head_.Url), X_.OriginIP);
  }
  // The origin is closed before the report, which may block. The browser's side closes after
  // it, so a browser that has seen the close knows that the document has been reported.
  link.reset();
  Finish();
  return end.BrowserReusable;
}

void TRelay::Pipe(TOriginLink& ALink, TResponseRelay& AResponse) {
  if (!AResponse.SendUpgradeHead(X_)) return;
  TConnection& origin = ALink.Connection();
  origin.SetReadIdle(std::chrono::milliseconds(0));
  C_.Browser.SetReadIdle(std::chrono::milliseconds(0));
  const TPipeCounts counts =
      PumpBothWays(C_.Browser, origin, kPipeIdle, X_.Live, &C_.Entry.PipeMoved);
  X_.ResponseBodyBytes = counts.FromOrigin;
  X_.RequestBodyBytes = counts.FromBrowser;
  if (counts.IdledOut) X_.Outcome = "idle";
}

void TRelay::Finish() {
  X_.Times.End = std::chrono::steady_clock::now();
  const auto from =
      TExchangeTimes::Happened(X_.Times.ConnectEnd) ? X_.Times.ConnectEnd : X_.Times.SendStart;
  X_.Elapsed = std::max<int64_t>(0, TExchangeTimes::Ms(from, X_.Times.End));
  S_.Reporter.Report(C_.Entry, X_);
}

}  // namespace

void ForwardRequest(const TRelayServices& AServices, TCommandContext& AContext,
                    const std::string& AOperation) {
  AContext.SendReply = false;
  AContext.KeepAlive = false;
  TExchange exchange;
  exchange.Method = AOperation;
  exchange.Times.Began = AContext.Began;
  const bool reported = !AContext.Params.empty();
  try {
    const std::string& target = AContext.Target();  // 400 without a target
    exchange.URL = target;
    const TLiveScope live(AServices.Live, exchange);
    AContext.KeepAlive = TRelay(AServices, AContext, exchange).Run(target);
  } catch (const THTTPError& e) {
    AServices.Reporter.Answer(AContext.Browser, AContext.Entry, exchange, e, reported);
  }
}
