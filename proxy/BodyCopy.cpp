/*
 * Copies a body of known or unknown length through the caller's buffer to a sink, turning
 * origin-side read failures and early closes into a failure message in the result instead of an
 * exception.
 */
#include "proxy/BodyCopy.h"

#include <algorithm>

#include "proxy/Connection.h"
#include "proxy/ProxyError.h"

TBodyCopy CopyBody(TConnection& AFrom, int64_t ALength, char* ABuffer, std::size_t ASize,
                   const std::function<void(const char*, std::size_t)>& ASink) {
  TBodyCopy result;
  for (;;) {
    std::size_t want = ASize;
    if (ALength >= 0) {
      // Bytes counts what the sink already took, so with ALength 10000 and ASize 4096 the reads
      // ask for 4096, 4096 and then 1808.
      const uint64_t left = static_cast<uint64_t>(ALength) - result.Bytes;
      if (left == 0) break;
      want = static_cast<std::size_t>(std::min<uint64_t>(left, ASize));
    }
    std::size_t received = 0;
    try {
      received = AFrom.ReadSome(ABuffer, want);
    } catch (const TProxyError& e) {
      result.Failure = e.what();
      return result;
    }
    if (received == 0) {
      if (ALength >= 0) {
        result.Failure = "the origin closed the connection after " + std::to_string(result.Bytes) +
                         " of " + std::to_string(ALength) + " body bytes";
        return result;
      }
      break;
    }
    ASink(ABuffer, received);
    result.Bytes += received;
  }
  result.Complete = true;
  return result;
}
