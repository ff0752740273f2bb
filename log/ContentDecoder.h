#pragma once
// Decoding of a body's Content-Encoding before it is stored: gzip (and x-gzip), deflate (zlib
// stream, or raw deflate as some servers send), br and zstd. Each is bounded by the content
// limit: a body that decodes to more than ALimit bytes is left as received, so a small
// compressed body cannot make the process allocate without limit. The browser has the bytes as
// sent; only the stored copy is decoded.
#include <QByteArray>
#include <QByteArrayView>

#include "log/GzipInflate.h"

enum class TDecodeResult {
  Decoded,     // VBody holds the decoded bytes
  NotEncoded,  // no coding, identity, or one this program does not decode: VBody unchanged
  Incomplete,  // the body ends before the coding lets any byte out: VBody unchanged
  OverLimit,   // it decodes to more than ALimit bytes: VBody unchanged
};

// The coding's name as the notes show it ("gzip", "br"...) for a Content-Encoding value: gzip for
// any value that begins with it and for x-gzip; deflate, br and zstd alone. Empty when it is
// none this program decodes.
QByteArray DecodableCoding(QByteArrayView AContentEncoding);
// Decodes VBody by AContentEncoding. Throws std::runtime_error("Decompression error") for data
// the coding rejects (VBody is then unchanged).
TDecodeResult DecodeContentBody(QByteArray& VBody, QByteArrayView AContentEncoding,
                                qsizetype ALimit = kDefaultMaxContent);
