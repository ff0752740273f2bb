/*
 * Cuts a proxy request target into scheme, credentials, host, port, path, document, params and
 * bookmark, and rebuilds from those parts the document URL, the origin request target and the
 * ports. SplitUrl works left to right on a copy and erases each part from the front as it takes
 * it. The rebuilding functions only join parts back together, checking for a scheme and a host
 * where a full URL is needed.
 */
#include "proxy/UrlParts.h"

#include "proxy/IntegerReading.h"
#include "proxy/NetAddress.h"
#include "proxy/ProxyError.h"

namespace {

constexpr auto npos = std::string::npos;

// Text after the first ASeparator (empty when none); AText keeps what came before it.
std::string CutAtFirst(std::string& AText, char ASeparator) {
  const std::size_t at = AText.find(ASeparator);
  if (at == npos) return std::string();
  std::string after = AText.substr(at + 1);
  AText.erase(at);
  return after;
}

}  // namespace

TUrlParts SplitUrl(std::string_view ATarget) {
  TUrlParts parts;
  std::string rest(ATarget);
  for (char& c : rest) {
    // Backslashes become slashes before any search, so a backslash separates host and path
    // segments just as a slash does.
    if (c == '\\') c = '/';
  }
  const std::size_t scheme = rest.find("://");
  if (scheme == npos) return parts;
  parts.Protocol = rest.substr(0, scheme);
  rest.erase(0, scheme + 3);

  std::string authority;
  const std::size_t slash = rest.find('/');
  // With no slash after the authority, the whole rest is the authority and the path ends up as "/"
  // alone.
  if (slash == npos) {
    authority = std::move(rest);
    rest.clear();
  } else {
    authority = rest.substr(0, slash);
    rest.erase(0, slash + 1);
  }

  const std::size_t at = authority.find('@');
  if (at != npos) {
    parts.Username = authority.substr(0, at);
    authority.erase(0, at + 1);
    parts.Password = CutAtFirst(parts.Username, ':');
    // Credentials with no user name, as in ":pw@host", are dropped entirely.
    if (parts.Username.empty()) parts.Password.clear();
  }

  const std::size_t open = authority.find('[');
  // Only a '[' with a ']' somewhere after it counts as a bracketed host; a lone '[' falls through
  // to the plain split.
  const std::size_t close = open == npos ? npos : authority.find(']', open + 1);
  if (close != npos) {
    parts.Host = authority.substr(open + 1, close - open - 1);
    const std::size_t colon = authority.find(':', close + 1);
    // The port is whatever follows the first colon after ']'.
    if (colon != npos) parts.Port = authority.substr(colon + 1);
  } else {
    parts.Port = CutAtFirst(authority, ':');
    parts.Host = std::move(authority);
  }

  std::size_t query = rest.find('?');
  // Without a '?', the first '=' starts the params: "a/b=c" gives path "/a/", document "b" and
  // params "=c".
  if (query == npos) query = rest.find('=');
  const std::size_t lastSlash = rest.rfind('/', query);  // npos query searches the whole rest
  const std::size_t documentStart = lastSlash == npos ? 0 : lastSlash + 1;
  parts.Path = "/" + rest.substr(0, documentStart);
  if (query == npos) {
    parts.Document = rest.substr(documentStart);
  } else {
    parts.Document = rest.substr(documentStart, query - documentStart);
    parts.Params = rest.substr(query);
  }

  const std::size_t hash = parts.Document.find('#');
  if (hash != npos) {
    parts.Bookmark = parts.Document.substr(hash + 1);
    parts.Document.erase(hash);
  }
  // A '#' in the document is used first; the params are searched for one only when the document
  // gave an empty bookmark.
  if (parts.Bookmark.empty()) {
    const std::size_t paramsHash = parts.Params.find('#');
    if (paramsHash != npos) {
      parts.Bookmark = parts.Params.substr(paramsHash + 1);
      parts.Params.erase(paramsHash);
    }
  }
  return parts;
}

std::string DocumentUrl(const TUrlParts& AParts) {
  // The scheme is checked before anything is built; the host is checked only after the credentials
  // are added.
  if (AParts.Protocol.empty()) throw TProxyError("the address has no scheme");
  std::string url = AParts.Protocol + "://";
  if (!AParts.Username.empty()) {
    url += AParts.Username;
    if (!AParts.Password.empty()) url += ":" + AParts.Password;
    url += "@";
  }
  if (AParts.Host.empty()) throw TProxyError("the address names no host");
  url += BracketedHost(AParts.Host);
  // The text "80" is dropped whatever the scheme; any other port text, even "080", is kept.
  if (!AParts.Port.empty() && AParts.Port != "80") url += ":" + AParts.Port;
  url += AParts.Path + AParts.Document + AParts.Params;
  if (!AParts.Bookmark.empty()) url += "#" + AParts.Bookmark;
  return url;
}

std::string RequestTarget(const TUrlParts& AParts) {
  return AParts.Path + AParts.Document + AParts.Params;
}

int OriginPort(const TUrlParts& AParts) {
  return ParseIntOrDefault(AParts.Port, 80);
}

TTunnelTarget SplitTunnelTarget(std::string_view ATarget) {
  TTunnelTarget target;
  // Only a target that starts with '[' and holds a ']' is read as bracketed. "[::1]:8443" gives
  // "::1" and 8443, and "[::1]" keeps 443. Anything after ']' other than a colon is ignored.
  if (!ATarget.empty() && ATarget.front() == '[') {
    const std::size_t close = ATarget.find(']');
    if (close != std::string_view::npos) {
      target.Host = std::string(ATarget.substr(1, close - 1));
      if (close + 1 < ATarget.size() && ATarget[close + 1] == ':')
        target.Port = ParseIntOrDefault(ATarget.substr(close + 2), 443);
      return target;
    }
  }
  const std::size_t colon = ATarget.find(':');
  // With no colon, substr takes the whole text as the host and the port stays 443.
  target.Host = std::string(ATarget.substr(0, colon));
  if (colon != std::string_view::npos)
    target.Port = ParseIntOrDefault(ATarget.substr(colon + 1), 443);
  return target;
}
