// The header-line checks and the framing rules on arbitrary header blocks: each input line is a
// header line. A line judged acceptable must really be free of the bytes the rules exclude, and
// the framing decisions must never crash or accept a length they could not read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/Framing.h"
#include "proxy/ProxyError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  const std::string_view input(reinterpret_cast<const char*>(AData), ASize);
  THeaderList headers;
  headers.Add("HTTP/1.1 200 OK");
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = input.find('\n', start);
    const std::string_view line =
        input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::string fault = HeaderLineFault(line);
    if (fault.empty()) {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) std::abort();
      for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) std::abort();
      }
      if (line[0] == ' ' || line[0] == '\t' || line[colon - 1] == ' ') std::abort();
    }
    headers.Add(std::string(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  int64_t length = 0;
  std::string why;
  const bool good = ReadContentLength(headers, length, why);
  if (good && length < -1) std::abort();
  try {
    const TBodyFraming request = RequestFraming(headers);
    if (request.Kind == TBodyFraming::kLength && static_cast<int64_t>(request.Length) != length)
      std::abort();
  } catch (const THTTPError& e) {
    if (e.Status() != 400) std::abort();
  }
  try {
    ResponseFraming(headers, "GET", 200);
  } catch (const THTTPError& e) {
    if (e.Status() != 502 || good) std::abort();
  }
  (void)WithoutHopByHop(headers, (ASize & 1) != 0, 1);
  return 0;
}
