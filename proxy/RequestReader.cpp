/*
 * Builds the TRequestHead for one relayed request: the target is split, the header block is
 * captured under MaxHeaderBlock, then checks run in order (bad target, header faults, Via loop)
 * before framing, HTTP minor, keep-alive, upgrade and continue are derived.
 */
#include "proxy/RequestReader.h"

#include "proxy/HttpMessage.h"
#include "proxy/ProxyError.h"

TRequestHead ReadRequestHead(TConnection& ABrowser, const TProxyOptions& AOptions,
                             const std::string& ALine, const std::string& ATarget,
                             const std::string& AVia, TExchange& VExchange) {
  std::string urlError;
  TRequestHead head;
  head.Url = SplitUrl(ATarget);
  // A bad target is only noted here, and thrown after the header block has been read.
  try {
    VExchange.URL = DocumentUrl(head.Url);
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
  // The head is in: any overall read deadline is lifted, and each later receive waits at most
  // BrowserIdle.
  ABrowser.SetReadDeadline(TConnection::TClock::time_point::max());
  ABrowser.SetReadIdle(AOptions.BrowserIdle);
  if (!urlError.empty()) {
    throw THTTPError(400, "Vantrel cannot relay a request for '" + ATarget + "': " + urlError +
                              ". A proxy request needs an absolute address such as "
                              "http://host/path.");
  }
  const THeaderList& headers = VExchange.RequestHeaders;
  const std::string fault = HeaderBlockFault(headers);
  if (!fault.empty()) {
    throw THTTPError(400, "Vantrel cannot relay this request: it has " + fault + ".");
  }
  if (HasToken(headers, "Via", "1.1 " + AVia)) {
    throw THTTPError(508,
                     "Vantrel did not relay this request: it has passed this proxy "
                     "already, so it would come back to it without end.");
  }
  head.Body = RequestFraming(headers);
  head.Minor = RequestLineMinor(ALine);
  head.KeepAlive = WantsKeepAlive(headers, head.Minor, true);
  head.Upgrade = AsksUpgrade(headers);
  // Expect: 100-continue counts only when the request has a body to hold back.
  head.Continue = head.Body.Kind != TBodyFraming::kNone && ExpectsContinue(headers);
  return head;
}
