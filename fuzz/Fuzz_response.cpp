// An origin's response through a real socket, as the relay reads it: header block capture with
// its size limit, the status code and whether the response may have a body (HEAD, 1xx, 204,
// 304), the announced length and the streamed body copy, on arbitrary bytes followed by the
// origin's close. The first input byte picks the method and the header limit (small ones too, so
// the limit path is reached within the input size).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proxy/BodyCopy.h"
#include "proxy/Connection.h"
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
  if (!ResponseHasBody(head ? "HEAD" : "GET", status)) {
    if (!head && !(status >= 100 && status < 200) && status != 204 && status != 304) std::abort();
    return 0;  // nothing more is read
  }
  const int64_t length = AnnouncedLength(headers);
  if (length < -1) std::abort();
  char relay[4096];
  std::string body;
  const TBodyCopy copy =
      CopyBody(proxySide, length, relay, sizeof relay,
               [&body](const char* AData, std::size_t ASize) { body.append(AData, ASize); });
  if (body.size() != copy.Bytes || body.size() > ASize) std::abort();
  if (length >= 0 && body.size() > static_cast<std::size_t>(length)) std::abort();
  if (copy.Complete != copy.Failure.empty()) std::abort();
  if (length >= 0 && copy.Complete && body.size() != static_cast<std::size_t>(length)) std::abort();
  return 0;
}
