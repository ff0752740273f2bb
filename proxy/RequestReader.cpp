#include "proxy/RequestReader.h"

#include "proxy/ChunkedBody.h"
#include "proxy/HttpMessage.h"
#include "proxy/IntegerReading.h"
#include "proxy/ProxyError.h"

TUrlParts ReadRequestHead(TConnection& ABrowser, const TProxyOptions& AOptions,
                          const std::string& ATarget, TExchange& VExchange) {
  std::string urlError;
  const TUrlParts url = SplitUrl(ATarget);
  try {
    VExchange.URL = DocumentUrl(url);
  } catch (const TProxyError& e) {
    urlError = e.what();
  }
  try {
    CaptureHeaderBlock(ABrowser, VExchange.RequestHeaders, AOptions.MaxHeaderBlock);
  } catch (const TTooLargeError& e) {
    throw THTTPError(431, std::string("Vantrel cannot relay this request: it has ") + e.what() +
                              " in its header (at most " + std::to_string(AOptions.MaxHeaderBlock) +
                              " bytes in all).");
  }
  ABrowser.SetReadDeadline(TConnection::TClock::time_point::max());
  ABrowser.SetReadIdle(AOptions.BrowserIdle);
  if (!urlError.empty()) {
    throw THTTPError(400, "Vantrel cannot relay a request for '" + ATarget + "': " + urlError +
                              ". A proxy request needs an absolute address such as "
                              "http://host/path.");
  }
  return url;
}

TRequestFraming ReadRequestBody(TConnection& ABrowser, const TProxyOptions& AOptions,
                                TExchange& VExchange) {
  TRequestFraming framing;
  // GET and HEAD carry no body; every other method is relayed like POST.
  framing.WithBody = VExchange.Method != "GET" && VExchange.Method != "HEAD";
  if (!framing.WithBody) return framing;
  const THeaderList& headers = VExchange.RequestHeaders;
  framing.Chunked = IsChunked(headers);
  const int32_t length = ParseIntOrDefault(headers.Values("Content-Length"), 0);
  if (!framing.Chunked && length > 0 &&
      static_cast<std::size_t>(length) > AOptions.MaxRequestBody) {
    throw THTTPError(413, "Vantrel relays request bodies of at most " +
                              std::to_string(AOptions.MaxRequestBody) + " bytes; this one has " +
                              std::to_string(length) + ".");
  }
  if ((framing.Chunked || length > 0) && ExpectsContinue(headers)) {
    ABrowser.Write("HTTP/1.1 100 Continue\r\n\r\n");
  }
  if (framing.Chunked) {
    ReadChunkedBody(ABrowser, AOptions.MaxRequestBody, AOptions.MaxHeaderBlock,
                    VExchange.RequestBody);
  } else if (length > 0) {
    ABrowser.ReadExactly(static_cast<std::size_t>(length), VExchange.RequestBody);
  }
  VExchange.RequestBodyBytes = VExchange.RequestBody.size();
  return framing;
}
