#include "proxy/OriginConnector.h"

#include <algorithm>

#include "proxy/NetAddress.h"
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
  // Taken under the entry's lock so a stop never sees the descriptor once it belongs to the pool.
  // After the move Connection_ is null, so the destructor closes nothing.
  std::lock_guard<std::mutex> hold(Entry_.Lock);
  Entry_.OriginFd = -1;
  return std::move(Connection_);
}

std::string HostPort(const std::string& AHost, int APort) {
  return BracketedHost(AHost) + ":" + std::to_string(APort);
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
  // A listening port takes precedence over the remote-client case: a local address together with a
  // listening port means the request would loop back to the proxy.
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

std::vector<std::string> TOriginConnector::Addresses(TConnectionEntry& AEntry,
                                                     const std::string& AHost,
                                                     TExchange& VExchange) const {
  TResolveFunction resolve = Options_.ResolveAll;
  // A single-address resolver is wrapped to return a one-element list; with neither resolver set,
  // an empty function is passed on.
  if (!resolve && Options_.Resolve) {
    resolve = [one = Options_.Resolve](const std::string& AName) {
      return std::vector<std::string>{one(AName)};
    };
  }
  std::vector<std::string> addresses;
  VExchange.Times.DnsStart = std::chrono::steady_clock::now();
  try {
    addresses = ResolveBounded(AHost, resolve, [&AEntry] { return AEntry.Stopping.load(); });
  } catch (const TProxyError& e) {
    // While stopping, the original error is rethrown unchanged instead of becoming a 502 for the
    // browser.
    if (AEntry.Stopping) throw;
    throw THTTPError(502, "Vantrel could not resolve " + AHost + ": " + e.what() +
                              ". Check the host name in the address.");
  }
  // Not stamped when the lookup throws.
  VExchange.Times.DnsEnd = std::chrono::steady_clock::now();
  return addresses;
}

std::unique_ptr<TOriginLink> TOriginConnector::Connect(TConnectionEntry& AEntry,
                                                       const std::string& AHost, int APort,
                                                       TExchange& VExchange, bool AAllowReuse,
                                                       bool AProbe) const {
  if (AAllowReuse) {
    // A pooled connection skips the lookup and the connect, so their timing fields stay unset.
    std::unique_ptr<TOriginLink> idle = TakeIdle(AEntry, "http", AHost, APort, VExchange, AProbe);
    if (idle) return idle;
  }
  const std::vector<std::string> addresses = Addresses(AEntry, AHost, VExchange);
  VExchange.OriginPort = APort;
  VExchange.Times.ConnectStart = std::chrono::steady_clock::now();
  std::string failure;
  for (const std::string& text : addresses) {
    TNetAddress address;
    // The port is the same for every address, so an invalid port ends the loop at once instead of
    // failing each address in turn. A non-numeric resolver result also ends the loop.
    if (APort <= 0 || APort > 65535 || !ParseNumericAddress(text, APort, address)) {
      failure = "port " + std::to_string(APort) + " is not a valid TCP port";
      break;
    }
    VExchange.OriginIP = AddressText(address.Raw());
    // Every address is checked before it is tried: a name may lead to this machine by any of them.
    CheckTarget(AEntry, AHost, APort, VExchange.OriginIP);
    TSocket socket;
    try {
      socket = TSocket::CreateTcp(address.Family());  // fails where the family is not supported
    } catch (const TProxyError& e) {
      failure = e.what();
      // A family the system lacks moves on to the next address, keeping its reason in case none of
      // the addresses succeeds.
      continue;
    }
    // The link is made before connecting, so the connecting socket is already registered on the
    // entry and closed when the link is dropped on failure.
    std::unique_ptr<TOriginLink> link = std::make_unique<TOriginLink>(
        AEntry, std::make_unique<TConnection>(std::move(socket)), false);
    try {
      // An address that does not answer must not keep the next one from being tried.
      const bool more = &text != &addresses.back();
      link->Connection().Socket().Connect(
          address, [&AEntry] { return AEntry.Stopping.load(); },
          more ? Options_.NextAddressAfter : std::chrono::milliseconds(0));
    } catch (const TProxyError& e) {
      if (AEntry.Stopping) throw;
      failure = e.what();
      continue;  // the next address, if any
    }
    VExchange.Times.ConnectEnd = std::chrono::steady_clock::now();
    TConnection& origin = link->Connection();
    // These limits are set only here, on new connections; a pooled connection keeps the limits it
    // was given when it was created.
    origin.Socket().SetSendTimeout(Options_.PeerSilence);
    origin.SetReadIdle(Options_.PeerSilence);
    return link;
  }
  // Reached when no address succeeded; failure holds the reason from the last address tried.
  throw THTTPError(502,
                   "Vantrel could not connect to " + HostPort(AHost, APort) + ": " + failure + ".");
}

std::unique_ptr<TOriginLink> TOriginConnector::TakeIdle(TConnectionEntry& AEntry,
                                                        const std::string& AScheme,
                                                        const std::string& AHost, int APort,
                                                        TExchange& VExchange, bool AProbe) const {
  TOriginPool::TIdle idle = Pool_.Take(PoolKey(AScheme, AHost, APort), AProbe);
  if (!idle.Connection) return nullptr;
  // Checked again on reuse, because this request's client may be remote even if the client that
  // pooled the connection was not.
  CheckTarget(AEntry, AHost, APort, idle.OriginIP);
  VExchange.OriginIP = idle.OriginIP;
  VExchange.OriginPort = APort;
  return std::make_unique<TOriginLink>(AEntry, std::move(idle.Connection), true);
}

void TOriginConnector::Recycle(std::unique_ptr<TOriginLink> ALink, const std::string& AHost,
                               int APort, const std::string& AOriginIP,
                               const std::string& AScheme) const {
  TOriginPool::TIdle idle;
  idle.Key = PoolKey(AScheme, AHost, APort);
  idle.OriginIP = AOriginIP;
  // Release leaves the link empty, so destroying ALink afterwards does not close the pooled
  // connection.
  idle.Connection = ALink->Release();
  Pool_.Put(std::move(idle));
}
