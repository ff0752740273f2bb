#pragma once
// Reporting exchanges: the document event for a finished exchange, and the proxy's own error
// responses (written to the browser, then reported). What stop cut short is not reported: stop
// must not wait on a handler that may block.
#include <functional>

#include "proxy/Connection.h"
#include "proxy/ConnectionEntry.h"
#include "proxy/Exchange.h"
#include "proxy/ProxyError.h"

class TExchangeReporter {
 public:
  using TSink = std::function<void(TExchange&)>;

  // ASink receives each exchange (empty: nobody listens, no copies are kept).
  explicit TExchangeReporter(TSink ASink = TSink()) : Sink_(std::move(ASink)) {}
  // Only while the server is inactive.
  void SetSink(TSink ASink) { Sink_ = std::move(ASink); }

  // Whether someone listens: body copies are kept only then.
  bool Listening() const { return static_cast<bool>(Sink_); }
  // Fills the browser's addresses and the end moment, then fires the event (unless stopping).
  void Report(const TConnectionEntry& AEntry, TExchange& VExchange) const;
  // Writes the error response for AError, reports it as VExchange's row when AReport, and lets
  // the browser's remaining request bytes drain briefly so the response is not lost to a reset.
  void Answer(TConnection& ABrowser, const TConnectionEntry& AEntry, TExchange& VExchange,
              const THTTPError& AError, bool AReport) const;

 private:
  TSink Sink_;
};
