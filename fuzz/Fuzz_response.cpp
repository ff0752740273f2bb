// An origin's response through a real socket: header block capture, the Content-Length lookup
// and the body read that the relay does, on arbitrary bytes followed by the origin's close.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proxy/Connection.h"
#include "proxy/IntegerReading.h"
#include "proxy/ProxyError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  if (ASize > 60000) return 0;  // must fit the socket buffer: one thread writes, then reads
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  int buffer = 1 << 20;
  ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  TSocket origin(ends[0]);
  origin.SendAll(reinterpret_cast<const char*>(AData), ASize);
  origin.Close();  // the origin closes after its last byte

  TConnection proxySide{TSocket(ends[1])};
  try {
    THeaderList headers;
    CaptureHeaderBlock(proxySide, headers);
    int32_t length = ParseIntOrDefault(headers.Values("Content-Length"), -1);
    if (length < -1) length = -1;
    std::string body;
    if (length >= 0) {
      proxySide.ReadExactly(static_cast<std::size_t>(length), body);
      if (body.size() != static_cast<std::size_t>(length)) std::abort();
    } else {
      proxySide.ReadToClose(body);
    }
    if (body.size() > ASize) std::abort();
  } catch (const TProxyError&) {
    // Closed early or an over-long line: the relay ends the connection here.
  }
  return 0;
}
