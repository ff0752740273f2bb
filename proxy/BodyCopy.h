#pragma once
// Streaming of a response body from the origin through one fixed-size buffer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TConnection;

struct TBodyCopy {
  uint64_t Bytes = 0;     // bytes handed to the sink
  bool Complete = false;  // the announced length was reached, or the origin closed (no length)
  std::string Failure;    // why the origin side ended early (closed, went silent); else empty
};

// Copies a body from AFrom to ASink: exactly ALength bytes, or everything until AFrom's peer
// closes when ALength is negative. Buffered bytes go first; each receive of at most ASize bytes
// into ABuffer goes to the sink before the next receive, so bytes reach the sink as they arrive.
// A failed or timed-out read on AFrom ends the copy (reported in the result); an exception from
// ASink (the browser gone) propagates.
TBodyCopy CopyBody(TConnection& AFrom, int64_t ALength, char* ABuffer, std::size_t ASize,
                   const std::function<void(const char*, std::size_t)>& ASink);
