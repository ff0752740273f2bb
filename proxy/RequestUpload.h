#pragma once
// TRequestUpload: a request body streamed from the browser to the origin as it arrives, through
// one fixed-size buffer, de-chunked on the way in and chunked again on the way out when the
// browser sent it chunked. A copy goes to the exchange for the recorder (made by the options'
// RecordCopy, else at most AOptions.MaxRecordedBody bytes in RequestBody); the first
// kReplayLimit bytes are also held so that the request can be sent once more on a new origin
// connection when a reused one turns out dead. Past those, a body of known length that nobody
// records moves between plain sockets by splice, without passing through user space.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "proxy/BodyReader.h"
#include "proxy/Connection.h"
#include "proxy/Exchange.h"
#include "proxy/ProxyOptions.h"

class TRequestUpload {
 public:
  static constexpr std::size_t kReplayLimit = 1 << 20;
  static constexpr std::size_t kBuffer = 128 * 1024;

  TRequestUpload(TConnection& ABrowser, TBodyFraming AFraming, const TProxyOptions& AOptions,
                 bool AKeepCopy)
      : Browser_(ABrowser),
        Framing_(AFraming),
        Reader_(ABrowser, AFraming, AOptions.MaxHeaderBlock),
        Silence_(AOptions.PeerSilence),
        MaxCopy_(AOptions.MaxRecordedBody),
        RecordCopy_(AOptions.RecordCopy),
        KeepCopy_(AKeepCopy) {}

  // Sends AHead and the body to AOrigin: after an earlier attempt, the held bytes first. A
  // browser that sends broken chunking gets THTTPError 400; a browser that closes or goes silent
  // is TProxyError; an origin that takes no more is TNoResponseError.
  void Send(TConnection& AOrigin, const std::string& AHead, TExchange& VExchange);
  // Whether every body byte read so far is still held (the request can be sent again).
  bool Replayable() const { return Replayable_; }

 private:
  // One piece of body data to the origin, framed as the origin expects.
  void SendPiece(TConnection& AOrigin, const char* AData, std::size_t ASize, bool ALast);
  void Hold(TExchange& VExchange, const char* AData, std::size_t ASize);
  // The rest of a body of known length moved socket to socket by splice; false when splice does
  // not apply (nothing moved then).
  bool SpliceRest(TConnection& AOrigin, TExchange& VExchange);

  TConnection& Browser_;
  TBodyFraming Framing_;
  TBodyReader Reader_;
  std::chrono::milliseconds Silence_;
  std::size_t MaxCopy_;
  const std::function<std::unique_ptr<TBodyCopy>(int64_t)>& RecordCopy_;  // the options'
  bool KeepCopy_;
  std::string Replay_;
  bool Replayable_ = true;
  bool TrySplice_ = true;  // until splice turns out not to apply
  std::unique_ptr<char[]> Buffer_;
};
