#pragma once
// What the relay and the tunnel need from the server, without knowing the server: its options,
// the way to origins and the reporter. Owned by the server; read-only while it is active.
#include "proxy/ExchangeReporter.h"
#include "proxy/LiveExchanges.h"
#include "proxy/OriginConnector.h"
#include "proxy/ProxyOptions.h"

struct TRelayServices {
  const TProxyOptions& Options;
  const TOriginConnector& Origins;
  const TExchangeReporter& Reporter;
  TLiveExchanges& Live;  // exchanges in flight
};
