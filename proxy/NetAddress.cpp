/*
 * Converts between numeric address text and socket addresses. Parsing tries IPv4 first, then IPv6.
 * Printing writes an IPv4-mapped IPv6 address as plain dotted IPv4, and CanonicalAddressText
 * chains the two so that equivalent texts read alike. The loopback test counts a mapped 127.x.x.x
 * as loopback too.
 */
#include "proxy/NetAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

bool ParseNumericAddress(const std::string& AText, int APort, TNetAddress& VAddress) {
  VAddress = TNetAddress();
  const auto port = htons(static_cast<uint16_t>(APort));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&VAddress.Storage);
  if (::inet_pton(AF_INET, AText.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = port;
    VAddress.Size = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&VAddress.Storage);
  if (::inet_pton(AF_INET6, AText.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = port;
    VAddress.Size = sizeof(sockaddr_in6);
    return true;
  }
  // Cleared again so that a false return always leaves zeroed storage and Size 0.
  VAddress = TNetAddress();
  return false;
}

bool IsLoopbackAddress(const sockaddr* AAddress) {
  if (AAddress->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(AAddress);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (AAddress->sa_family != AF_INET6) return false;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(AAddress)->sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // In a mapped address (::ffff:a.b.c.d), byte 12 holds the first IPv4 octet.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string AddressText(const sockaddr* AAddress) {
  char text[INET6_ADDRSTRLEN] = {};
  if (AAddress->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(AAddress)->sin_addr, text,
                sizeof text);
  } else if (AAddress->sa_family == AF_INET6) {
    const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(AAddress)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
      in_addr v4{};
      std::memcpy(&v4, &address.s6_addr[12], sizeof v4);
      ::inet_ntop(AF_INET, &v4, text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &address, text, sizeof text);
    }
  }
  // The buffer starts zeroed, so any other family yields an empty string.
  return text;
}

std::string CanonicalAddressText(const std::string& AText) {
  TNetAddress address;
  // Only the address part is printed back, so the port passed here does not matter.
  return ParseNumericAddress(AText, 0, address) ? AddressText(address.Raw()) : AText;
}

std::string BracketedHost(const std::string& AHost) {
  // A colon appears only in IPv6 literals, never in host names or IPv4 text: "::1" becomes
  // "[::1]".
  return AHost.find(':') == std::string::npos ? AHost : "[" + AHost + "]";
}
