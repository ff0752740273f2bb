#include <zlib.h>

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "log/HTTPTrafficToDB.h"

namespace {

constexpr qsizetype kInputPiece = 2048;
constexpr uint8_t kFlagHeaderCrc = 2;
constexpr uint8_t kFlagExtra = 4;
constexpr uint8_t kFlagName = 8;
constexpr uint8_t kFlagComment = 16;
// The trailer's size field is only a hint for the first allocation; never trust it beyond this.
constexpr qsizetype kMaxSizeHint = qsizetype(256) * 1024 * 1024;
constexpr qsizetype kMaxDeflateRatio = 1032;

// Position of the compressed data after the gzip header, or -1 when the body ends inside the
// header (such a body is kept as received).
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

}  // namespace

void InflateGzipBody(QByteArray& VBody) {
  const qsizetype start = SkipGzipHeader(VBody);
  if (start < 0) return;

  // The two bytes before the deflate data become a zlib header (deflate, 32 KB window), and the
  // gzip trailer (CRC-32, size) is cut, so zlib reads the rest as a zlib stream.
  char* data = VBody.data();
  data[start - 2] = char(0x78);
  data[start - 1] = char(0x9C);
  qsizetype sizeHint = 0;
  if (VBody.size() >= start + 8) {
    const auto* tail = reinterpret_cast<const uint8_t*>(data + VBody.size() - 4);
    sizeHint = qsizetype(tail[0]) | qsizetype(tail[1]) << 8 | qsizetype(tail[2]) << 16 |
               qsizetype(tail[3]) << 24;
  }
  const qsizetype end = std::max(VBody.size() - 8, start - 2);
  const auto* input = reinterpret_cast<Bytef*>(data + start - 2);
  qsizetype remaining = end - (start - 2);

  z_stream stream{};
  if (inflateInit2(&stream, 15) != Z_OK)
    throw std::runtime_error("Unable to initialize decompressor");

  QByteArray output;
  // One byte beyond the expected size, so a body that fills it exactly never grows the buffer.
  // The hint comes from the body itself: never believe more than deflate can produce from this
  // input (at most 1032 bytes per byte), so a damaged trailer cannot reserve a huge buffer.
  const qsizetype believable = std::min(kMaxSizeHint, remaining * kMaxDeflateRatio + 4096);
  output.resize(std::clamp<qsizetype>(sizeHint + 1, 4096, believable));
  qsizetype produced = 0;
  int rc = Z_OK;
  while (remaining > 0 && rc != Z_STREAM_END) {
    const qsizetype piece = std::min(remaining, kInputPiece);
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(piece);
    input += piece;
    remaining -= piece;
    // Also go on while the output was full: zlib may hold inflated bytes not yet given out.
    while (stream.avail_in > 0 || stream.avail_out == 0) {
      if (produced == output.size()) output.resize(output.size() * 2);
      stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
      const auto room = std::min<qsizetype>(output.size() - produced, 1 << 30);
      stream.avail_out = static_cast<uInt>(room);
      rc = inflate(&stream, Z_NO_FLUSH);
      produced += room - stream.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR || rc == Z_NEED_DICT) {
        inflateEnd(&stream);
        throw std::runtime_error("Decompression error");
      }
      // Z_BUF_ERROR with input left means the output was full; the loop makes room.
    }
  }
  inflateEnd(&stream);
  output.truncate(produced);
  VBody = std::move(output);
}
