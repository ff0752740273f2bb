#pragma once
// Reaching an origin: a pooled connection when one is idle, else the name lookup with the checks
// that keep the proxy from relaying to itself (508) and remote clients from this machine's own
// services (403), and a new connection to the first of the name's addresses (IPv4 or IPv6, in
// the resolver's order) that accepts one. Every origin connection in use is published on the
// browser connection's entry so stop can wake it. Lookup and connect failures are THTTPError
// 502 unless the proxy is stopping (then TProxyError). Fills the exchange's DNS and connect
// moments and the origin's address.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "proxy/Connection.h"
#include "proxy/ConnectionEntry.h"
#include "proxy/Exchange.h"
#include "proxy/OriginPool.h"
#include "proxy/ProxyOptions.h"

// An origin connection published on its entry while in use; closed when the link goes unless
// it was handed back to the pool.
class TOriginLink {
 public:
  // Publishes AConnection on AEntry; throws TProxyError when the proxy is stopping.
  TOriginLink(TConnectionEntry& AEntry, std::unique_ptr<TConnection> AConnection, bool AReused);
  ~TOriginLink();
  TOriginLink(const TOriginLink&) = delete;
  TOriginLink& operator=(const TOriginLink&) = delete;
  TConnection& Connection() { return *Connection_; }
  // Whether the connection served an earlier request (a failure before any response byte may
  // then be the origin's idle close: the request is worth sending once more).
  bool Reused() const { return Reused_; }
  // Once the connection has served a request.
  void MarkReused() { Reused_ = true; }
  // Withdraws the connection from the entry and gives it up (to the pool).
  std::unique_ptr<TConnection> Release();

 private:
  TConnectionEntry& Entry_;
  std::unique_ptr<TConnection> Connection_;
  bool Reused_;
};

class TOriginConnector {
 public:
  // AOptions and AListeningPorts are the server's, read-only while it is active.
  TOriginConnector(const TProxyOptions& AOptions, const std::vector<int>& AListeningPorts)
      : Options_(AOptions), ListeningPorts_(AListeningPorts) {}

  // An idle pooled plain connection to the origin (AAllowReuse), else a new one. The link's
  // send and read limits are the origin's. AProbe as for TakeIdle.
  std::unique_ptr<TOriginLink> Connect(TConnectionEntry& AEntry, const std::string& AHost,
                                       int APort, TExchange& VExchange, bool AAllowReuse = false,
                                       bool AProbe = true) const;
  // An idle pooled connection to the origin of the kind AScheme names ("http"; TLS ones are
  // pooled under their own names, so a plain and a TLS connection never meet), or null.
  // AProbe false: the caller sends its request once more on a new connection when a reused one
  // fails before the response (see TOriginPool::Take).
  std::unique_ptr<TOriginLink> TakeIdle(TConnectionEntry& AEntry, const std::string& AScheme,
                                        const std::string& AHost, int APort, TExchange& VExchange,
                                        bool AProbe = true) const;
  // Hands a connection to AOriginIP that ended a response cleanly to the pool, as a connection
  // of AScheme.
  void Recycle(std::unique_ptr<TOriginLink> ALink, const std::string& AHost, int APort,
               const std::string& AOriginIP, const std::string& AScheme = "http") const;
  bool IsLocalAddress(const std::string& AAddress) const;
  TOriginPool& Pool() const { return Pool_; }

 private:
  // The origin's addresses, in the order to try them.
  std::vector<std::string> Addresses(TConnectionEntry& AEntry, const std::string& AHost,
                                     TExchange& VExchange) const;
  // The loop and remote-client checks for an origin at AIP.
  void CheckTarget(const TConnectionEntry& AEntry, const std::string& AHost, int APort,
                   const std::string& AIP) const;

  const TProxyOptions& Options_;
  const std::vector<int>& ListeningPorts_;
  mutable TOriginPool Pool_;
};

// "host:port", an IPv6 literal host in brackets.
std::string HostPort(const std::string& AHost, int APort);
