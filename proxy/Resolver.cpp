#include "proxy/Resolver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "proxy/ProxyError.h"

namespace {

// How often a waiting connection thread checks whether the proxy is stopping.
constexpr auto kLookupSlice = std::chrono::milliseconds(50);

// What the lookup thread and the waiting thread share; whichever leaves last frees it.
struct TLookup {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;  // guarded by Lock, like the two results
  std::string Address;
  std::string Error;
};

}  // namespace

std::string SystemResolve(const std::string& AHost) {
  if (AHost.find('\0') != std::string::npos) throw TProxyError("the host name holds a NUL byte");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(AHost.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) throw TProxyError(::gai_strerror(rc));
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
  ::freeaddrinfo(found);
  return text;
}

bool IsSystemLocalAddress(const std::string& AAddress) {
  in_addr address{};
  if (::inet_pton(AF_INET, AAddress.c_str(), &address) != 1) return false;
  const uint32_t host = ntohl(address.s_addr);
  if (host == 0 || (host >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* item = list; item != nullptr && !found; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
    found = reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr == address.s_addr;
  }
  ::freeifaddrs(list);
  return found;
}

in_addr ResolveBounded(const std::string& AHost, const TResolveFunction& AResolve,
                       const std::function<bool()>& AStopping) {
  in_addr result{};
  if (AHost.empty()) throw TProxyError("the request names no host");
  if (::inet_pton(AF_INET, AHost.c_str(), &result) == 1) return result;

  auto lookup = std::make_shared<TLookup>();
  std::thread([lookup, AHost, resolve = AResolve ? AResolve : TResolveFunction(&SystemResolve)] {
    std::string address, error;
    try {
      address = resolve(AHost);
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::lock_guard<std::mutex> hold(lookup->Lock);
    lookup->Address = std::move(address);
    lookup->Error = std::move(error);
    lookup->Finished = true;
    lookup->Done.notify_all();
  }).detach();

  std::unique_lock<std::mutex> hold(lookup->Lock);
  while (!lookup->Done.wait_for(hold, kLookupSlice, [&] { return lookup->Finished; })) {
    if (AStopping && AStopping()) throw TProxyError("the proxy stopped during the name lookup");
  }
  if (!lookup->Error.empty()) throw TProxyError(lookup->Error);
  if (::inet_pton(AF_INET, lookup->Address.c_str(), &result) != 1) {
    throw TProxyError("the name lookup gave no IPv4 address");
  }
  return result;
}
