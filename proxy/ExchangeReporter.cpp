#include "proxy/ExchangeReporter.h"

#include "proxy/HttpMessage.h"

namespace {

// How long, and how many bytes, the browser's unread request may drain after an error response
// before the connection closes (closing with unread input resets it, which can destroy the
// response before the browser has read it).
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainBytes = std::size_t{1} << 20;

void DrainAndClose(TConnection& ABrowser) {
  ABrowser.ShutdownSend();
  ABrowser.SetReadIdle(std::chrono::milliseconds(0));
  ABrowser.SetReadDeadline(TConnection::TClock::now() + kDrainTime);
  char block[16384];
  try {
    for (std::size_t drained = 0; drained < kDrainBytes;) {
      const std::size_t n = ABrowser.ReadSome(block, sizeof block);
      if (n == 0) break;
      drained += n;
    }
  } catch (const TProxyError&) {
    // Time is up or the browser reset: close now.
  }
}

}  // namespace

void TExchangeReporter::Report(const TConnectionEntry& AEntry, TExchange& VExchange) const {
  if (!Sink_ || AEntry.Stopping) return;
  VExchange.VantrelIP = AEntry.LocalIP;
  VExchange.ClientIP = AEntry.PeerIP;
  if (!TExchangeTimes::Happened(VExchange.Times.End)) {
    VExchange.Times.End = std::chrono::steady_clock::now();
  }
  VExchange.ResponseBody->Position = 0;
  Sink_(VExchange);
}

void TExchangeReporter::Answer(TConnection& ABrowser, const TConnectionEntry& AEntry,
                               TExchange& VExchange, const THTTPError& AError, bool AReport) const {
  const std::string text = std::string(AError.what()) + "\r\n";
  VExchange.ResponseHeaders = ErrorResponseHeaders(AError.Status(), text.size());
  try {
    ABrowser.Write(VExchange.ResponseHeaders.Text() + "\r\n" + text);
  } catch (const TProxyError&) {
    // The browser has gone; the failure is still listed.
  }
  if (AReport) {
    const auto now = std::chrono::steady_clock::now();
    VExchange.Times.End = now;
    // Elapsed counts from the origin connection when there is one, as for a relayed document.
    const auto from = TExchangeTimes::Happened(VExchange.Times.ConnectEnd)
                          ? VExchange.Times.ConnectEnd
                          : VExchange.Times.Began;
    VExchange.Elapsed = TExchangeTimes::Ms(from, now);
    if (VExchange.Elapsed < 0) VExchange.Elapsed = 0;
    VExchange.ResponseBody = std::make_unique<TMemoryStream>();
    VExchange.ResponseCopy.reset();  // the error text is the body
    if (Listening()) VExchange.ResponseBody->Data = text;
    Report(AEntry, VExchange);
  }
  DrainAndClose(ABrowser);
}
