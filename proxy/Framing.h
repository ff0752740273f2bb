#pragma once
// Strict message framing and the connection-level header rules, as pure functions on header
// lists: which header lines are acceptable, how a body's end is known, which headers belong to
// one connection only (hop-by-hop), and whether a connection stays open. No sockets.
#include <cstdint>
#include <string>
#include <string_view>

#include "proxy/HeaderList.h"

// Why a header line breaks the framing rules, or empty when it is acceptable: a field name of
// token characters directly followed by a colon (no whitespace before it), no obs-fold (a line
// that begins with a space or tab), no CR, NUL or other control byte except tab anywhere.
std::string HeaderLineFault(std::string_view ALine);
// The first fault of any header line of AHeaders from AFirst on (a response's status line is
// skipped with AFirst 1); empty when all are acceptable.
std::string HeaderBlockFault(const THeaderList& AHeaders, std::size_t AFirst = 0);

// How a message body ends.
struct TBodyFraming {
  enum TKind { kNone, kLength, kChunked, kClose };
  TKind Kind = kNone;
  uint64_t Length = 0;  // for kLength
};

// Every Content-Length value, read as one decimal number of at most 18 digits; repeats (lines or
// comma lists) must be equal. Returns false with AFault set when they break that; ALength -1
// when there is none.
bool ReadContentLength(const THeaderList& AHeaders, int64_t& ALength, std::string& AFault);

// A request's body framing: chunked when Transfer-Encoding is exactly chunked, else the
// Content-Length (any method), else none. Throws THTTPError 400 for a bad length, an unknown
// transfer coding, or both a coding and a length.
TBodyFraming RequestFraming(const THeaderList& AHeaders);
// A response's framing for a request of AMethod with status AStatus: none for HEAD, 1xx, 204,
// 304; chunked when the last transfer coding is chunked; any other coding: until close; else the
// Content-Length, else until close. Throws THTTPError 502 for a bad length.
TBodyFraming ResponseFraming(const THeaderList& AHeaders, std::string_view AMethod, int AStatus);

// The minor version of "HTTP/1.x" at the end of a request line or the start of a status line;
// -1 when there is none (taken as 1.0 by the callers).
int RequestLineMinor(std::string_view ALine);
int StatusLineMinor(std::string_view ALine);

// Whether any line named AName holds AToken in its comma-separated list (no case).
bool HasToken(const THeaderList& AHeaders, std::string_view AName, std::string_view AToken);
// Whether the sender's connection stays open after this message: HTTP/1.1 unless "Connection:
// close"; HTTP/1.0 only with "Connection: keep-alive" (AProxyConnection: also
// Proxy-Connection, which browsers send to proxies).
bool WantsKeepAlive(const THeaderList& AHeaders, int AMinor, bool AProxyConnection);
// Whether the request asks to upgrade the connection (Connection: upgrade and an Upgrade line).
bool AsksUpgrade(const THeaderList& AHeaders);

// AHeaders without the hop-by-hop lines: Connection and every name it lists,
// Proxy-Connection, Keep-Alive, TE, Trailer, Proxy-Authorization, Proxy-Authenticate, and
// Upgrade unless AUpgrading (then "Connection: upgrade" is kept too). ASkip leading lines (the
// status line) are kept as they are.
THeaderList WithoutHopByHop(const THeaderList& AHeaders, bool AUpgrading, std::size_t ASkip = 0);
// AHeaders without every line named AName.
THeaderList Without(const THeaderList& AHeaders, std::string_view AName);
