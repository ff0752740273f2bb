#include "proxy/Tunnel.h"

#include <poll.h>

#include <cerrno>

#include "proxy/HttpMessage.h"
#include "proxy/LiveExchanges.h"
#include "proxy/UrlParts.h"

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "0"
#endif

namespace {

const char* const kEstablished = "HTTP/1.0 200 Connection established";

// Forwards what one side has; false once that side has closed. Adds the count to ACount.
bool ForwardSome(TConnection& AFrom, TConnection& ATo, std::string& ABuffer, uint64_t& ACount,
                 TLiveExchange* ALive = nullptr) {
  ABuffer.clear();
  if (AFrom.ReadAvailable(ABuffer) == 0) return false;
  ATo.Write(ABuffer);
  ACount += ABuffer.size();
  if (ALive != nullptr) ALive->AddBytes(ABuffer.size());
  return true;
}

// Copies bytes both ways until a side closes or fails; returns the bytes that came from the
// origin. Bytes a side already holds (its input buffer, a transport's pending bytes) are
// forwarded before any wait, since they never show on the descriptor. Stop shuts the sockets
// down, which wakes the wait.
uint64_t Pump(TConnection& ABrowser, TConnection& AOrigin, TLiveExchange* ALive) {
  uint64_t fromBrowser = 0, fromOrigin = 0;
  std::string buffer;
  buffer.reserve(TConnection::kReceiveBlock);
  try {
    pollfd waits[2] = {{ABrowser.Fd(), POLLIN, 0}, {AOrigin.Fd(), POLLIN, 0}};
    for (;;) {
      waits[0].revents = waits[1].revents = 0;
      const bool held = ABrowser.Readable() > 0 || AOrigin.Readable() > 0;
      if (!held && ::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return fromOrigin;
      }
      if ((ABrowser.Readable() > 0 || waits[0].revents != 0) &&
          !ForwardSome(ABrowser, AOrigin, buffer, fromBrowser)) {
        break;
      }
      if ((AOrigin.Readable() > 0 || waits[1].revents != 0) &&
          !ForwardSome(AOrigin, ABrowser, buffer, fromOrigin, ALive)) {
        break;
      }
    }
  } catch (const TProxyError&) {
    // A failed read or write ends the tunnel like a close.
  }
  return fromOrigin;
}

}  // namespace

void OpenTunnel(const TRelayServices& AServices, TCommandContext& AContext) {
  AContext.SendReply = false;
  TConnection& browser = AContext.Browser;
  TExchange exchange;
  exchange.Method = "CONNECT";
  exchange.Times.Began = AContext.Began;
  const bool reported = !AContext.Params.empty();
  try {
    exchange.URL = AContext.Target();
    const TLiveScope live(AServices.Live, exchange);
    // The browser's header lines, proxy credentials included, are recorded but not used.
    try {
      CaptureHeaderBlock(browser, exchange.RequestHeaders, AServices.Options.MaxHeaderBlock);
    } catch (const TTooLargeError& e) {
      throw THTTPError(431, std::string("Vantrel cannot open this tunnel: the request has ") +
                                e.what() + " in its header.");
    }
    const TTunnelTarget target = SplitTunnelTarget(exchange.URL);
    std::unique_ptr<TOriginLink> link =
        AServices.Origins.Connect(AContext.Entry, target.Host, target.Port, exchange);
    // A tunnel has no idle limit: either side may stay quiet as long as it likes.
    link->Connection().SetReadIdle(std::chrono::milliseconds(0));
    browser.SetReadDeadline(TConnection::TClock::time_point::max());
    browser.SetReadIdle(std::chrono::milliseconds(0));
    browser.Write(std::string(kEstablished) + "\r\nProxy-agent: Vantrel/" VANTREL_VERSION
                                              "\r\n\r\n");
    exchange.ResponseBodyBytes = Pump(browser, link->Connection(), exchange.Live);
    exchange.Times.End = std::chrono::steady_clock::now();
    exchange.Elapsed = TExchangeTimes::Ms(exchange.Times.Began, exchange.Times.End);
    link.reset();

    exchange.ResponseHeaders.Add(kEstablished);
    exchange.ResponseHeaders.Add("Content-Length: " + std::to_string(exchange.ResponseBodyBytes));
    AServices.Reporter.Report(AContext.Entry, exchange);
  } catch (const THTTPError& e) {
    AServices.Reporter.Answer(browser, AContext.Entry, exchange, e, reported);
  }
}
