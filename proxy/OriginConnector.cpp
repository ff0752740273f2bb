#include "proxy/OriginConnector.h"

#include <arpa/inet.h>

#include <algorithm>

#include "proxy/ProxyError.h"
#include "proxy/Resolver.h"

TOriginLink::TOriginLink(TConnectionEntry& AEntry, in_addr AAddress, int APort)
    : Entry_(AEntry), Connection_(TSocket()) {
  TSocket socket = TSocket::CreateTcp();
  Entry_.AttachOrigin(socket.Fd());
  Connection_.SwapTransport(std::make_unique<TPlainTransport>(std::move(socket)));
  try {
    Connection_.Socket().Connect(AAddress, APort, [this] { return Entry_.Stopping.load(); });
  } catch (...) {
    Entry_.CloseOrigin(Connection_);  // the destructor does not run for a failed constructor
    throw;
  }
}

std::string HostPort(const std::string& AHost, int APort) {
  return AHost + ":" + std::to_string(APort);
}

bool TOriginConnector::IsLocalAddress(const std::string& AAddress) const {
  return Options_.IsLocalAddress ? Options_.IsLocalAddress(AAddress)
                                 : IsSystemLocalAddress(AAddress);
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
  const bool listening =
      std::find(ListeningPorts_.begin(), ListeningPorts_.end(), APort) != ListeningPorts_.end();
  if ((listening || AEntry.RemoteClient) && IsLocalAddress(text)) {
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
  return address;
}

std::unique_ptr<TOriginLink> TOriginConnector::Connect(TConnectionEntry& AEntry,
                                                       const std::string& AHost, int APort,
                                                       TExchange& VExchange) const {
  const in_addr address = Address(AEntry, AHost, APort, VExchange);
  std::unique_ptr<TOriginLink> link;
  VExchange.Times.ConnectStart = std::chrono::steady_clock::now();
  try {
    link = std::make_unique<TOriginLink>(AEntry, address, APort);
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
