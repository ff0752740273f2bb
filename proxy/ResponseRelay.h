#pragma once
// Relaying the origin's response to the browser: the head (checked strictly; failures there are
// THTTPError 502, answered by the caller), then the body streamed through one fixed-size buffer
// with a de-chunked copy kept for the recorder (a body nobody copies goes by splice between plain
// sockets). A chunked body goes on chunked to an HTTP/1.1
// browser and de-chunked (ended by the close) to an HTTP/1.0 one. Each side gets the connection
// headers true for its own connection. Fills the exchange's response, first-byte moment, sizes
// and outcome.
#include <cstddef>
#include <string>
#include <string_view>

#include "proxy/Connection.h"
#include "proxy/ConnectionEntry.h"
#include "proxy/Exchange.h"
#include "proxy/Framing.h"
#include "proxy/ProxyError.h"
#include "proxy/ProxyOptions.h"

// The origin failed or closed before any byte of its response: when the connection was reused
// the request may be sent once more on a new one.
class TNoResponseError : public THTTPError {
 public:
  explicit TNoResponseError(const std::string& AText) : THTTPError(502, AText) {}
};

// How the relay ended for each connection.
struct TResponseEnd {
  bool OriginReusable = false;   // the origin's connection ended the response cleanly
  bool BrowserReusable = false;  // the browser's connection may carry its next request
};

class TResponseRelay {
 public:
  // The one fixed-size buffer through which a response body streams.
  static constexpr std::size_t kRelayBuffer = 128 * 1024;
  // A piece of body up to this size goes out with its framing (and the head) as one write; a
  // larger one is not copied for that.
  static constexpr std::size_t kJoinedPiece = 16 * 1024;

  // ABrowserMinor: the browser's HTTP/1.x; ABrowserKeepAlive: it wants its connection kept.
  // AKeepCopy: someone listens, so the body is copied (up to AOptions.MaxRecordedBody).
  TResponseRelay(TConnection& ABrowser, TConnection& AOrigin, const TProxyOptions& AOptions,
                 bool AKeepCopy, int ABrowserMinor, bool ABrowserKeepAlive)
      : Browser_(ABrowser),
        Origin_(AOrigin),
        Options_(AOptions),
        KeepCopy_(AKeepCopy),
        BrowserMinor_(ABrowserMinor),
        BrowserKeepAlive_(ABrowserKeepAlive) {}

  // Reads the origin's final head into VExchange.ResponseHeaders (interim 1xx heads other than
  // 101 go to an HTTP/1.1 browser and are otherwise dropped). AWhere names the origin in
  // messages; AEntry tells whether stop is the cause of a failure (then TProxyError).
  void ReadHead(const TConnectionEntry& AEntry, const std::string& AWhere, TExchange& VExchange);
  // The response's status code (after ReadHead).
  int Status() const { return Status_; }
  // Sends the head to the browser and streams the body. Never throws for a peer that fails: a
  // browser or origin that goes ends the relay and is noted in VExchange.Outcome.
  TResponseEnd Relay(TExchange& VExchange);
  // Sends the head of a 101 to the browser (Upgrade kept); false when the browser has gone.
  bool SendUpgradeHead(TExchange& VExchange);

 private:
  // Reads one head; throws the 502s.
  void ReadOneHead(const TConnectionEntry& AEntry, const std::string& AWhere, TExchange& VExchange);
  // Appends to the recorder's copy, up to its limit.
  void Keep(TExchange& VExchange, const char* AData, std::size_t ASize) const;
  // The head as the browser gets it.
  std::string BrowserHead(const TExchange& AExchange, bool AChunked, bool AKeep) const;
  // Streams the body; returns whether it ended cleanly. AHead, when not empty, is the head still
  // to send: it goes with the first piece.
  bool StreamBody(TExchange& VExchange, bool AChunked, std::string AHead);
  // Sends VPrefix (emptied), then AData framed as the browser's connection needs (AChunked: as
  // a chunk, the last one when AData is empty).
  void SendPiece(std::string& VPrefix, std::string_view AData, bool AChunked);

  TConnection& Browser_;
  TConnection& Origin_;
  const TProxyOptions& Options_;
  bool KeepCopy_;
  int BrowserMinor_;
  bool BrowserKeepAlive_;
  int Status_ = 0;
  TBodyFraming Framing_;
};
