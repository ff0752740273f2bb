/*
 * Streams a request body to the origin. Send writes the head, then any bytes held from an earlier
 * attempt, then loops reading through Reader_ into Buffer_. Each piece goes through Hold (byte
 * count, recorder copy, replay store) before SendPiece frames it. When replay is given up and
 * nobody records, SpliceRest can move the rest of a known-length body. Origin write failures
 * become TNoResponseError, which keeps them apart from browser failures.
 */
#include "proxy/RequestUpload.h"

#include <algorithm>
#include <cstdio>

#include "proxy/ResponseRelay.h"
#include "proxy/SpliceBody.h"

namespace {

// Runs an origin write; its failure means the origin took no more of the request.
template <typename F>
void ToOrigin(F AWrite) {
  try {
    AWrite();
  } catch (const TProxyError& e) {
    throw TNoResponseError(std::string("Vantrel could not send the request: ") + e.what() + ".");
  }
}

}  // namespace

void TRequestUpload::SendPiece(TConnection& AOrigin, const char* AData, std::size_t ASize,
                               bool ALast) {
  ToOrigin([&] {
    if (Framing_.Kind != TBodyFraming::kChunked) {
      AOrigin.Write(std::string_view(AData, ASize));
      return;
    }
    if (ASize > 0) {
      char size[24];
      // The chunk head is in hex: a 4096-byte piece is written as "1000\r\n", then the data, then
      // "\r\n".
      const int n = std::snprintf(size, sizeof size, "%zx\r\n", ASize);
      AOrigin.Write(std::string_view(size, static_cast<std::size_t>(n)), true);
      AOrigin.Write(std::string_view(AData, ASize), true);
      AOrigin.Write("\r\n", ALast);
    }
    // An empty last piece writes only the zero chunk that ends the body.
    if (ALast) AOrigin.Write("0\r\n\r\n");
  });
}

void TRequestUpload::Hold(TExchange& VExchange, const char* AData, std::size_t ASize) {
  VExchange.RequestBodyBytes += ASize;
  if (KeepCopy_ && RecordCopy_ && ASize > 0) {
    if (!VExchange.RequestCopy) {
      VExchange.RequestCopy = RecordCopy_(
          Framing_.Kind == TBodyFraming::kLength ? static_cast<int64_t>(Framing_.Length) : -1);
    }
    VExchange.RequestCopy->Append(AData, ASize);
  }
  std::string& copy = VExchange.RequestBody;
  // RequestBody is capped at MaxCopy_: with 1000 allowed and 900 held, a 300-byte piece adds only
  // 100.
  if (KeepCopy_ && !RecordCopy_ && copy.size() < MaxCopy_) {
    copy.append(AData, std::min(ASize, MaxCopy_ - copy.size()));
  }
  // Once the held bytes would pass kReplayLimit (1 MiB), they are dropped, and Replayable_ stays
  // false from then on.
  if (Replayable_ && Replay_.size() + ASize <= kReplayLimit) {
    Replay_.append(AData, ASize);
  } else {
    Replayable_ = false;
    Replay_.clear();
  }
}

void TRequestUpload::Send(TConnection& AOrigin, const std::string& AHead, TExchange& VExchange) {
  const bool body = Framing_.Kind != TBodyFraming::kNone;
  // The head waits for body bytes only when they are at hand: a browser that sends its body
  // later (after a 100 Continue, or as a stream) must not find the head held back meanwhile.
  ToOrigin([&] { AOrigin.Write(AHead, body && !Replay_.empty()); });
  if (!body) return;
  // When Reader_ is already done, this runs even with nothing held, so a chunked body still gets
  // its final chunk.
  if (!Replay_.empty() || Reader_.Done()) {
    SendPiece(AOrigin, Replay_.data(), Replay_.size(), Reader_.Done());
  }
  if (Reader_.Done()) return;
  if (!Buffer_) Buffer_.reset(new char[kBuffer]);
  for (;;) {
    // Splice is tried only when nothing must see the bytes, since it moves them past Hold and
    // neither a replay copy nor a record would get them.
    if (TrySplice_ && !Replayable_ && !KeepCopy_ && SpliceRest(AOrigin, VExchange)) return;
    std::size_t n = 0;
    try {
      n = Reader_.Read(Buffer_.get(), kBuffer);
    } catch (const TFramingError& e) {
      throw THTTPError(
          400, std::string("Vantrel could not read the chunked request body: ") + e.what() + ".");
    }
    Hold(VExchange, Buffer_.get(), n);
    SendPiece(AOrigin, Buffer_.get(), n, n == 0);
    if (n == 0) return;
  }
}

bool TRequestUpload::SpliceRest(TConnection& AOrigin, TExchange& VExchange) {
  if (Framing_.Kind != TBodyFraming::kLength || Browser_.Buffered() != 0 ||
      !CanSplice(Browser_, AOrigin)) {
    return false;
  }
  // A Length of 10000 with 4096 already read by Reader_ leaves 5904 to splice.
  const auto left = static_cast<int64_t>(Framing_.Length - Reader_.Bytes());
  const TSpliceEnd end = SpliceBody(Browser_, AOrigin, left, Silence_, [&](std::size_t AMoved) {
    VExchange.RequestBodyBytes += AMoved;
  });
  switch (end) {
    case TSpliceEnd::NotUsed:
      TrySplice_ = false;
      return false;
    case TSpliceEnd::Done:
      return true;
    case TSpliceEnd::OriginEnded:  // the source: here the browser
      throw TProxyError("the browser closed the connection before the whole request body");
    case TSpliceEnd::BrowserLeft:  // the destination: here the origin
      throw TNoResponseError("Vantrel could not send the request: the origin took no more.");
  }
  return false;
}
