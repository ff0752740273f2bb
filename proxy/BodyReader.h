#pragma once
// TBodyReader: one message body read from a connection piece by piece, framed by a length, by
// chunks or by the peer's close. Chunked bodies come out de-chunked; the chunk framing and the
// trailer lines are checked and dropped. Never reads past the body's end, so the next message
// on the connection stays buffered. Sizes are 64-bit throughout.
#include <cstddef>
#include <cstdint>

#include "proxy/Connection.h"
#include "proxy/Framing.h"

class TBodyReader {
 public:
  // AMaxTrailer bounds the trailer lines of a chunked body.
  TBodyReader(TConnection& AFrom, TBodyFraming AFraming, std::size_t AMaxTrailer)
      : From_(AFrom), Framing_(AFraming), MaxTrailer_(AMaxTrailer) {}

  // Reads the next piece of body data into AData (at most ASize bytes, ASize > 0); 0 once the
  // body has ended. Throws TFramingError for bad chunking and TProxyError when the peer closes
  // before a length or chunked body ends, or a read fails or times out.
  std::size_t Read(char* AData, std::size_t ASize);
  bool Done() const { return Done_; }
  // Body data bytes read so far.
  uint64_t Bytes() const { return Bytes_; }

 private:
  // Reads the next chunk-size line (after the previous chunk's CR LF); false for the last chunk
  // (its trailer then read).
  bool NextChunk();
  void ReadTrailer();

  TConnection& From_;
  TBodyFraming Framing_;
  std::size_t MaxTrailer_;
  uint64_t Left_ = 0;     // of the current chunk or the whole length
  bool Started_ = false;  // chunked: the first size line was read
  bool Done_ = false;
  uint64_t Bytes_ = 0;
};

// The size on a chunk-size line: hexadecimal digits (at most 15), then optional blanks and an
// extension after ";". Throws TFramingError otherwise.
uint64_t ChunkSizeOf(const std::string& ALine);
