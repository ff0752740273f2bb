#pragma once
// How stored bytes become text on screen. Bodies are decoded in their character set, chosen in
// this order: the Content-Type charset, a byte-order mark, an HTML meta or XML declaration near
// the start, UTF-8 when the bytes are valid UTF-8, else Latin-1. URL, headers and POST data are
// UTF-8 when valid, else Latin-1. Binary bodies (by type, or a zero byte in the first 8 KB) are
// not text at all and go to the hex view. Pure functions: no widgets, any thread.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Where the chosen character set came from.
enum class TCharsetSource { ContentType, ByteOrderMark, Declaration, ValidUtf8, Latin1Fallback };

struct TCharsetChoice {
  QByteArray Name;  // a name QStringDecoder knows, e.g. "UTF-8", "UTF-16LE", "ISO-8859-1"
  TCharsetSource Source = TCharsetSource::Latin1Fallback;
  qsizetype BomLength =
      0;  // bytes of a byte-order mark to skip (only when Source is ByteOrderMark)
};

inline constexpr qsizetype kBinarySniffLength = 8192;

// The value of a header field (first match, any letter case) in a raw header block, trimmed;
// empty when absent.
QByteArray HeaderFieldValue(QByteArrayView AHeaders, QByteArrayView AName);
// The charset parameter of a Content-Type value, without quotes; empty when absent.
QByteArray ContentTypeCharset(QByteArrayView AContentType);

bool IsValidUtf8(QByteArrayView ABytes);

// The character set of a body (see the order above). A charset named in the Content-Type or a
// declaration that no decoder knows is passed over.
TCharsetChoice ChooseBodyCharset(QByteArrayView AContentType, QByteArrayView ABody);
QString DecodeBody(QByteArrayView AContentType, QByteArrayView ABody);

// URL, header and POST data text: UTF-8 when the bytes are valid UTF-8, else Latin-1.
QString DecodeFieldText(QByteArrayView ABytes);

// Whether a body is binary rather than text: a type that is neither text nor a textual
// application type, or a zero byte in its first kBinarySniffLength bytes. An empty type decides
// by the bytes alone.
bool IsBinaryBody(QByteArrayView AContentType, QByteArrayView ABody);
