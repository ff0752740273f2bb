/*
 * Handles CONNECT. It records the browser's header block, connects to the target through the
 * origin service and answers with the established line. It then either hands the tunnel to
 * decrypted serving or copies bytes both ways until a side closes or the tunnel idles out. Byte
 * counts, outcome and times go into the exchange, which is reported with a made-up response head.
 * Any THTTPError raised on the way is answered to the browser instead.
 */
#include "proxy/Tunnel.h"

#include "proxy/BytePipe.h"
#include "proxy/HttpMessage.h"
#include "proxy/LiveExchanges.h"
#include "proxy/UrlParts.h"
#include "proxy/tls/DecryptedTunnel.h"

#ifndef VANTREL_VERSION
// Builds that define no version still compile, because the macro is pasted into the Proxy-agent
// literal at compile time.
#define VANTREL_VERSION "0"
#endif

namespace {

const char* const kEstablished = "HTTP/1.0 200 Connection established";
// A tunnel with no byte either way for this long is closed: it holds a thread and a slot.
constexpr auto kTunnelIdle = std::chrono::minutes(10);

}  // namespace

void OpenTunnel(const TRelayServices& AServices, TCommandContext& AContext) {
  // This handler writes its own reply (the established line or the error answer), so the caller
  // must not send one.
  AContext.SendReply = false;
  TConnection& browser = AContext.Browser;
  TExchange exchange;
  exchange.Method = "CONNECT";
  exchange.Times.Began = AContext.Began;
  // Whether the command came with params; it is handed to Answer together with any error.
  const bool reported = !AContext.Params.empty();
  try {
    exchange.URL = AContext.Target();
    const TLiveScope live(AServices.Live, exchange);
    // The browser's header lines, proxy credentials included, are recorded but not used.
    try {
      CaptureHeaderBlock(browser, exchange.RequestHeaders, AServices.Options.MaxHeaderBlock);
    } catch (const TTooLargeError& e) {
      // A header block larger than MaxHeaderBlock becomes a 431 answer to the browser through the
      // catch below.
      throw THTTPError(431, std::string("Vantrel cannot open this tunnel: the request has ") +
                                e.what() + " in its header.");
    }
    const TTunnelTarget target = SplitTunnelTarget(exchange.URL);
    std::unique_ptr<TOriginLink> link =
        AServices.Origins.Connect(AContext.Entry, target.Host, target.Port, exchange);
    // A tunnel has no idle limit: either side may stay quiet as long as it likes.
    link->Connection().SetReadIdle(std::chrono::milliseconds(0));
    // The browser side also gets no deadline and no idle limit, so only PumpBothWays ends a quiet
    // tunnel, after kTunnelIdle.
    browser.SetReadDeadline(TConnection::TClock::time_point::max());
    browser.SetReadIdle(std::chrono::milliseconds(0));
    browser.Write(std::string(kEstablished) + "\r\nProxy-agent: Vantrel/" VANTREL_VERSION
                                              "\r\n\r\n");
    // True when the tunnel was served decrypted; nothing below then runs, so there is no pumping
    // and no report from this function.
    if (ServeDecryptedTunnel(AServices, AContext, target, link, exchange)) return;
    const TPipeCounts counts = PumpBothWays(browser, link->Connection(), kTunnelIdle, exchange.Live,
                                            &AContext.Entry.PipeMoved);
    exchange.ResponseBodyBytes = counts.FromOrigin;
    exchange.RequestBodyBytes = counts.FromBrowser;
    // The outcome is marked idle only when kTunnelIdle passed with no byte either way; otherwise
    // it is left unchanged.
    if (counts.IdledOut) exchange.Outcome = "idle";
    exchange.Times.End = std::chrono::steady_clock::now();
    exchange.Elapsed = TExchangeTimes::Ms(exchange.Times.Began, exchange.Times.End);
    // Drops the origin link before the report is made.
    link.reset();

    // The report gets a response head as if the origin had answered: the established line, plus
    // the origin's byte count as Content-Length.
    exchange.ResponseHeaders.Add(kEstablished);
    exchange.ResponseHeaders.Add("Content-Length: " + std::to_string(exchange.ResponseBodyBytes));
    AServices.Reporter.Report(AContext.Entry, exchange);
  } catch (const THTTPError& e) {
    AServices.Reporter.Answer(browser, AContext.Entry, exchange, e, reported);
  }
}
