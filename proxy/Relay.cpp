#include "proxy/Relay.h"

#include "proxy/HttpMessage.h"
#include "proxy/LiveExchanges.h"
#include "proxy/RequestReader.h"
#include "proxy/ResponseRelay.h"

namespace {

// The request head and body to the origin. One write for the request line and header lines,
// followed at once by the body, so the request leaves in as few segments as the kernel can make.
void SendRequest(TConnection& AOrigin, const TConnectionEntry& AEntry, const TUrlParts& AUrl,
                 const TRequestFraming& AFraming, const std::string& AWhere, TExchange& VExchange) {
  std::string head = VExchange.Method + " " + RequestTarget(AUrl) + " HTTP/1.0\r\n";
  head +=
      OriginRequestHeaders(VExchange.RequestHeaders, AFraming.Chunked, VExchange.RequestBody.size())
          .Text();
  head += "\r\n";
  VExchange.Times.SendStart = std::chrono::steady_clock::now();
  try {
    AOrigin.Write(head, AFraming.WithBody);
    // The body goes with a CR LF that its Content-Length does not count, even when it is empty.
    if (AFraming.WithBody) AOrigin.Write(VExchange.RequestBody + "\r\n");
  } catch (const TProxyError& e) {
    if (AEntry.Stopping) throw;
    throw THTTPError(502,
                     "Vantrel could not send the request to " + AWhere + ": " + e.what() + ".");
  }
  VExchange.Times.SendEnd = std::chrono::steady_clock::now();
}

void Relay(const TRelayServices& AServices, TCommandContext& AContext, TExchange& VExchange,
           const std::string& ATarget) {
  TConnection& browser = AContext.Browser;
  const TUrlParts url = ReadRequestHead(browser, AServices.Options, ATarget, VExchange);
  const TRequestFraming framing = ReadRequestBody(browser, AServices.Options, VExchange);

  const int port = OriginPort(url);
  const std::string where = HostPort(url.Host, port);
  std::unique_ptr<TOriginLink> link =
      AServices.Origins.Connect(AContext.Entry, url.Host, port, VExchange);
  TConnection& origin = link->Connection();
  VExchange.TimeStamp = std::chrono::system_clock::now();

  SendRequest(origin, AContext.Entry, url, framing, where, VExchange);
  TResponseRelay response(browser, origin, AServices.Options, AServices.Reporter.Listening());
  response.ReadHead(AContext.Entry, where, VExchange);
  // From here the browser has the response head: failures end the connection.
  response.RelayBody(VExchange);
  VExchange.Times.End = std::chrono::steady_clock::now();
  VExchange.Elapsed = TExchangeTimes::Ms(VExchange.Times.ConnectEnd, VExchange.Times.End);
  // The origin is closed before the report, which may block. The browser's side closes after
  // it, so a browser that has seen the close knows that the document has been reported.
  link.reset();
  AServices.Reporter.Report(AContext.Entry, VExchange);
}

}  // namespace

void ForwardRequest(const TRelayServices& AServices, TCommandContext& AContext,
                    const std::string& AOperation) {
  AContext.SendReply = false;
  TExchange exchange;
  exchange.Method = AOperation;
  exchange.Times.Began = AContext.Began;
  const bool reported = !AContext.Params.empty();
  try {
    const std::string& target = AContext.Target();  // 400 without a target
    exchange.URL = target;
    const TLiveScope live(AServices.Live, exchange);
    Relay(AServices, AContext, exchange, target);
  } catch (const THTTPError& e) {
    AServices.Reporter.Answer(AContext.Browser, AContext.Entry, exchange, e, reported);
  }
}
