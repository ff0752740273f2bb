#include "proxy/ResponseRelay.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "proxy/BodyReader.h"
#include "proxy/HttpMessage.h"
#include "proxy/LiveExchanges.h"
#include "proxy/SpliceBody.h"

namespace {

std::string DurationText(std::chrono::milliseconds ALimit) {
  const auto ms = ALimit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string ChunkHead(std::size_t ASize) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%zx\r\n", ASize);
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace

void TResponseRelay::ReadOneHead(const TConnectionEntry& AEntry, const std::string& AWhere,
                                 TExchange& VExchange) {
  VExchange.ResponseHeaders.Clear();
  TConnection::TClock::time_point first{};
  try {
    CaptureHeaderBlock(Origin_, VExchange.ResponseHeaders, Options_.MaxHeaderBlock, &first);
  } catch (const TTooLargeError& e) {
    throw THTTPError(502, "Vantrel gave up on the response of " + AWhere + ": it has " + e.what() +
                              " in its header.");
  } catch (const TTimeoutError&) {
    throw THTTPError(502, "Vantrel gave up on " + AWhere + ": it sent no complete response " +
                              "header within " + DurationText(Options_.PeerSilence) + ".");
  } catch (const TProxyError& e) {
    if (AEntry.Stopping) throw;
    const std::string text =
        "Vantrel got no complete response header from " + AWhere + ": " + e.what() + ".";
    if (first == TConnection::TClock::time_point{}) throw TNoResponseError(text);
    throw THTTPError(502, text);
  }
  if (!TExchangeTimes::Happened(VExchange.Times.FirstByte)) VExchange.Times.FirstByte = first;
  const THeaderList& head = VExchange.ResponseHeaders;
  Status_ = StatusCodeOf(head.Count() > 0 ? head[0] : std::string());
  if (Status_ == 0 || StatusLineMinor(head[0]) < 0) {
    throw THTTPError(502, "Vantrel refused the response of " + AWhere +
                              ": it does not begin with a status line.");
  }
  const std::string fault = HeaderBlockFault(head, 1);
  if (!fault.empty()) {
    throw THTTPError(502, "Vantrel refused the response of " + AWhere + ": it has " + fault + ".");
  }
}

void TResponseRelay::ReadHead(const TConnectionEntry& AEntry, const std::string& AWhere,
                              TExchange& VExchange) {
  for (;;) {
    ReadOneHead(AEntry, AWhere, VExchange);
    if (Status_ < 100 || Status_ >= 200 || Status_ == 101) break;
    if (BrowserMinor_ >= 1) {
      try {
        Browser_.Write(VExchange.ResponseHeaders.Text() + "\r\n");
      } catch (const TProxyError&) {
        // The browser's absence shows when the final response goes.
      }
    }
  }
  Framing_ = ResponseFraming(VExchange.ResponseHeaders, VExchange.Method, Status_);
}

void TResponseRelay::Keep(TExchange& VExchange, const char* AData, std::size_t ASize) const {
  if (VExchange.ResponseCopy) {
    if (ASize > 0) VExchange.ResponseCopy->Append(AData, ASize);
    return;
  }
  std::string& copy = VExchange.ResponseBody->Data;
  if (!KeepCopy_ || copy.size() >= Options_.MaxRecordedBody) return;
  copy.append(AData, std::min(ASize, Options_.MaxRecordedBody - copy.size()));
}

std::string TResponseRelay::BrowserHead(const TExchange& AExchange, bool AChunked,
                                        bool AKeep) const {
  THeaderList head = WithoutHopByHop(AExchange.ResponseHeaders, false, 1);
  if (Framing_.Kind == TBodyFraming::kChunked) {
    // The chunk framing is the connection's: the browser gets its own.
    head = Without(Without(head, "Transfer-Encoding"), "Content-Length");
    if (AChunked) head.Add("Transfer-Encoding: chunked");
  }
  // HTTP/1.1 connections persist and HTTP/1.0 ones close unless told otherwise.
  if (!AKeep && BrowserMinor_ >= 1) {
    head.Add("Connection: close");
  } else if (AKeep && BrowserMinor_ == 0) {
    head.Add("Connection: keep-alive");
  }
  return head.Text() + "\r\n";
}

TResponseEnd TResponseRelay::Relay(TExchange& VExchange) {
  TResponseEnd end;
  const bool chunked = Framing_.Kind == TBodyFraming::kChunked && BrowserMinor_ >= 1;
  // The browser's connection outlives the response only when the response's end is known to it.
  const bool endKnown =
      Framing_.Kind == TBodyFraming::kNone || Framing_.Kind == TBodyFraming::kLength || chunked;
  const bool keep = BrowserKeepAlive_ && endKnown;
  const int64_t length =
      Framing_.Kind == TBodyFraming::kLength ? static_cast<int64_t>(Framing_.Length) : -1;
  VExchange.ResponseCopy.reset();  // of an earlier attempt on a connection that failed
  if (KeepCopy_ && Options_.RecordCopy && Framing_.Kind != TBodyFraming::kNone) {
    VExchange.ResponseCopy = Options_.RecordCopy(length);
  } else if (KeepCopy_ && length > 0) {
    // An announced length sizes the copy once: growing it by doubling would hold up to three
    // times the body at the moment of a reallocation. Unused capacity costs no resident memory.
    VExchange.ResponseBody->Data.reserve(
        std::min(static_cast<std::size_t>(length), Options_.MaxRecordedBody));
  }
  std::string browserHead = BrowserHead(VExchange, chunked, keep);
  // The head goes out with the first body bytes, in one write, when they are at hand already or
  // the whole body is small (a browser can do nothing with the head of such a body before it).
  const bool small = Framing_.Kind == TBodyFraming::kLength && Framing_.Length <= kJoinedPiece;
  if (Framing_.Kind == TBodyFraming::kNone || (Origin_.Buffered() == 0 && !small)) {
    try {
      Browser_.Write(browserHead);
    } catch (const TProxyError&) {
      VExchange.Outcome = "browser left";
      return end;
    }
    browserHead.clear();
  }
  const bool clean = StreamBody(VExchange, chunked, std::move(browserHead));
  const THeaderList& head = VExchange.ResponseHeaders;
  end.OriginReusable = clean && Framing_.Kind != TBodyFraming::kClose &&
                       WantsKeepAlive(head, StatusLineMinor(head[0]), false);
  end.BrowserReusable = clean && keep;
  return end;
}

void TResponseRelay::SendPiece(std::string& VPrefix, std::string_view AData, bool AChunked) {
  if (AChunked) VPrefix += AData.empty() ? std::string("0\r\n\r\n") : ChunkHead(AData.size());
  const std::string_view suffix = AChunked && !AData.empty() ? "\r\n" : "";
  if (AData.size() <= kJoinedPiece) {
    VPrefix.append(AData).append(suffix);
    Browser_.Write(VPrefix);
  } else {
    Browser_.Write(VPrefix, true);
    Browser_.Write(AData, !suffix.empty());
    Browser_.Write(suffix);
  }
  VPrefix.clear();
}

bool TResponseRelay::StreamBody(TExchange& VExchange, bool AChunked, std::string AHead) {
  if (Framing_.Kind == TBodyFraming::kNone) return true;
  TBodyReader reader(Origin_, Framing_, Options_.MaxHeaderBlock);
  // One buffer per connection thread, reused by every response it relays: a fresh block this
  // large would be mapped and faulted in for each small response.
  thread_local std::unique_ptr<char[]> buffer(new char[kRelayBuffer]);
  // A body nobody copies, between plain sockets and with its framing passed on as it is, moves
  // through the kernel (splice) once the bytes already buffered have gone through the buffer.
  bool splice = !KeepCopy_ && !AChunked && Framing_.Kind != TBodyFraming::kChunked &&
                CanSplice(Origin_, Browser_);
  std::size_t n = 0;
  for (;;) {
    if (splice && AHead.empty() && Origin_.Buffered() == 0) {
      const int64_t left = Framing_.Kind == TBodyFraming::kLength
                               ? static_cast<int64_t>(Framing_.Length - reader.Bytes())
                               : -1;
      if (left == 0) return true;
      const TSpliceEnd end =
          SpliceBody(Origin_, Browser_, left, Options_.PeerSilence, [&](std::size_t AMoved) {
            VExchange.ResponseBodyBytes += AMoved;
            if (VExchange.Live != nullptr) VExchange.Live->AddBytes(AMoved);
          });
      switch (end) {
        case TSpliceEnd::Done:
          return true;
        case TSpliceEnd::OriginEnded:
          VExchange.Outcome = "origin closed early";
          return false;
        case TSpliceEnd::BrowserLeft:
          VExchange.Outcome = "browser left";
          return false;
        case TSpliceEnd::NotUsed:
          splice = false;
          break;
      }
    }
    try {
      n = reader.Read(buffer.get(), kRelayBuffer);
    } catch (const TProxyError&) {
      VExchange.Outcome = "origin closed early";
      try {
        Browser_.Write(AHead);  // still owed when the first piece failed
      } catch (const TProxyError&) {
        // The origin's failure is the outcome either way.
      }
      return false;
    }
    VExchange.ResponseBodyBytes += n;
    if (VExchange.Live != nullptr) VExchange.Live->AddBytes(n);
    try {
      if (AChunked || n > 0 || !AHead.empty()) SendPiece(AHead, {buffer.get(), n}, AChunked);
    } catch (const TProxyError&) {
      VExchange.Outcome = "browser left";  // reported as far as it got
      Keep(VExchange, buffer.get(), n);
      return false;
    }
    if (n == 0) return true;
    Keep(VExchange, buffer.get(), n);
  }
}

bool TResponseRelay::SendUpgradeHead(TExchange& VExchange) {
  const THeaderList head = WithoutHopByHop(VExchange.ResponseHeaders, true, 1);
  try {
    Browser_.Write(head.Text() + "\r\n");
  } catch (const TProxyError&) {
    VExchange.Outcome = "browser left";
    return false;
  }
  return true;
}
