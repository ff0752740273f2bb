#pragma once
// Pure rules about HTTP messages that the relay applies: which lines are request lines, which
// responses have a body, how a request's header lines are adapted for an HTTP/1.0 origin, and
// the error responses the proxy writes itself. No sockets.
#include <cstdint>
#include <string>
#include <string_view>

#include "proxy/HeaderList.h"

// A line "METHOD target HTTP/x.y": a method of token characters, one space, a target without
// spaces, one space, "HTTP/" and a digit, a dot and a digit. Fills AMethod and ATarget.
bool SplitRequestLine(std::string_view ALine, std::string& AMethod, std::string& ATarget);

// The status code of a status line such as "HTTP/1.1 304 Not Modified"; 0 when it has none.
int StatusCodeOf(std::string_view AStatusLine);

// Whether a response to AMethod with status AStatus has a body: never for HEAD, 1xx, 204, 304.
bool ResponseHasBody(std::string_view AMethod, int AStatus);

// The response body length the header lines announce: Content-Length read as a number; -1 (read
// until the origin closes) when absent, not a number or negative.
int64_t AnnouncedLength(const THeaderList& AHeaders);

// Whether the request's Transfer-Encoding names chunked, and whether it asks for 100-continue.
bool IsChunked(const THeaderList& AHeaders);
bool ExpectsContinue(const THeaderList& AHeaders);

// The browser's header lines as the HTTP/1.0 origin gets them: Expect lines dropped; for a
// chunked body every Transfer-Encoding line replaced by one "Content-Length: ABodyLength" line
// (in the place of the first). Every other line is passed on as read.
THeaderList OriginRequestHeaders(const THeaderList& AHeaders, bool AChunked,
                                 std::size_t ABodyLength);

// The reason phrase the proxy uses for its own responses ("Bad Gateway" for 502).
const char* ReasonPhrase(int AStatus);
// The header lines of an error response written by the proxy: the status line, Content-Type
// text/plain, Content-Length ALength and Connection: close.
THeaderList ErrorResponseHeaders(int AStatus, std::size_t ALength);
