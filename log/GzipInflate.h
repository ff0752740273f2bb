#pragma once
// Inflation of gzip bodies before they are stored, bounded so that a small body cannot make the
// process allocate without limit.
#include <QByteArray>

// The largest body the recorder inflates or stores: 256 MiB.
inline constexpr qsizetype kDefaultMaxContent = qsizetype(256) * 1024 * 1024;

enum class TInflateResult {
  Inflated,      // VBody holds the inflated bytes
  EndsInHeader,  // the body ends inside its gzip header: VBody is left as received
  OverLimit,     // the body inflates to more than ALimit bytes: VBody is left as received
};

// Inflates a gzip body in place: skips the gzip header by its flags, reads the rest without its
// 8-byte trailer as a zlib stream in 2048-byte pieces, stops at the stream's end or when the input
// runs out (what was inflated so far is the result). Never holds more than ALimit + 1 inflated
// bytes. Throws std::runtime_error("Decompression error") for bad data (VBody is then left as
// received) and ("Unable to initialize decompressor") when zlib cannot start.
TInflateResult InflateGzipBody(QByteArray& VBody, qsizetype ALimit = kDefaultMaxContent);
