#include "proxy/tls/ClientHello.h"

namespace {

constexpr unsigned char kHandshakeRecord = 22;
constexpr unsigned char kClientHello = 1;
// A plaintext record carries at most 2^14 bytes.
constexpr unsigned kMaxRecord = 1U << 14;

}  // namespace

THelloVerdict ClassifyFirstBytes(std::string_view ABytes) {
  const auto byte = [&](std::size_t AIndex) { return static_cast<unsigned char>(ABytes[AIndex]); };
  if (ABytes.size() > 0 && byte(0) != kHandshakeRecord) return THelloVerdict::NotTls;
  // SSL 3.0 up to TLS 1.3 all say 3.x in the record layer (TLS 1.3 says 3.1 there).
  if (ABytes.size() > 1 && byte(1) != 3) return THelloVerdict::NotTls;
  if (ABytes.size() > 2 && byte(2) > 4) return THelloVerdict::NotTls;
  if (ABytes.size() > 4) {
    const unsigned length = (unsigned{byte(3)} << 8) | byte(4);
    if (length < 4 || length > kMaxRecord) return THelloVerdict::NotTls;
  }
  if (ABytes.size() > 5) {
    return byte(5) == kClientHello ? THelloVerdict::TlsClientHello : THelloVerdict::NotTls;
  }
  return THelloVerdict::NeedMore;
}
