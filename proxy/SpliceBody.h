#pragma once
// Moving a response body from the origin's socket to the browser's with splice(2) through a
// pipe, so that its bytes never pass through user space. Only for plain TCP on both sides and a
// body nobody keeps a copy of; the caller relays bytes already buffered on the origin's side
// first, and copies through its own buffer instead when this is not used.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "proxy/Connection.h"

enum class TSpliceEnd {
  NotUsed,      // nothing moved: splice does not apply here (the caller copies instead)
  Done,         // the whole length, or everything until the origin closed
  OriginEnded,  // the origin closed before the length, failed or went silent past AIdle
  BrowserLeft,  // the browser's side failed or took nothing within its send timeout
};

// Whether both connections are plain TCP (no TLS transport under either).
bool CanSplice(TConnection& AOrigin, TConnection& ABrowser);
// Moves ALength bytes (ALength < 0: until the origin closes) from AOrigin's socket to ABrowser's;
// AOrigin must hold no buffered input. Waits at most AIdle for each piece of the origin's (zero:
// no limit). AMoved is told every count that reached the browser.
TSpliceEnd SpliceBody(TConnection& AOrigin, TConnection& ABrowser, int64_t ALength,
                      std::chrono::milliseconds AIdle,
                      const std::function<void(std::size_t)>& AMoved);
