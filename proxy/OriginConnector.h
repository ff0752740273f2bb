#pragma once
// Reaching an origin: the name lookup with the checks that keep the proxy from relaying to
// itself (508) and remote clients from this machine's own services (403), and the connection,
// published on the browser connection's entry so stop can wake it. Lookup and connect failures
// are THTTPError 502 unless the proxy is stopping (then TProxyError). Fills the exchange's DNS
// and connect moments and the origin's address.
#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "proxy/Connection.h"
#include "proxy/ConnectionEntry.h"
#include "proxy/Exchange.h"
#include "proxy/ProxyOptions.h"

// An origin connection published on its entry for the whole of its life; closed on every path.
// The constructor connects and throws TProxyError with the system's reason.
class TOriginLink {
 public:
  TOriginLink(TConnectionEntry& AEntry, in_addr AAddress, int APort);
  ~TOriginLink() { Entry_.CloseOrigin(Connection_); }
  TOriginLink(const TOriginLink&) = delete;
  TOriginLink& operator=(const TOriginLink&) = delete;
  TConnection& Connection() { return Connection_; }

 private:
  TConnectionEntry& Entry_;
  TConnection Connection_;
};

class TOriginConnector {
 public:
  // AOptions and AListeningPorts are the server's, read-only while it is active.
  TOriginConnector(const TProxyOptions& AOptions, const std::vector<int>& AListeningPorts)
      : Options_(AOptions), ListeningPorts_(AListeningPorts) {}

  // The origin's address for a request from AEntry's browser, after the loop and remote-client
  // checks.
  in_addr Address(TConnectionEntry& AEntry, const std::string& AHost, int APort,
                  TExchange& VExchange) const;
  // Looks AHost up and connects; the link's send and read limits are the origin's.
  std::unique_ptr<TOriginLink> Connect(TConnectionEntry& AEntry, const std::string& AHost,
                                       int APort, TExchange& VExchange) const;
  bool IsLocalAddress(const std::string& AAddress) const;

 private:
  const TProxyOptions& Options_;
  const std::vector<int>& ListeningPorts_;
};

// "host:port".
std::string HostPort(const std::string& AHost, int APort);
