// The first bytes of a tunnel (client hello or not) and the "Do Not Decrypt" list text: the
// verdict against a plain re-derivation, and the list's normal form read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proxy/tls/ClientHello.h"
#include "proxy/tls/DoNotDecryptList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  const std::string bytes(reinterpret_cast<const char*>(AData), ASize);
  const THelloVerdict verdict = ClassifyFirstBytes(bytes);
  if (ASize >= kHelloPeekBytes) {
    const unsigned length = (unsigned{AData[3]} << 8) | AData[4];
    const bool hello = AData[0] == 22 && AData[1] == 3 && AData[2] <= 4 && length >= 4 &&
                       length <= (1U << 14) && AData[5] == 1;
    if ((verdict == THelloVerdict::TlsClientHello) != hello) std::abort();
  }
  if (verdict == THelloVerdict::NeedMore && ASize >= kHelloPeekBytes) std::abort();

  const TDoNotDecryptList list(bytes);
  const std::string text = list.Text();
  if (TDoNotDecryptList(text).Text() != text) std::abort();
  return 0;
}
