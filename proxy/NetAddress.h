#pragma once
// Socket addresses of either family and how they are written: numeric texts in (without brackets)
// and out (an IPv4-mapped IPv6 address, as a dual-stack listener reports IPv4 clients, written as
// the plain dotted IPv4 address). Pure functions apart from the system's conversions.
#include <sys/socket.h>

#include <string>

struct TNetAddress {
  sockaddr_storage Storage{};
  socklen_t Size = 0;
  int Family() const { return Storage.ss_family; }
  const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&Storage); }
};

// AText as a dotted IPv4 or a textual IPv6 address (no brackets) with APort in VAddress; false
// when AText is neither (a host name, say).
bool ParseNumericAddress(const std::string& AText, int APort, TNetAddress& VAddress);
// The address part of AAddress as text: dotted IPv4, mapped IPv4 as dotted IPv4, else IPv6 text.
// Empty for any other family.
std::string AddressText(const sockaddr* AAddress);
// Whether AAddress is a loopback address: 127.0.0.0/8, ::1, or an IPv4-mapped 127.0.0.0/8.
bool IsLoopbackAddress(const sockaddr* AAddress);
// AText's address again after ParseNumericAddress (so "::ffff:127.0.0.1" reads "127.0.0.1");
// AText unchanged when it is not numeric.
std::string CanonicalAddressText(const std::string& AText);
// AHost as written before a port in a URL or a Host header: an IPv6 literal in brackets.
std::string BracketedHost(const std::string& AHost);
