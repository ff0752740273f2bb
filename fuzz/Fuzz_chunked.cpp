// A chunked body through a real socket into the de-chunking reader, on arbitrary bytes followed
// by the peer's close: the decoder the relay uses for chunked responses and uploads. The first
// input byte picks the trailer limit (small ones too, so that limit is reached).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proxy/BodyReader.h"
#include "proxy/Connection.h"
#include "proxy/ProxyError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  if (ASize == 0 || ASize > 100000) return 0;  // must fit the socket buffer: one thread
  const std::size_t maxTrailer = 16 + static_cast<std::size_t>(AData[0]) * 32;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  int buffer = 1 << 20;
  ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  TSocket peer(ends[0]);
  peer.SendAll(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  peer.Close();

  TConnection proxySide{TSocket(ends[1])};
  TBodyReader reader(proxySide, TBodyFraming{TBodyFraming::kChunked, 0}, maxTrailer);
  std::string body;
  char piece[512];
  bool ended = false;
  try {
    for (std::size_t n; (n = reader.Read(piece, sizeof piece)) > 0;) {
      if (n > sizeof piece) std::abort();
      body.append(piece, n);
    }
    ended = true;
  } catch (const TProxyError&) {
    // Broken chunking (TFramingError) or the peer closed before the last chunk.
  }
  if (ended != reader.Done()) std::abort();
  // Data never outgrows its input, and whatever follows the body stays unread for the next
  // message.
  if (body.size() != reader.Bytes() || body.size() > ASize) std::abort();
  return 0;
}
