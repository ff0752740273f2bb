// Line reading and header block capture on arbitrary bytes arriving in arbitrary pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proxy/Connection.h"
#include "proxy/HeaderList.h"
#include "proxy/LineBuffer.h"
#include "proxy/ProxyError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  // The first byte picks the receive size, so lines and limits straddle piece boundaries.
  const std::size_t piece = 1 + AData[0] % 64 * 300;
  const char* bytes = reinterpret_cast<const char*>(AData + 1);
  std::size_t left = ASize - 1;

  TLineBuffer buffer;
  THeaderList list;
  std::string line;
  std::size_t blocks = 0;
  try {
    while (left > 0) {
      const std::size_t take = left < piece ? left : piece;
      char* space = buffer.PrepareAppend(piece);
      for (std::size_t i = 0; i < take; ++i) space[i] = bytes[i];
      buffer.Commit(take);
      bytes += take;
      left -= take;
      while (buffer.TakeLine(line)) {
        if (line.size() > TLineBuffer::kMaxLineLength) std::abort();
        if (line.find('\n') != std::string::npos) std::abort();
        if (!CaptureHeaderLine(line, list)) {
          // A block ended: what the relay does with it.
          const std::string text = list.Text();
          std::size_t expected = 0;
          for (const std::string& l : list.Lines()) expected += l.size() + 2;
          if (text.size() != expected) std::abort();
          (void)list.Values("Content-Length");
          (void)list.Values("content-type");
          list.Clear();
          ++blocks;
          if (blocks % 2 == 1) {  // sometimes a body follows: take a few raw bytes
            std::string body;
            buffer.TakeInto(body, blocks % 7);
          }
        }
      }
    }
  } catch (const TProxyError&) {
    // Over-long line: the connection would end here.
  }
  return 0;
}
