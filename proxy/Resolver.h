#pragma once
// Name lookup that stop can abandon, and the test which addresses belong to this machine.
#include <netinet/in.h>

#include <functional>
#include <string>

using TResolveFunction = std::function<std::string(const std::string& AHost)>;

// The system resolver (IPv4 only): the dotted address of AHost, or TProxyError with the
// resolver's reason.
std::string SystemResolve(const std::string& AHost);

// Whether a dotted IPv4 address is this machine's: 0.0.0.0, loopback (127.0.0.0/8) or an address
// of one of its interfaces.
bool IsSystemLocalAddress(const std::string& AAddress);

// The address of AHost: a dotted address is taken as it is; anything else is looked up with
// AResolve (the system resolver when empty) on a lookup thread of its own, while this thread
// waits in short slices and asks AStopping between them. When AStopping answers true the lookup
// is abandoned (its thread ends on its own later) and TProxyError is thrown. A failed lookup
// throws TProxyError with its reason.
in_addr ResolveBounded(const std::string& AHost, const TResolveFunction& AResolve,
                       const std::function<bool()>& AStopping);
