/*
 * De-chunks a request body into a string, mapping every parse fault to THTTPError 400 and an
 * oversized body to 413. ChunkSize bounds each chunk by what the body limit leaves, before that
 * chunk's data is read.
 */
#include "proxy/ChunkedBody.h"

#include "proxy/Connection.h"
#include "proxy/ProxyError.h"

namespace {

int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

[[noreturn]] void Malformed(const std::string& AWhy) {
  throw THTTPError(400, "Vantrel could not read the chunked request body: " + AWhy + ".");
}

[[noreturn]] void TooLarge(std::size_t AMaxBody) {
  throw THTTPError(413, "Vantrel relays request bodies of at most " + std::to_string(AMaxBody) +
                            " bytes; this one is larger.");
}

// The size on a chunk-size line, or 413 when it exceeds ALeft.
std::size_t ChunkSize(const std::string& ALine, std::size_t ALeft, std::size_t AMaxBody) {
  std::size_t size = 0, digits = 0;
  for (; digits < ALine.size(); ++digits) {
    const int value = HexValue(ALine[digits]);
    if (value < 0) break;
    size = size * 16 + static_cast<std::size_t>(value);
    // This check runs after every digit, so an oversized size is rejected before it can overflow.
    // With AMaxBody 100 and 90 bytes used, ALeft is 10, and "b" (11) gives 413.
    if (size > ALeft) TooLarge(AMaxBody);
  }
  if (digits == 0) Malformed("a chunk-size line without a hexadecimal size");
  for (std::size_t i = digits; i < ALine.size() && ALine[i] != ';'; ++i) {
    if (ALine[i] != ' ' && ALine[i] != '\t') Malformed("a chunk-size line with stray characters");
  }
  return size;
}

}  // namespace

void ReadChunkedBody(TConnection& AFrom, std::size_t AMaxBody, std::size_t AMaxTrailer,
                     std::string& AOut) {
  const std::size_t start = AOut.size();
  try {
    for (;;) {
      const std::size_t used = AOut.size() - start;
      // used cannot pass AMaxBody, because each chunk is at most the room left and ReadExactly
      // appends exactly that many bytes, so the subtraction cannot wrap.
      const std::size_t size = ChunkSize(AFrom.ReadLn(), AMaxBody - used, AMaxBody);
      if (size == 0) break;
      AFrom.ReadExactly(size, AOut);
      if (!AFrom.ReadLn().empty()) Malformed("chunk data longer than its size");
    }
    std::size_t trailer = 0;
    for (;;) {
      const std::string line = AFrom.ReadLn();
      if (line.empty()) return;
      // Each trailer line counts together with its CR LF; the final empty line is not counted.
      trailer += line.size() + 2;
      if (trailer > AMaxTrailer)
        Malformed("trailer lines beyond " + std::to_string(AMaxTrailer) + " bytes");
    }
  } catch (const TTooLargeError&) {
    Malformed("a line longer than 16384 bytes");
  }
}
