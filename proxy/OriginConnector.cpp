#include "proxy/OriginConnector.h"

#include <arpa/inet.h>

#include <algorithm>

#include "proxy/ProxyError.h"
#include "proxy/Resolver.h"

namespace {

std::string PoolKey(const std::string& AScheme, const std::string& AHost, int APort) {
  return AScheme + "://" + HostPort(AHost, APort);
}

}  // namespace

TOriginLink::TOriginLink(TConnectionEntry& AEntry, std::unique_ptr<TConnection> AConnection,
                         bool AReused)
    : Entry_(AEntry), Connection_(std::move(AConnection)), Reused_(AReused) {
  Entry_.AttachOrigin(Connection_->Fd());
}

TOriginLink::~TOriginLink() {
  if (Connection_) Entry_.CloseOrigin(*Connection_);
}

std::unique_ptr<TConnection> TOriginLink::Release() {
  std::lock_guard<std::mutex> hold(Entry_.Lock);
  Entry_.OriginFd = -1;
  return std::move(Connection_);
}

std::string HostPort(const std::string& AHost, int APort) {
  return AHost + ":" + std::to_string(APort);
}

bool TOriginConnector::IsLocalAddress(const std::string& AAddress) const {
  return Options_.IsLocalAddress ? Options_.IsLocalAddress(AAddress)
                                 : IsSystemLocalAddress(AAddress);
}

void TOriginConnector::CheckTarget(const TConnectionEntry& AEntry, const std::string& AHost,
                                   int APort, const std::string& AIP) const {
  const bool listening =
      std::find(ListeningPorts_.begin(), ListeningPorts_.end(), APort) != ListeningPorts_.end();
  if (!(listening || AEntry.RemoteClient) || !IsLocalAddress(AIP)) return;
  if (listening) {
    throw THTTPError(508, "Vantrel did not relay this request: " + HostPort(AHost, APort) +
                              " is this proxy itself, so the request would come back to it "
                              "without end.");
  }
  throw THTTPError(403,
                   "Vantrel does not let clients on other machines reach this machine's "
                   "own addresses (" +
                       HostPort(AHost, APort) + ").");
}

in_addr TOriginConnector::Address(TConnectionEntry& AEntry, const std::string& AHost, int APort,
                                  TExchange& VExchange) const {
  in_addr address{};
  VExchange.Times.DnsStart = std::chrono::steady_clock::now();
  try {
    address = ResolveBounded(AHost, Options_.Resolve, [&AEntry] { return AEntry.Stopping.load(); });
  } catch (const TProxyError& e) {
    if (AEntry.Stopping) throw;
    throw THTTPError(502, "Vantrel could not resolve " + AHost + ": " + e.what() +
                              ". Check the host name in the address.");
  }
  VExchange.Times.DnsEnd = std::chrono::steady_clock::now();
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  VExchange.OriginIP = text;
  VExchange.OriginPort = APort;
  CheckTarget(AEntry, AHost, APort, VExchange.OriginIP);
  return address;
}

std::unique_ptr<TOriginLink> TOriginConnector::Connect(TConnectionEntry& AEntry,
                                                       const std::string& AHost, int APort,
                                                       TExchange& VExchange,
                                                       bool AAllowReuse) const {
  if (AAllowReuse) {
    std::unique_ptr<TOriginLink> idle = TakeIdle(AEntry, "http", AHost, APort, VExchange);
    if (idle) return idle;
  }
  const in_addr address = Address(AEntry, AHost, APort, VExchange);
  VExchange.Times.ConnectStart = std::chrono::steady_clock::now();
  std::unique_ptr<TOriginLink> link = std::make_unique<TOriginLink>(
      AEntry, std::make_unique<TConnection>(TSocket::CreateTcp()), false);
  try {
    link->Connection().Socket().Connect(address, APort,
                                        [&AEntry] { return AEntry.Stopping.load(); });
  } catch (const TProxyError& e) {
    if (AEntry.Stopping) throw;
    throw THTTPError(
        502, "Vantrel could not connect to " + HostPort(AHost, APort) + ": " + e.what() + ".");
  }
  VExchange.Times.ConnectEnd = std::chrono::steady_clock::now();
  TConnection& origin = link->Connection();
  origin.Socket().SetSendTimeout(Options_.PeerSilence);
  origin.SetReadIdle(Options_.PeerSilence);
  return link;
}

std::unique_ptr<TOriginLink> TOriginConnector::TakeIdle(TConnectionEntry& AEntry,
                                                        const std::string& AScheme,
                                                        const std::string& AHost, int APort,
                                                        TExchange& VExchange) const {
  TOriginPool::TIdle idle = Pool_.Take(PoolKey(AScheme, AHost, APort));
  if (!idle.Connection) return nullptr;
  CheckTarget(AEntry, AHost, APort, idle.OriginIP);
  VExchange.OriginIP = idle.OriginIP;
  VExchange.OriginPort = APort;
  return std::make_unique<TOriginLink>(AEntry, std::move(idle.Connection), true);
}

void TOriginConnector::Recycle(std::unique_ptr<TOriginLink> ALink, const std::string& AHost,
                               int APort, const TExchange& AExchange,
                               const std::string& AScheme) const {
  TOriginPool::TIdle idle;
  idle.Key = PoolKey(AScheme, AHost, APort);
  idle.OriginIP = AExchange.OriginIP;
  idle.Connection = ALink->Release();
  Pool_.Put(std::move(idle));
}
