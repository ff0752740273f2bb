// Gzip inflation of a response body: any bytes either inflate within the limit, stay as received
// (past the limit, or ending inside the gzip header), or fail with the one message, leaving the
// body as received. A small limit lets short inputs reach the limit path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "log/GzipInflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  constexpr qsizetype kLimit = 64 * 1024;
  const QByteArray input(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
  QByteArray body = input;
  try {
    switch (InflateGzipBody(body, kLimit)) {
      case TInflateResult::Inflated:
        if (body.size() > kLimit) std::abort();
        break;
      case TInflateResult::EndsInHeader:
      case TInflateResult::OverLimit:
        if (body != input) std::abort();
        break;
    }
  } catch (const std::runtime_error& error) {
    if (std::strcmp(error.what(), "Decompression error") != 0) std::abort();
    if (body != input) std::abort();
  }
  return 0;
}
