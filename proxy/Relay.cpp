// GET and POST: read the browser's request, send it to the origin as HTTP/1.0, pass the origin's
// header block straight back, read the whole body, report it, then send the body.
#include <algorithm>

#include "proxy/IntegerReading.h"
#include "proxy/ProxyError.h"
#include "proxy/ServerImpl.h"
#include "proxy/UrlParts.h"

namespace {

// Capacity reserved up front for an announced body; a larger announcement grows as it arrives,
// so a lying origin cannot make us commit memory it never sends.
constexpr std::size_t kMaxReserve = std::size_t{1} << 30;
// The body goes to the browser in large writes: the bytes on the wire are the same, the system
// calls far fewer.
constexpr std::size_t kBodyWriteBlock = 4 * 1024 * 1024;

}  // namespace

void THTTPProxyServer::TImpl::ForwardGet(TCommandContext& AContext) {
  Forward(AContext, "GET");
}

void THTTPProxyServer::TImpl::ForwardPost(TCommandContext& AContext) {
  Forward(AContext, "POST");
}

void THTTPProxyServer::TImpl::Forward(TCommandContext& AContext, const std::string& AOperation) {
  AContext.SendReply = false;
  const bool post = AOperation == "POST";

  THeaderList localHeaders;
  CaptureHeaderBlock(AContext.Browser, localHeaders);
  std::string postBody;
  if (post) {
    // The body is read completely before any origin is contacted.
    const int32_t length = ParseIntOrDefault(localHeaders.Values("Content-Length"), 0);
    if (length > 0) AContext.Browser.ReadExactly(static_cast<std::size_t>(length), postBody);
  }

  const TUrlParts url = SplitUrl(AContext.Target());
  const int port = OriginPort(url);
  const std::string document = DocumentUrl(url);
  const std::string requestTarget = RequestTarget(url);

  TOriginLink link(AContext.Entry, url.Host, port);
  TConnection& origin = link.Connection();
  const auto timeStamp = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();

  // Separate writes, each marked as followed by the next, so the request leaves in as few
  // segments as the kernel can make and the origin is not woken for each piece.
  origin.WriteLn(AOperation + " " + requestTarget + " HTTP/1.0", true);
  origin.WriteLines(localHeaders, true);
  origin.WriteLn("", post);
  // The body goes with a CR LF that its Content-Length does not count, even when it is empty.
  if (post) origin.Write(postBody + "\r\n");

  THeaderList remoteHeaders;
  CaptureHeaderBlock(origin, remoteHeaders);
  AContext.Browser.WriteLines(remoteHeaders, true);
  AContext.Browser.WriteLn("");

  int32_t responseLength = ParseIntOrDefault(remoteHeaders.Values("Content-Length"), -1);
  if (responseLength < -1) responseLength = -1;  // nonsense: read until the origin closes
  RelayDocument(origin, AContext.Browser, AContext.Entry, document, responseLength, localHeaders,
                remoteHeaders, timeStamp, started, AOperation, postBody);
}

void THTTPProxyServer::TImpl::RelayDocument(
    TConnection& AOrigin, TConnection& ABrowser, const TConnectionEntry& AEntry,
    const std::string& ADocument, int32_t AResponseLength, const THeaderList& ALocalHeaders,
    const THeaderList& ARemoteHeaders, std::chrono::system_clock::time_point ATimeStamp,
    std::chrono::steady_clock::time_point AStarted, const std::string& AOperation,
    const std::string& APostParameters) {
  auto stream = std::make_unique<TMemoryStream>();
  if (AResponseLength >= 0) {
    const auto length = static_cast<std::size_t>(AResponseLength);
    ReserveBody(stream->Data, std::min(length, kMaxReserve));
    AOrigin.ReadExactly(length, stream->Data);
  } else {
    AOrigin.ReadToClose(stream->Data);
  }
  stream->Position = 0;
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - AStarted)
                              .count();

  FireHTTPDocument(AEntry.LocalIP, AEntry.PeerIP, ADocument, stream, ALocalHeaders, ARemoteHeaders,
                   ATimeStamp, elapsed, AOperation, APostParameters);

  // Whatever stream the handler left is sent from its start; a handler may also take it away.
  if (stream == nullptr) return;
  const std::string& body = stream->Data;
  for (std::size_t offset = 0; offset < body.size(); offset += kBodyWriteBlock) {
    ABrowser.Write(std::string_view(body).substr(offset, kBodyWriteBlock));
  }
}

void THTTPProxyServer::TImpl::FireHTTPDocument(
    const std::string& AVantrelIP, const std::string& AClientIP, const std::string& ADocument,
    std::unique_ptr<TMemoryStream>& VStream, const THeaderList& ALocalHeaders,
    const THeaderList& ARemoteHeaders, std::chrono::system_clock::time_point ATimeStamp,
    int64_t AElapsed, const std::string& AOperation, const std::string& APostParameters) {
  if (!Server.OnHTTPDocument) return;
  Server.OnHTTPDocument(Server, AVantrelIP, AClientIP, ADocument, VStream, ALocalHeaders,
                        ARemoteHeaders, ATimeStamp, AElapsed, AOperation, APostParameters);
}
