/*
 * Implements the HTTP message rules as plain string checks: parsing request and status lines,
 * deciding whether a response carries a body, reading Content-Length, Transfer-Encoding and
 * Expect, rewriting a browser's header lines for an HTTP/1.0 origin, and building the proxy's own
 * error responses. Header lookups go through THeaderList::Values, so they see only the first line
 * of a given name. The rewrite in OriginRequestHeaders instead walks every line and tests each
 * name with HasName.
 */
#include "proxy/HttpMessage.h"

#include "proxy/IntegerReading.h"

namespace {

bool IsTokenChar(char AChar) {
  if (AChar >= 'A' && AChar <= 'Z') return true;
  if (AChar >= 'a' && AChar <= 'z') return true;
  if (AChar >= '0' && AChar <= '9') return true;
  // The non-alphanumeric token characters; a method containing any other byte makes the line no
  // request line.
  return std::string_view("!#$%&'*+-.^_`|~").find(AChar) != std::string_view::npos;
}

bool IsDigit(char AChar) {
  return AChar >= '0' && AChar <= '9';
}

char Lower(char AChar) {
  return AChar >= 'A' && AChar <= 'Z' ? static_cast<char>(AChar - 'A' + 'a') : AChar;
}

bool ContainsNoCase(std::string_view AText, std::string_view AWord) {
  if (AWord.size() > AText.size()) return false;
  for (std::size_t at = 0; at + AWord.size() <= AText.size(); ++at) {
    std::size_t i = 0;
    while (i < AWord.size() && Lower(AText[at + i]) == AWord[i]) ++i;
    if (i == AWord.size()) return true;
  }
  return false;
}

// The field name of a header line (text before the first colon), compared without case.
bool HasName(const std::string& ALine, std::string_view AName) {
  const std::size_t colon = ALine.find(':');
  // The first colon must sit exactly at AName's length, so a line such as "Expect : x", with a
  // blank before the colon, does not match.
  if (colon != AName.size()) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (Lower(ALine[i]) != Lower(AName[i])) return false;
  }
  return true;
}

}  // namespace

bool SplitRequestLine(std::string_view ALine, std::string& AMethod, std::string& ATarget) {
  const std::size_t first = ALine.find(' ');
  if (first == 0 || first == std::string_view::npos) return false;
  for (std::size_t i = 0; i < first; ++i) {
    if (!IsTokenChar(ALine[i])) return false;
  }
  const std::size_t second = ALine.find(' ', first + 1);
  // Two adjacent spaces mean an empty target; a space inside the target leaves extra text before
  // the version, which then fails the eight-byte check below.
  if (second == std::string_view::npos || second == first + 1) return false;
  const std::string_view version = ALine.substr(second + 1);
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !IsDigit(version[5]) ||
      version[6] != '.' || !IsDigit(version[7])) {
    return false;
  }
  AMethod.assign(ALine.substr(0, first));
  ATarget.assign(ALine.substr(first + 1, second - first - 1));
  return true;
}

int StatusCodeOf(std::string_view AStatusLine) {
  const std::size_t space = AStatusLine.find(' ');
  if (space == std::string_view::npos || AStatusLine.substr(0, 5) != "HTTP/") return 0;
  const std::string_view code = AStatusLine.substr(space + 1, 3);
  if (code.size() != 3 || !IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2])) return 0;
  // The code must be followed by a space or the end: "HTTP/1.1 304" gives 304, "HTTP/1.1 3045 X"
  // gives 0.
  if (AStatusLine.size() > space + 4 && AStatusLine[space + 4] != ' ') return 0;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

bool ResponseHasBody(std::string_view AMethod, int AStatus) {
  if (AMethod == "HEAD") return false;
  return !(AStatus >= 100 && AStatus < 200) && AStatus != 204 && AStatus != 304;
}

int64_t AnnouncedLength(const THeaderList& AHeaders) {
  const int32_t length = ParseIntOrDefault(AHeaders.Values("Content-Length"), -1);
  // Negative numbers collapse to -1, the same as an absent or unreadable header.
  return length < 0 ? -1 : length;
}

bool IsChunked(const THeaderList& AHeaders) {
  return ContainsNoCase(AHeaders.Values("Transfer-Encoding"), "chunked");
}

bool ExpectsContinue(const THeaderList& AHeaders) {
  return ContainsNoCase(AHeaders.Values("Expect"), "100-continue");
}

THeaderList OriginRequestHeaders(const THeaderList& AHeaders, bool AChunked,
                                 std::size_t ABodyLength) {
  THeaderList result;
  bool lengthAdded = false;
  bool dropping = false;  // continuation lines of a dropped line go with it
  for (const std::string& line : AHeaders.Lines()) {
    const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    // dropping is cleared at the next non-continuation line, so folded lines of a kept line are
    // kept.
    if (continuation && dropping) continue;
    dropping = false;
    if (HasName(line, "Expect")) {
      dropping = true;
      continue;
    }
    // With a chunked body, Content-Length lines are dropped as well as Transfer-Encoding lines;
    // the first of either is replaced by the actual body length, and later ones are only dropped.
    if (AChunked && (HasName(line, "Transfer-Encoding") || HasName(line, "Content-Length"))) {
      dropping = true;
      if (!lengthAdded) result.Add("Content-Length: " + std::to_string(ABodyLength));
      lengthAdded = true;
      continue;
    }
    result.Add(line);
  }
  return result;
}

const char* ReasonPhrase(int AStatus) {
  switch (AStatus) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 502:
      return "Bad Gateway";
    case 508:
      return "Loop Detected";
    default:
      return "Error";
  }
}

THeaderList ErrorResponseHeaders(int AStatus, std::size_t ALength) {
  THeaderList headers;
  headers.Add("HTTP/1.0 " + std::to_string(AStatus) + " " + ReasonPhrase(AStatus));
  headers.Add("Content-Type: text/plain");
  headers.Add("Content-Length: " + std::to_string(ALength));
  headers.Add("Connection: close");
  return headers;
}
