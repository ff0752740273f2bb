// A browser's chunked request body through a real socket into the de-chunking reader, on
// arbitrary bytes followed by the browser's close. The first input byte picks the body limit
// (small ones too, so the 413 path is reached within the input size).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proxy/ChunkedBody.h"
#include "proxy/Connection.h"
#include "proxy/ProxyError.h"
#include "proxy/ProxyOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  if (ASize == 0 || ASize > 100000) return 0;  // must fit the socket buffer: one thread
  const std::size_t maxBody = (AData[0] & 1) != 0 ? TProxyOptions::kMaxRequestBody
                                                  : static_cast<std::size_t>(AData[0]) * 64;
  const std::size_t maxTrailer = 16 + static_cast<std::size_t>(AData[0]) * 32;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  int buffer = 1 << 20;
  ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  TSocket browser(ends[0]);
  browser.SendAll(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  browser.Close();

  TConnection proxySide{TSocket(ends[1])};
  std::string body = "kept";  // the reader appends
  try {
    ReadChunkedBody(proxySide, maxBody, maxTrailer, body);
    if (body.size() - 4 > maxBody) std::abort();
  } catch (const THTTPError& e) {
    if (e.Status() != 400 && e.Status() != 413) std::abort();
  } catch (const TProxyError&) {
    // The browser closed before the body ended: the connection ends.
  }
  if (body.compare(0, 4, "kept") != 0 || body.size() > ASize + 4) std::abort();
  return 0;
}
