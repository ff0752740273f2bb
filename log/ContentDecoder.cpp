/*
 * Decodes a stored body by its Content-Encoding under a byte limit. DecodableCoding reduces the
 * header value to gzip, deflate, br, zstd or nothing, and DecodeContentBody dispatches on it. Gzip
 * goes to InflateGzipBody, whose result is mapped. The other three each open a library stream over
 * VBody's bytes and hand one step function to Grow, which drives it into a doubling buffer capped
 * at one byte past the limit. Each decoder releases its library state on both return and throw,
 * and VBody is replaced only when the result is Decoded.
 */
#include "log/ContentDecoder.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr qsizetype kFirstOutput = 64 * 1024;

[[noreturn]] void Rejected() {
  throw std::runtime_error("Decompression error");
}

// The decoded bytes grow in doubling steps up to ALimit + 1: one byte past the limit tells
// that it was passed. AStep runs the decoder into the free space and returns false at the end.
template <typename F>
TDecodeResult Grow(QByteArray& VBody, qsizetype ALimit, F AStep) {
  // Example: ALimit 100000 gives cap 100001; the buffer starts at 65536, fills, grows to
  // min(100001, 131072) = 100001, and filling that too means OverLimit.
  const qsizetype cap = ALimit + 1;
  QByteArray output(std::min(cap, kFirstOutput), Qt::Uninitialized);
  qsizetype produced = 0;
  for (;;) {
    if (produced == output.size()) {
      // A full buffer at cap holds ALimit + 1 bytes, so the limit is passed without asking the
      // decoder for more.
      if (output.size() >= cap) return TDecodeResult::OverLimit;
      output.resize(std::min(cap, output.size() * 2));
    }
    bool more = true;
    produced += AStep(output.data() + produced, output.size() - produced, more);
    if (!more) break;
  }
  // Reached when the step that filled exactly cap also ended the stream.
  if (produced > ALimit) return TDecodeResult::OverLimit;
  output.truncate(produced);
  // Assigned only after the last step, because each decoder reads its input straight from VBody's
  // bytes.
  VBody = std::move(output);
  return TDecodeResult::Decoded;
}

TDecodeResult Deflate(QByteArray& VBody, qsizetype ALimit, int AWindowBits) {
  z_stream stream{};
  if (inflateInit2(&stream, AWindowBits) != Z_OK) {
    throw std::runtime_error("Unable to initialize decompressor");
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(VBody.constData()));
  // avail_in is a uInt, so the input handed over is capped at 2^30 bytes.
  stream.avail_in = static_cast<uInt>(std::min<qsizetype>(VBody.size(), 1 << 30));
  try {
    const TDecodeResult result = Grow(VBody, ALimit, [&](char* AOut, qsizetype ARoom, bool& VMore) {
      stream.next_out = reinterpret_cast<Bytef*>(AOut);
      stream.avail_out = static_cast<uInt>(std::min<qsizetype>(ARoom, 1 << 30));
      const uInt before = stream.avail_out;
      const int rc = inflate(&stream, Z_NO_FLUSH);
      // A Z_BUF_ERROR with no input left is a stream cut short: what was inflated so far becomes
      // the body. With input left it means the room was full, and Grow adds more.
      if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && stream.avail_in == 0))
        VMore = false;
      else if (rc != Z_OK && rc != Z_BUF_ERROR)
        Rejected();
      // The bytes written are the room before minus the room left.
      return static_cast<qsizetype>(before - stream.avail_out);
    });
    inflateEnd(&stream);
    return result;
  } catch (...) {
    inflateEnd(&stream);
    throw;
  }
}

TDecodeResult Brotli(QByteArray& VBody, qsizetype ALimit) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) throw std::runtime_error("Unable to initialize decompressor");
  const auto* in = reinterpret_cast<const uint8_t*>(VBody.constData());
  std::size_t inLeft = static_cast<std::size_t>(VBody.size());
  try {
    const TDecodeResult result = Grow(VBody, ALimit, [&](char* AOut, qsizetype ARoom, bool& VMore) {
      auto* out = reinterpret_cast<uint8_t*>(AOut);
      std::size_t outLeft = static_cast<std::size_t>(ARoom);
      const BrotliDecoderResult rc =
          BrotliDecoderDecompressStream(state, &inLeft, &in, &outLeft, &out, nullptr);
      if (rc == BROTLI_DECODER_RESULT_ERROR) Rejected();
      // Success, or input that ends early: what was decoded so far is the body.
      if (rc == BROTLI_DECODER_RESULT_SUCCESS || rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
        VMore = false;
      }
      // NEEDS_MORE_OUTPUT leaves VMore true, so Grow enlarges the buffer and calls again.
      return ARoom - static_cast<qsizetype>(outLeft);
    });
    BrotliDecoderDestroyInstance(state);
    return result;
  } catch (...) {
    BrotliDecoderDestroyInstance(state);
    throw;
  }
}

TDecodeResult Zstd(QByteArray& VBody, qsizetype ALimit) {
  ZSTD_DStream* stream = ZSTD_createDStream();
  if (stream == nullptr) throw std::runtime_error("Unable to initialize decompressor");
  ZSTD_inBuffer input{VBody.constData(), static_cast<std::size_t>(VBody.size()), 0};
  try {
    const TDecodeResult result = Grow(VBody, ALimit, [&](char* AOut, qsizetype ARoom, bool& VMore) {
      ZSTD_outBuffer output{AOut, static_cast<std::size_t>(ARoom), 0};
      const std::size_t rc = ZSTD_decompressStream(stream, &output, &input);
      if (ZSTD_isError(rc)) Rejected();
      // A frame ended with nothing after it, or the input is used up with room to spare.
      if ((rc == 0 && input.pos == input.size) ||
          (input.pos == input.size && output.pos < output.size)) {
        // The first case is a finished frame. The second is input that ran out while room
        // remained, so a cut-short stream keeps its decoded part. A full output buffer loops,
        // since more may still be flushed.
        VMore = false;
      }
      return static_cast<qsizetype>(output.pos);
    });
    ZSTD_freeDStream(stream);
    return result;
  } catch (...) {
    ZSTD_freeDStream(stream);
    throw;
  }
}

}  // namespace

// Example: " GZIP, br" becomes "gzip, br", which starts with gzip and gives "gzip"; "identity"
// gives an empty array.
QByteArray DecodableCoding(QByteArrayView AContentEncoding) {
  const QByteArray coding = AContentEncoding.toByteArray().trimmed().toLower();
  // A value that starts with gzip has always been inflated as gzip, whatever follows it.
  if (coding.startsWith("gzip") || coding == "x-gzip") return "gzip";
  if (coding == "deflate" || coding == "br" || coding == "zstd") return coding;
  return QByteArray();
}

TDecodeResult DecodeContentBody(QByteArray& VBody, QByteArrayView AContentEncoding,
                                qsizetype ALimit) {
  const QByteArray coding = DecodableCoding(AContentEncoding);
  if (coding.isEmpty()) return TDecodeResult::NotEncoded;
  if (coding == "gzip") {
    switch (InflateGzipBody(VBody, ALimit)) {
      case TInflateResult::Inflated:
        return TDecodeResult::Decoded;
      case TInflateResult::EndsInHeader:
        return TDecodeResult::Incomplete;
      case TInflateResult::OverLimit:
        return TDecodeResult::OverLimit;
    }
  }
  // An empty body for deflate, br or zstd starts no decoder.
  if (VBody.isEmpty()) return TDecodeResult::Incomplete;
  if (coding == "deflate") {
    // "deflate" is a zlib stream; some servers send the raw deflate data instead.
    const bool zlibHeader =
        VBody.size() >= 2 &&
        ((static_cast<unsigned char>(VBody[0]) << 8) | static_cast<unsigned char>(VBody[1])) % 31 ==
            0 &&
        (VBody[0] & 0x0f) == 8;
    // A zlib header has its first two bytes, read big-endian, divisible by 31 and method 8 in the
    // low nibble. Example: 0x78 0x9C is 30876 = 31 × 996, so window bits are 15; anything else is
    // inflated as raw deflate (-15).
    return Deflate(VBody, ALimit, zlibHeader ? 15 : -15);
  }
  if (coding == "br") return Brotli(VBody, ALimit);
  // Only zstd is left among the codings DecodableCoding returns.
  return Zstd(VBody, ALimit);
}
