#pragma once
// Name lookup that stop can abandon, and the test which addresses belong to this machine.
#include <functional>
#include <string>
#include <vector>

// A lookup: the numeric addresses (dotted IPv4 or IPv6 text) of a host name, in the order to try
// them, or TProxyError with the reason.
using TResolveFunction = std::function<std::vector<std::string>(const std::string& AHost)>;

// The system resolver, both families: AHost's addresses in the resolver's order, each once, or
// TProxyError with the resolver's reason.
std::vector<std::string> SystemResolve(const std::string& AHost);

// Whether a numeric address is this machine's: the unspecified address, loopback (127.0.0.0/8,
// ::1), an IPv4-mapped one of those, or an address of one of its interfaces.
bool IsSystemLocalAddress(const std::string& AAddress);

// The addresses of AHost: a numeric address is taken as it is; anything else is looked up with
// AResolve (the system resolver when empty) on a lookup thread of its own, while this thread
// waits in short slices and asks AStopping between them. When AStopping answers true the lookup
// is abandoned (its thread ends on its own later) and TProxyError is thrown. A failed lookup, or
// one that gives no numeric address, throws TProxyError with its reason. Never empty.
std::vector<std::string> ResolveBounded(const std::string& AHost, const TResolveFunction& AResolve,
                                        const std::function<bool()>& AStopping);
