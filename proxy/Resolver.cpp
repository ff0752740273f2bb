/*
 * Resolves host names and tells whether an address is this machine's. ResolveBounded returns a
 * numeric host unchanged and otherwise runs the lookup on a detached thread. The two threads share
 * a TLookup through a shared_ptr, so whichever finishes last frees it, and the caller waits in
 * kLookupSlice steps so that a stop can abandon the wait. SystemResolve wraps getaddrinfo and
 * drops repeated addresses.
 */
#include "proxy/Resolver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "proxy/NetAddress.h"
#include "proxy/ProxyError.h"

namespace {

// How often a waiting connection thread checks whether the proxy is stopping.
constexpr auto kLookupSlice = std::chrono::milliseconds(50);

// What the lookup thread and the waiting thread share; whichever leaves last frees it.
struct TLookup {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;  // guarded by Lock, like the two results
  std::vector<std::string> Addresses;
  std::string Error;
};

}  // namespace

std::vector<std::string> SystemResolve(const std::string& AHost) {
  // getaddrinfo reads a C string, so an embedded NUL would cut the name short; such a name is
  // refused.
  if (AHost.find('\0') != std::string::npos) throw TProxyError("the host name holds a NUL byte");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(AHost.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) throw TProxyError(::gai_strerror(rc));
  std::vector<std::string> addresses;
  for (const addrinfo* item = found; item != nullptr; item = item->ai_next) {
    const std::string text = AddressText(item->ai_addr);
    // An address the resolver lists more than once is kept only at its first place, so the order
    // stays the resolver's; entries with no text form are skipped.
    if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.push_back(text);
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) throw TProxyError("the name lookup gave no address");
  return addresses;
}

bool IsSystemLocalAddress(const std::string& AAddress) {
  TNetAddress parsed;
  if (!ParseNumericAddress(CanonicalAddressText(AAddress), 0, parsed)) return false;
  // Loopback and the unspecified address count as local without reading the interface list.
  if (IsLoopbackAddress(parsed.Raw())) return true;
  if (parsed.Family() == AF_INET) {
    const in_addr& address = reinterpret_cast<const sockaddr_in*>(parsed.Raw())->sin_addr;
    if (address.s_addr == INADDR_ANY) return true;
  } else {
    const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(parsed.Raw())->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&address)) return true;
  }
  ifaddrs* list = nullptr;
  // When the interface list cannot be read, the answer is false rather than an error.
  if (::getifaddrs(&list) != 0) return false;
  const std::string text = AddressText(parsed.Raw());
  bool found = false;
  for (const ifaddrs* item = list; item != nullptr && !found; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != parsed.Family()) continue;
    found = AddressText(item->ifa_addr) == text;
  }
  ::freeifaddrs(list);
  return found;
}

std::vector<std::string> ResolveBounded(const std::string& AHost, const TResolveFunction& AResolve,
                                        const std::function<bool()>& AStopping) {
  if (AHost.empty()) throw TProxyError("the request names no host");
  TNetAddress numeric;
  if (ParseNumericAddress(AHost, 0, numeric)) return {AHost};

  auto lookup = std::make_shared<TLookup>();
  // The thread holds its own copies of AHost, the resolver and the shared TLookup, since it can
  // outlive this call after a stop.
  std::thread([lookup, AHost, resolve = AResolve ? AResolve : TResolveFunction(&SystemResolve)] {
    std::vector<std::string> addresses;
    std::string error;
    try {
      addresses = resolve(AHost);
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::lock_guard<std::mutex> hold(lookup->Lock);
    lookup->Addresses = std::move(addresses);
    lookup->Error = std::move(error);
    lookup->Finished = true;
    lookup->Done.notify_all();
  }).detach();

  std::unique_lock<std::mutex> hold(lookup->Lock);
  // The predicate form returns false only when a slice expires with Finished still unset;
  // AStopping is asked then.
  while (!lookup->Done.wait_for(hold, kLookupSlice, [&] { return lookup->Finished; })) {
    if (AStopping && AStopping()) throw TProxyError("the proxy stopped during the name lookup");
  }
  if (!lookup->Error.empty()) throw TProxyError(lookup->Error);
  std::vector<std::string> addresses;
  // A supplied resolver may return non-numeric text; such entries are dropped.
  for (const std::string& address : lookup->Addresses) {
    if (ParseNumericAddress(address, 0, numeric)) addresses.push_back(address);
  }
  if (addresses.empty()) throw TProxyError("the name lookup gave no address");
  return addresses;
}
