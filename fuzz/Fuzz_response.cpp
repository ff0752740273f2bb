// An origin's response through a real socket, as the relay reads it: header block capture with
// its size limit, the status code and the body's framing (HEAD, 1xx, 204, 304, length, chunked,
// close), and the body read piece by piece, on arbitrary bytes followed by the
// origin's close. The first input byte picks the method and the header limit (small ones too, so
// the limit path is reached within the input size).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proxy/BodyReader.h"
#include "proxy/Connection.h"
#include "proxy/Framing.h"
#include "proxy/HttpMessage.h"
#include "proxy/ProxyError.h"
#include "proxy/ProxyOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  if (ASize == 0 || ASize > 100000) return 0;  // must fit the socket buffer: one thread
  const bool head = (AData[0] & 1) != 0;
  const std::size_t limit =
      (AData[0] & 2) != 0 ? TProxyOptions::kMaxHeaderBlock : 64 + (AData[0] >> 2) * 256;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  int buffer = 1 << 20;
  ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  TSocket origin(ends[0]);
  origin.SendAll(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  origin.Close();  // the origin closes after its last byte

  TConnection proxySide{TSocket(ends[1])};
  THeaderList headers;
  try {
    CaptureHeaderBlock(proxySide, headers, limit);
  } catch (const TTooLargeError&) {
    return 0;  // answered 502
  } catch (const TProxyError&) {
    return 0;  // closed early: answered 502
  }
  std::size_t blockSize = 2;
  for (const std::string& line : headers.Lines()) blockSize += line.size() + 2;
  if (blockSize > limit) std::abort();

  const int status = StatusCodeOf(headers.Count() > 0 ? headers[0] : std::string());
  if (status < 0 || status > 999) std::abort();
  TBodyFraming framing;
  try {
    framing = ResponseFraming(headers, head ? "HEAD" : "GET", status);
  } catch (const THTTPError& e) {
    if (e.Status() != 502) std::abort();
    return 0;
  }
  if (framing.Kind == TBodyFraming::kNone) {
    if (!head && !(status >= 100 && status < 200) && status != 204 && status != 304) std::abort();
    return 0;  // nothing more is read
  }
  TBodyReader reader(proxySide, framing, limit);
  char relay[4096];
  std::string body;
  try {
    for (std::size_t n; (n = reader.Read(relay, sizeof relay)) > 0;) body.append(relay, n);
    if (!reader.Done()) std::abort();
    if (framing.Kind == TBodyFraming::kLength && body.size() != framing.Length) std::abort();
  } catch (const TProxyError&) {
    // Broken chunking or the origin closed early: the relay ends.
  }
  if (body.size() != reader.Bytes() || body.size() > ASize) std::abort();
  if (framing.Kind == TBodyFraming::kLength && body.size() > framing.Length) std::abort();
  return 0;
}
