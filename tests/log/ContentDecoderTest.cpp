// Content decoding before storage: each coding decodes to its payload, broken data is refused,
// and a bomb (a small body that decodes past the limit) is left as received.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <string>

#include "LogTestSupport.h"
#include "log/ContentDecoder.h"

namespace {

// Window bits 15 give a zlib-wrapped stream and -15 a raw deflate stream with no header, so one
// helper makes both forms the "deflate" header can carry.
QByteArray Deflated(const QByteArray& APayload, int AWindowBits) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, AWindowBits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the buffer so that one Z_FINISH call finishes the stream, and the truncate
  // to total_out drops the unused tail.
  QByteArray out(static_cast<qsizetype>(deflateBound(&stream, APayload.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(APayload.constData()));
  stream.avail_in = static_cast<uInt>(APayload.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.truncate(static_cast<qsizetype>(stream.total_out));
  deflateEnd(&stream);
  return out;
}

QByteArray Brotli(const QByteArray& APayload) {
  std::size_t size = BrotliEncoderMaxCompressedSize(static_cast<std::size_t>(APayload.size()));
  QByteArray out(static_cast<qsizetype>(size), '\0');
  // size goes in as the buffer's capacity and comes back as the encoded length, which the truncate
  // below uses.
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, static_cast<std::size_t>(APayload.size()),
                        reinterpret_cast<const uint8_t*>(APayload.constData()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.truncate(static_cast<qsizetype>(size));
  return out;
}

QByteArray Zstd(const QByteArray& APayload) {
  QByteArray out(
      static_cast<qsizetype>(ZSTD_compressBound(static_cast<std::size_t>(APayload.size()))), '\0');
  const std::size_t size =
      ZSTD_compress(out.data(), static_cast<std::size_t>(out.size()), APayload.constData(),
                    static_cast<std::size_t>(APayload.size()), 3);
  out.truncate(static_cast<qsizetype>(size));
  return out;
}

// Any coding not named here, such as "zstd", falls through to zstd.
QByteArray Encode(const QByteArray& ACoding, const QByteArray& APayload) {
  if (ACoding == "gzip") return MakeGzip(APayload);
  if (ACoding == "deflate") return Deflated(APayload, 15);
  if (ACoding == "raw deflate") return Deflated(APayload, -15);
  if (ACoding == "br") return Brotli(APayload);
  return Zstd(APayload);
}

TEST(DecodeContentBody, EachCodingDecodesAndABombStaysAsReceived) {
  QByteArray payload;
  // Three thousand numbered lines make a body that compresses well, which the ASSERT_LT below
  // relies on.
  for (int i = 0; i < 3000; ++i) payload += "line " + QByteArray::number(i) + " of the page\n";
  const QByteArray bomb(4 << 20, '\0');  // a few KiB compressed, 4 MiB decoded
  // The limit is 1 MiB, so the 4 MiB bomb decodes to four times the limit.
  constexpr qsizetype kLimit = 1 << 20;
  // The headers check that the decoder ignores case ("X-GZIP"), trims spaces (" zstd ") and
  // accepts "deflate" both zlib-wrapped and raw.
  const struct {
    QByteArray Coding;  // as Encode knows it
    QByteArray Header;  // the Content-Encoding value
  } cases[] = {{"gzip", "gzip"},           {"gzip", "X-GZIP"}, {"deflate", "deflate"},
               {"raw deflate", "deflate"}, {"br", "br"},       {"zstd", " zstd "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Header.toStdString() + " (" + c.Coding.toStdString() + ")");
    QByteArray body = Encode(c.Coding, payload);
    ASSERT_LT(body.size(), payload.size());
    // Decoding happens in place: on success the body is replaced by the decoded payload.
    EXPECT_EQ(DecodeContentBody(body, c.Header, kLimit), TDecodeResult::Decoded);
    EXPECT_EQ(body, payload);

    const QByteArray compressedBomb = Encode(c.Coding, bomb);
    ASSERT_LT(compressedBomb.size(), 64 * 1024);
    QByteArray kept = compressedBomb;
    // Past the limit, the result is OverLimit and the compressed bytes stay untouched.
    EXPECT_EQ(DecodeContentBody(kept, c.Header, kLimit), TDecodeResult::OverLimit);
    EXPECT_EQ(kept, compressedBomb);

    // Exactly kLimit decoded bytes still count as Decoded, so the limit itself is allowed.
    QByteArray exact = Encode(c.Coding, bomb.left(kLimit));
    EXPECT_EQ(DecodeContentBody(exact, c.Header, kLimit), TDecodeResult::Decoded);
    EXPECT_EQ(exact.size(), kLimit);
  }
}

TEST(DecodeContentBody, UnknownCodingsAndBrokenData) {
  QByteArray plain("not encoded");
  // An empty value, "identity", unsupported codings, a list of two codings and near-misses all
  // give NotEncoded without changing the body; the two-argument call relies on a default limit.
  for (const char* coding : {"", "identity", "compress", "br, gzip", "zstd2"}) {
    EXPECT_EQ(DecodeContentBody(plain, coding), TDecodeResult::NotEncoded) << coding;
  }
  EXPECT_EQ(plain, "not encoded");
  for (const char* coding : {"deflate", "br", "zstd"}) {
    // The length is given because the bytes are not text; broken data must throw and leave the
    // body as it was.
    QByteArray garbage("\xff\xfe this is no compressed data at all", 36);
    const QByteArray before = garbage;
    EXPECT_THROW(DecodeContentBody(garbage, coding), std::runtime_error) << coding;
    EXPECT_EQ(garbage, before);
  }
}

}  // namespace
