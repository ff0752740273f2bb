#pragma once
// Relaying the origin's response to the browser: the header block (failures there are
// THTTPError 502, answered by the caller), then the body streamed through one fixed-size buffer
// with a copy kept for the recorder. Fills the exchange's response, first-byte moment, sizes and
// outcome.
#include <cstddef>
#include <string>

#include "proxy/Connection.h"
#include "proxy/ConnectionEntry.h"
#include "proxy/Exchange.h"
#include "proxy/ProxyOptions.h"

class TResponseRelay {
 public:
  // The one fixed-size buffer through which a response body streams.
  static constexpr std::size_t kRelayBuffer = 128 * 1024;

  // AKeepCopy: someone listens, so the body is copied (up to AOptions.MaxRecordedBody).
  TResponseRelay(TConnection& ABrowser, TConnection& AOrigin, const TProxyOptions& AOptions,
                 bool AKeepCopy)
      : Browser_(ABrowser), Origin_(AOrigin), Options_(AOptions), KeepCopy_(AKeepCopy) {}

  // Reads the origin's header block into VExchange.ResponseHeaders. AWhere names the origin in
  // messages; AEntry tells whether stop is the cause of a failure (then TProxyError).
  void ReadHead(const TConnectionEntry& AEntry, const std::string& AWhere, TExchange& VExchange);
  // Sends the head to the browser and streams the body. Never throws for a peer that fails: a
  // browser or origin that goes ends the relay and is noted in VExchange.Outcome.
  void RelayBody(TExchange& VExchange);

 private:
  // Appends to the recorder's copy, up to its limit.
  void Keep(TExchange& VExchange, const char* AData, std::size_t ASize) const;
  // The head with the body bytes that came with it, as one write; returns the body bytes in it.
  uint64_t SendHead(TExchange& VExchange, int64_t ALength, bool AHasBody);
  void StreamRest(TExchange& VExchange, int64_t ARest);

  TConnection& Browser_;
  TConnection& Origin_;
  const TProxyOptions& Options_;
  bool KeepCopy_;
};
