#pragma once
// What the relay and the tunnel need from the server, without knowing the server: its options,
// the way to origins, the reporter and this proxy's Via token. Owned by the server; read-only
// while it is active.
#include <string>

#include "proxy/ExchangeReporter.h"
#include "proxy/LiveExchanges.h"
#include "proxy/OriginConnector.h"
#include "proxy/ProxyOptions.h"

struct TRelayServices {
  const TProxyOptions& Options;
  const TOriginConnector& Origins;
  const TExchangeReporter& Reporter;
  const std::string& Via;  // "vantrel-<instance>"
  TLiveExchanges& Live;    // exchanges in flight
};
