/*
 * Turns HTTP/1.x header lists into the decisions a relay needs: whether each line is well formed,
 * how a body's end is found, whether a connection stays open, and which lines to drop before
 * forwarding. Local helpers compare names in ASCII without case and walk every comma-separated
 * element of every line with a given name. Content-Length, Transfer-Encoding, Connection and token
 * checks all go through that walk. Request framing throws 400 and response framing 502 for a bad
 * length.
 */
#include "proxy/Framing.h"

#include <vector>

#include "proxy/ProxyError.h"

namespace {

// Folds only A-Z; every other byte, non-ASCII included, compares as it is.
char Lower(char AChar) {
  return AChar >= 'A' && AChar <= 'Z' ? static_cast<char>(AChar - 'A' + 'a') : AChar;
}

bool EqualNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    if (Lower(A[i]) != Lower(B[i])) return false;
  }
  return true;
}

bool IsTokenChar(char AChar) {
  if ((AChar >= 'A' && AChar <= 'Z') || (AChar >= 'a' && AChar <= 'z')) return true;
  if (AChar >= '0' && AChar <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(AChar) != std::string_view::npos;
}

// Strips only spaces and tabs at both ends; any other byte, CR included, stays.
std::string_view Trim(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t')) AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t')) AText.remove_suffix(1);
  return AText;
}

// Empty when there is no colon, so such a line matches no non-empty name.
std::string_view NameOf(std::string_view ALine) {
  const std::size_t colon = ALine.find(':');
  return colon == std::string_view::npos ? std::string_view() : ALine.substr(0, colon);
}

std::string_view ValueOf(std::string_view ALine) {
  const std::size_t colon = ALine.find(':');
  return colon == std::string_view::npos ? std::string_view() : Trim(ALine.substr(colon + 1));
}

// Calls AEach for every comma-separated element of every line named AName.
template <typename F>
void ForEachElement(const THeaderList& AHeaders, std::string_view AName, F AEach) {
  for (const std::string& line : AHeaders.Lines()) {
    if (!EqualNoCase(NameOf(line), AName)) continue;
    std::string_view rest = ValueOf(line);
    // Empty elements are passed on too: "a, ,b" yields "a", "" and "b"; each caller skips or
    // rejects the empty one.
    for (;;) {
      const std::size_t comma = rest.find(',');
      AEach(Trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

// Exactly "HTTP/1." plus one digit: "HTTP/1.1" gives 1, while "HTTP/1.10" and "HTTP/2.0" give -1.
int MinorOf(std::string_view AVersion) {
  if (AVersion.size() != 8 || AVersion.substr(0, 7) != "HTTP/1.") return -1;
  const char minor = AVersion[7];
  return minor >= '0' && minor <= '9' ? minor - '0' : -1;
}

// Transfer codings in order; AChunkedLast tells whether chunked is the last one.
bool HasTransferCoding(const THeaderList& AHeaders, bool& AChunkedLast) {
  // Each non-empty element overwrites AChunkedLast, so "gzip, chunked" ends true and "chunked,
  // gzip" ends false.
  bool any = false;
  AChunkedLast = false;
  ForEachElement(AHeaders, "Transfer-Encoding", [&](std::string_view AElement) {
    if (AElement.empty()) return;
    any = true;
    AChunkedLast = EqualNoCase(AElement, "chunked");
  });
  return any;
}

}  // namespace

// The first check that matches names the fault, in this order: empty line, leading whitespace, any
// control byte (tab allowed, CR named apart), then the colon and the name's characters.
std::string HeaderLineFault(std::string_view ALine) {
  if (ALine.empty()) return "an empty header line";
  if (ALine[0] == ' ' || ALine[0] == '\t') return "a folded header line";
  for (const char c : ALine) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      return c == '\r' ? "a bare CR in a header line" : "a control byte in a header line";
    }
  }
  const std::size_t colon = ALine.find(':');
  if (colon == std::string_view::npos) return "a header line without a colon";
  if (colon == 0) return "a header line without a name";
  // Only the name before the first colon is checked; the value may hold any byte that is not a
  // control byte, bytes above 0x7f included.
  for (std::size_t i = 0; i < colon; ++i) {
    if (ALine[i] == ' ' || ALine[i] == '\t') return "whitespace before a header's colon";
    if (!IsTokenChar(ALine[i])) return "a header name with a character that is not allowed";
  }
  return std::string();
}

std::string HeaderBlockFault(const THeaderList& AHeaders, std::size_t AFirst) {
  for (std::size_t i = AFirst; i < AHeaders.Count(); ++i) {
    std::string fault = HeaderLineFault(AHeaders[i]);
    if (!fault.empty()) return fault;
  }
  return std::string();
}

// Every element of every line counts: "5, 5" or two lines of 5 give 5, while "5, 6", "+5" or an
// empty element fail.
bool ReadContentLength(const THeaderList& AHeaders, int64_t& ALength, std::string& AFault) {
  ALength = -1;
  bool good = true;
  ForEachElement(AHeaders, "Content-Length", [&](std::string_view AElement) {
    if (!good) return;
    // At most 18 digits: every such number fits a signed 64-bit integer.
    if (AElement.empty() || AElement.size() > 18) {
      good = false;
      return;
    }
    int64_t value = 0;
    for (const char c : AElement) {
      if (c < '0' || c > '9') {
        good = false;
        return;
      }
      value = value * 10 + (c - '0');
    }
    if (ALength >= 0 && ALength != value) good = false;
    ALength = value;
  });
  if (!good) AFault = "a Content-Length that is not one decimal number";
  return good;
}

// The length is checked before any coding, so a malformed Content-Length is reported even beside
// chunked. A length of 0 and no length both leave kNone.
TBodyFraming RequestFraming(const THeaderList& AHeaders) {
  TBodyFraming framing;
  int64_t length = -1;
  std::string fault;
  if (!ReadContentLength(AHeaders, length, fault)) {
    throw THTTPError(400, "Vantrel cannot relay this request: it has " + fault + ".");
  }
  bool chunkedLast = false;
  if (HasTransferCoding(AHeaders, chunkedLast)) {
    // This rejects "gzip" and "chunked, gzip", and also chunked beside any Content-Length, even
    // "Content-Length: 0".
    if (!chunkedLast || length >= 0) {
      throw THTTPError(400,
                       "Vantrel cannot relay this request: its body is framed by a transfer "
                       "coding other than chunked alone, or by both a coding and a length.");
    }
    framing.Kind = TBodyFraming::kChunked;
  } else if (length > 0) {
    framing.Kind = TBodyFraming::kLength;
    framing.Length = static_cast<uint64_t>(length);
  }
  return framing;
}

// A transfer coding wins over Content-Length here, and the length is not checked at all then:
// "gzip" with "Content-Length: 10" gives kClose. With no coding, a missing length reads until
// close, and "Content-Length: 0" gives kLength 0.
TBodyFraming ResponseFraming(const THeaderList& AHeaders, std::string_view AMethod, int AStatus) {
  TBodyFraming framing;
  if (AMethod == "HEAD" || (AStatus >= 100 && AStatus < 200) || AStatus == 204 || AStatus == 304) {
    return framing;
  }
  bool chunkedLast = false;
  if (HasTransferCoding(AHeaders, chunkedLast)) {
    framing.Kind = chunkedLast ? TBodyFraming::kChunked : TBodyFraming::kClose;
    return framing;
  }
  int64_t length = -1;
  std::string fault;
  if (!ReadContentLength(AHeaders, length, fault)) {
    throw THTTPError(502, "Vantrel refused the response: it has " + fault + ".");
  }
  if (length < 0) {
    framing.Kind = TBodyFraming::kClose;
  } else {
    framing.Kind = TBodyFraming::kLength;
    framing.Length = static_cast<uint64_t>(length);
  }
  return framing;
}

// The version is the last eight characters: "GET / HTTP/1.1" gives 1.
int RequestLineMinor(std::string_view ALine) {
  return ALine.size() < 8 ? -1 : MinorOf(ALine.substr(ALine.size() - 8));
}

// substr shortens the result for a line under eight characters, which then fails MinorOf's size
// check and gives -1.
int StatusLineMinor(std::string_view ALine) {
  return MinorOf(ALine.substr(0, 8));
}

bool HasToken(const THeaderList& AHeaders, std::string_view AName, std::string_view AToken) {
  bool found = false;
  ForEachElement(AHeaders, AName, [&](std::string_view AElement) {
    found = found || EqualNoCase(AElement, AToken);
  });
  return found;
}

bool WantsKeepAlive(const THeaderList& AHeaders, int AMinor, bool AProxyConnection) {
  const auto has = [&](std::string_view AToken) {
    return HasToken(AHeaders, "Connection", AToken) ||
           (AProxyConnection && HasToken(AHeaders, "Proxy-Connection", AToken));
  };
  if (has("close")) return false;
  return AMinor >= 1 || has("keep-alive");
}

bool AsksUpgrade(const THeaderList& AHeaders) {
  return HasToken(AHeaders, "Connection", "upgrade") && !AHeaders.Values("Upgrade").empty();
}

// Gathers the names Connection lists, then tests each line from ASkip on against the fixed names
// and those names. When upgrading, Upgrade lines stay and one "Connection: upgrade" is appended at
// the end; the reserve leaves room for it.
THeaderList WithoutHopByHop(const THeaderList& AHeaders, bool AUpgrading, std::size_t ASkip) {
  std::vector<std::string> named;
  ForEachElement(AHeaders, "Connection", [&](std::string_view AElement) {
    if (!AElement.empty()) named.emplace_back(AElement);
  });
  static const char* const kAlways[] = {
      "Connection", "Proxy-Connection", "Keep-Alive",          "TE",
      "Trailer",    "Upgrade",          "Proxy-Authorization", "Proxy-Authenticate"};
  THeaderList result;
  result.Reserve(AHeaders.Count() + 1);
  for (std::size_t i = 0; i < AHeaders.Count(); ++i) {
    const std::string& line = AHeaders[i];
    if (i < ASkip) {
      result.Add(line);
      continue;
    }
    const std::string_view name = NameOf(line);
    if (AUpgrading && (EqualNoCase(name, "Upgrade"))) {
      result.Add(line);
      continue;
    }
    bool drop = false;
    for (const char* always : kAlways) drop = drop || EqualNoCase(name, always);
    // Example: "Connection: close, X-Trace, Content-Length" drops the X-Trace lines and any line
    // named close, but keeps Content-Length.
    for (const std::string& listed : named) {
      // A listed name that is a framing or end-to-end header the proxy needs stays.
      if (EqualNoCase(listed, "upgrade") || EqualNoCase(listed, "close") ||
          EqualNoCase(listed, "keep-alive")) {
        drop = drop || EqualNoCase(name, listed);
        continue;
      }
      if (EqualNoCase(listed, "Content-Length") || EqualNoCase(listed, "Transfer-Encoding") ||
          EqualNoCase(listed, "Host")) {
        continue;
      }
      drop = drop || EqualNoCase(name, listed);
    }
    if (!drop) result.Add(line);
  }
  if (AUpgrading) result.Add("Connection: upgrade");
  return result;
}

THeaderList Without(const THeaderList& AHeaders, std::string_view AName) {
  THeaderList result;
  result.Reserve(AHeaders.Count());
  for (const std::string& line : AHeaders.Lines()) {
    if (!EqualNoCase(NameOf(line), AName)) result.Add(line);
  }
  return result;
}
