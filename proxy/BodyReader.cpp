/*
 * Reads one body piece by piece according to its framing: Read dispatches on the kind, and
 * NextChunk with ReadTrailer consumes the chunk framing between data pieces. ChunkSizeOf parses
 * size lines, and FramingLine turns over-long lines into framing faults. Left_ is shared between
 * the length case and the chunked case, holding what remains of the whole length or of the current
 * chunk.
 */
#include "proxy/BodyReader.h"

#include <algorithm>

#include "proxy/IntegerReading.h"
#include "proxy/ProxyError.h"

namespace {

// A line read inside chunk framing: an over-long one is a framing fault, not a header one.
std::string FramingLine(TConnection& AFrom) {
  try {
    return AFrom.ReadLn();
  } catch (const TTooLargeError&) {
    throw TFramingError("a chunk line longer than 16384 bytes");
  }
}

}  // namespace

uint64_t ChunkSizeOf(const std::string& ALine) {
  uint64_t size = 0;
  std::size_t digits = 0;
  for (; digits < ALine.size(); ++digits) {
    const int value = HexValue(ALine[digits]);
    if (value < 0) break;
    // The check comes before the digit is added, so a sixteenth hex digit throws and size cannot
    // overflow: at most 15 digits, which is 60 bits. For example, "1a;ext" gives 26.
    if (digits == 15) throw TFramingError("a chunk size beyond 60 bits");
    size = size * 16 + static_cast<uint64_t>(value);
  }
  if (digits == 0) throw TFramingError("a chunk-size line without a hexadecimal size");
  for (std::size_t i = digits; i < ALine.size() && ALine[i] != ';'; ++i) {
    if (ALine[i] != ' ' && ALine[i] != '\t') {
      throw TFramingError("a chunk-size line with stray characters");
    }
  }
  return size;
}

std::size_t TBodyReader::Read(char* AData, std::size_t ASize) {
  if (Done_) return 0;
  switch (Framing_.Kind) {
    case TBodyFraming::kNone:
      Done_ = true;
      return 0;
    case TBodyFraming::kLength:
      if (!Started_) {
        Left_ = Framing_.Length;
        Started_ = true;
      }
      break;
    case TBodyFraming::kChunked:
      // Left_ reaches 0 after each chunk's data, so the next call reads that chunk's closing line
      // and the next size line. A false return means the last chunk and its trailer have been
      // consumed.
      if (Left_ == 0 && !NextChunk()) return 0;
      break;
    case TBodyFraming::kClose: {
      const std::size_t n = From_.ReadSome(AData, ASize);
      if (n == 0) Done_ = true;
      Bytes_ += n;
      return n;
    }
  }
  if (Left_ == 0) {
    Done_ = true;
    return 0;
  }
  const std::size_t n =
      From_.ReadSome(AData, static_cast<std::size_t>(std::min<uint64_t>(Left_, ASize)));
  if (n == 0) {
    throw TProxyError("the other side closed the connection " + std::to_string(Left_) +
                      " bytes before the body's end");
  }
  Left_ -= n;
  Bytes_ += n;
  if (Left_ == 0 && Framing_.Kind == TBodyFraming::kLength) Done_ = true;
  return n;
}

bool TBodyReader::NextChunk() {
  // The empty line that ends the previous chunk's data exists only once the first size line has
  // been read. Any text on it means the data ran past its announced size.
  if (Started_ && !FramingLine(From_).empty()) {
    throw TFramingError("chunk data longer than its size");
  }
  Started_ = true;
  Left_ = ChunkSizeOf(FramingLine(From_));
  if (Left_ > 0) return true;
  ReadTrailer();
  Done_ = true;
  return false;
}

void TBodyReader::ReadTrailer() {
  std::size_t trailer = 0;
  for (;;) {
    const std::string line = FramingLine(From_);
    if (line.empty()) return;
    trailer += line.size() + 2;
    if (trailer > MaxTrailer_) {
      throw TFramingError("trailer lines beyond " + std::to_string(MaxTrailer_) + " bytes");
    }
  }
}
