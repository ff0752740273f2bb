#pragma once
// Splitting a proxy request target into URL parts, and the texts built from them: the document
// URL under which a document is reported, the request target sent to the origin, the ports.
// Pure functions on byte strings.
#include <string>
#include <string_view>

// Host is without brackets: "::1" for "http://[::1]:8080/".
struct TUrlParts {
  std::string Protocol, Username, Password, Host, Port, Path, Document, Params, Bookmark;
};

// Splits ATarget (backslashes read as slashes). Without "://" every part stays empty.
TUrlParts SplitUrl(std::string_view ATarget);
// protocol://[user[:password]@]host[:port]path (an IPv6 host in brackets) document
// params[#bookmark]; the port is left out when it is empty or exactly "80". Throws TProxyError when
// the scheme or the host is empty.
std::string DocumentUrl(const TUrlParts& AParts);
// Path, document and params: what the origin is asked for. The bookmark is never sent.
std::string RequestTarget(const TUrlParts& AParts);
// The port text as a number; 80 when it is empty or not a number.
int OriginPort(const TUrlParts& AParts);

// A CONNECT target: host up to the first colon, port after it; 443 when absent or not a number.
// A bracketed host ("[::1]:443") is the text inside the brackets, the port after them.
struct TTunnelTarget {
  std::string Host;
  int Port = 443;
};
TTunnelTarget SplitTunnelTarget(std::string_view ATarget);
