#include "proxy/ResponseRelay.h"

#include <algorithm>
#include <memory>

#include "proxy/BodyCopy.h"
#include "proxy/HttpMessage.h"
#include "proxy/LiveExchanges.h"
#include "proxy/ProxyError.h"

namespace {

std::string DurationText(std::chrono::milliseconds ALimit) {
  const auto ms = ALimit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

void TResponseRelay::ReadHead(const TConnectionEntry& AEntry, const std::string& AWhere,
                              TExchange& VExchange) {
  try {
    CaptureHeaderBlock(Origin_, VExchange.ResponseHeaders, Options_.MaxHeaderBlock,
                       &VExchange.Times.FirstByte);
  } catch (const TTooLargeError& e) {
    throw THTTPError(502, "Vantrel gave up on the response of " + AWhere + ": it has " + e.what() +
                              " in its header.");
  } catch (const TTimeoutError&) {
    throw THTTPError(502, "Vantrel gave up on " + AWhere + ": it sent no complete response " +
                              "header within " + DurationText(Options_.PeerSilence) + ".");
  } catch (const TProxyError& e) {
    if (AEntry.Stopping) throw;
    throw THTTPError(
        502, "Vantrel got no complete response header from " + AWhere + ": " + e.what() + ".");
  }
}

void TResponseRelay::Keep(TExchange& VExchange, const char* AData, std::size_t ASize) const {
  std::string& copy = VExchange.ResponseBody->Data;
  if (!KeepCopy_ || copy.size() >= Options_.MaxRecordedBody) return;
  copy.append(AData, std::min(ASize, Options_.MaxRecordedBody - copy.size()));
}

void TResponseRelay::RelayBody(TExchange& VExchange) {
  const THeaderList& head = VExchange.ResponseHeaders;
  const int status = StatusCodeOf(head.Count() > 0 ? head[0] : std::string());
  const bool hasBody = ResponseHasBody(VExchange.Method, status);
  const int64_t length = hasBody ? AnnouncedLength(head) : 0;
  // An announced length sizes the copy once: growing it by doubling would hold up to three
  // times the body at the moment of a reallocation. Unused capacity costs no resident memory.
  if (KeepCopy_ && length > 0) {
    VExchange.ResponseBody->Data.reserve(
        std::min(static_cast<std::size_t>(length), Options_.MaxRecordedBody));
  }
  uint64_t sentWithHead = 0;
  try {
    sentWithHead = SendHead(VExchange, length, hasBody);
  } catch (const TProxyError&) {
    VExchange.Outcome = "browser left";
    return;
  }
  if (hasBody) StreamRest(VExchange, length < 0 ? -1 : length - static_cast<int64_t>(sentWithHead));
}

uint64_t TResponseRelay::SendHead(TExchange& VExchange, int64_t ALength, bool AHasBody) {
  // Body bytes that came with the header block leave with it in one write.
  std::string first = VExchange.ResponseHeaders.Text() + "\r\n";
  const std::size_t headSize = first.size();
  if (AHasBody && Origin_.Buffered() > 0) {
    const std::size_t take = ALength < 0 ? Origin_.Buffered()
                                         : static_cast<std::size_t>(std::min<int64_t>(
                                               ALength, static_cast<int64_t>(Origin_.Buffered())));
    Origin_.TakeBuffered(first, take);
    Keep(VExchange, first.data() + headSize, first.size() - headSize);
  }
  const uint64_t body = first.size() - headSize;
  VExchange.ResponseBodyBytes += body;
  if (VExchange.Live != nullptr) VExchange.Live->AddBytes(body);
  Browser_.Write(first);
  return body;
}

void TResponseRelay::StreamRest(TExchange& VExchange, int64_t ARest) {
  std::unique_ptr<char[]> buffer(new char[kRelayBuffer]);
  try {
    const TBodyCopy copied = CopyBody(Origin_, ARest, buffer.get(), kRelayBuffer,
                                      [&](const char* AData, std::size_t ASize) {
                                        VExchange.ResponseBodyBytes += ASize;
                                        if (VExchange.Live != nullptr)
                                          VExchange.Live->AddBytes(ASize);
                                        Browser_.Write(std::string_view(AData, ASize));
                                        Keep(VExchange, AData, ASize);
                                      });
    if (!copied.Complete) VExchange.Outcome = "origin closed early";
  } catch (const TProxyError&) {
    VExchange.Outcome = "browser left";  // reported as far as it got
  }
}
