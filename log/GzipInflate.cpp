#include "log/GzipInflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

constexpr qsizetype kInputPiece = 2048;
constexpr uint8_t kFlagHeaderCrc = 2;
constexpr uint8_t kFlagExtra = 4;
constexpr uint8_t kFlagName = 8;
constexpr uint8_t kFlagComment = 16;
// Deflate produces at most 1032 bytes per input byte: the trailer's size field, only a hint for
// the first allocation, is never believed beyond that.
constexpr qsizetype kMaxDeflateRatio = 1032;
// A zlib stream header (deflate, 32 KB window) read before the deflate data, in place of the
// gzip header, so zlib checks the data as a zlib stream.
constexpr Bytef kZlibHeader[2] = {0x78, 0x9C};

// Position of the compressed data after the gzip header, or -1 when the body ends inside it.
qsizetype SkipGzipHeader(const QByteArray& ABody) {
  const auto size = ABody.size();
  const auto* data = reinterpret_cast<const uint8_t*>(ABody.constData());
  if (size < 10) return -1;
  const uint8_t flags = data[3];  // ID1, ID2 and CM are skipped untested
  qsizetype pos = 10;             // flags, MTIME, XFL, OS
  if (flags & kFlagExtra) {
    if (pos + 2 > size) return -1;
    const qsizetype length = data[pos] | (qsizetype(data[pos + 1]) << 8);
    pos += 2 + length;
    if (pos > size) return -1;
  }
  for (const uint8_t flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    const auto* end = static_cast<const uint8_t*>(std::memchr(data + pos, 0, size_t(size - pos)));
    if (!end) return -1;
    pos = (end - data) + 1;
  }
  if (flags & kFlagHeaderCrc) {
    pos += 2;
    if (pos > size) return -1;
  }
  return pos;
}

// Ends the zlib stream on every way out.
struct TInflater {
  z_stream Stream{};
  TInflater() {
    if (inflateInit2(&Stream, 15) != Z_OK)
      throw std::runtime_error("Unable to initialize decompressor");
  }
  ~TInflater() { inflateEnd(&Stream); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
};

}  // namespace

TInflateResult InflateGzipBody(QByteArray& VBody, qsizetype ALimit) {
  const qsizetype start = SkipGzipHeader(VBody);
  if (start < 0) return TInflateResult::EndsInHeader;

  // The gzip trailer (CRC-32, size) is cut, so zlib reads the rest as a zlib stream; the last 4
  // bytes before it then stand where zlib expects its Adler-32 check.
  const auto* data = reinterpret_cast<const uint8_t*>(VBody.constData());
  qsizetype sizeHint = 0;
  if (VBody.size() >= start + 8) {
    const auto* tail = data + VBody.size() - 4;
    sizeHint = qsizetype(tail[0]) | qsizetype(tail[1]) << 8 | qsizetype(tail[2]) << 16 |
               qsizetype(tail[3]) << 24;
  }
  const qsizetype end = std::max(VBody.size() - 8, start);
  qsizetype remaining = end - start;

  TInflater inflater;
  z_stream& stream = inflater.Stream;
  QByteArray output;
  const qsizetype cap = ALimit + 1;  // one byte past the limit tells that it was passed
  const qsizetype believable = std::min(cap, (remaining + 2) * kMaxDeflateRatio + 4096);
  output.resize(std::clamp<qsizetype>(sizeHint + 1, std::min<qsizetype>(4096, cap), believable));
  qsizetype produced = 0;
  int rc = Z_OK;

  // The input: the two zlib header bytes, then the deflate data in 2048-byte pieces.
  const Bytef* input = data + start;
  bool headerFed = false;
  while ((!headerFed || remaining > 0) && rc != Z_STREAM_END) {
    if (!headerFed) {
      stream.next_in = const_cast<Bytef*>(kZlibHeader);
      stream.avail_in = 2;
      headerFed = true;
    } else {
      const qsizetype piece = std::min(remaining, kInputPiece);
      stream.next_in = const_cast<Bytef*>(input);
      stream.avail_in = static_cast<uInt>(piece);
      input += piece;
      remaining -= piece;
    }
    // Also go on while the output was full: zlib may hold inflated bytes not yet given out.
    while (stream.avail_in > 0 || stream.avail_out == 0) {
      if (produced == output.size()) {
        if (output.size() >= cap) return TInflateResult::OverLimit;
        output.resize(std::min(cap, output.size() * 2));
      }
      stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
      const auto room = std::min<qsizetype>(output.size() - produced, 1 << 30);
      stream.avail_out = static_cast<uInt>(room);
      rc = inflate(&stream, Z_NO_FLUSH);
      produced += room - stream.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR || rc == Z_NEED_DICT) {
        throw std::runtime_error("Decompression error");
      }
      // Z_BUF_ERROR with input left means the output was full; the loop makes room.
    }
  }
  if (produced > ALimit) return TInflateResult::OverLimit;
  output.truncate(produced);
  VBody = std::move(output);
  return TInflateResult::Inflated;
}
