/*
 * Decides how body bytes become text and whether a body is text at all. ChooseBodyCharset tries,
 * in this order: a Content-Type charset a decoder supports, a byte order mark, an XML or meta
 * declaration a decoder supports in the first kDeclarationWindow bytes, valid UTF-8, and finally
 * ISO-8859-1. DecodeBody follows that choice and strips only a mark it found. IsBinaryBody checks
 * the first kBinarySniffLength bytes for zero bytes and then judges by media type.
 */
#include "ui/detail/TextDecoding.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace {

// How far into a body a meta or XML declaration is looked for.
constexpr qsizetype kDeclarationWindow = 1024;

bool IsBlank(char AChar) {
  return AChar == ' ' || AChar == '\t' || AChar == '\r' || AChar == '\n';
}

QByteArrayView Trimmed(QByteArrayView AText) {
  while (!AText.isEmpty() && IsBlank(AText.front())) AText = AText.sliced(1);
  while (!AText.isEmpty() && IsBlank(AText.back())) AText.chop(1);
  return AText;
}

bool StartsWithNoCase(QByteArrayView AText, QByteArrayView APrefix) {
  return AText.size() >= APrefix.size() &&
         AText.first(APrefix.size()).compare(APrefix, Qt::CaseInsensitive) == 0;
}

// A charset name when a decoder knows it, else empty.
QByteArray Known(QByteArrayView AName) {
  const QByteArray name = Trimmed(AName).toByteArray();
  if (name.isEmpty()) return {};
  // A name is kept only when QStringDecoder supports it, so an unknown charset falls through to
  // the next source.
  return QStringDecoder(name.constData()).isValid() ? name : QByteArray();
}

// The value after "ANAME=" (quoted or not) at the first place ANAME occurs in AText.
QByteArray AttributeValue(QByteArrayView AText, QByteArrayView AName) {
  // Searches a lower-case copy but returns bytes from AText, so the value keeps its case; both
  // have the same length, so the offsets match.
  const QByteArray lower = AText.toByteArray().toLower();
  qsizetype at = lower.indexOf(AName);
  // With `<meta charset="utf-8">` the value starts after the '=' and the quote and ends at the
  // first character that is not a letter, digit, '-', '_', '.' or ':'. An occurrence with no '='
  // or an empty value moves the search on to the next occurrence.
  while (at >= 0) {
    qsizetype i = at + AName.size();
    while (i < lower.size() && IsBlank(lower[i])) ++i;
    if (i < lower.size() && lower[i] == '=') {
      ++i;
      while (i < lower.size() && IsBlank(lower[i])) ++i;
      if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) ++i;
      qsizetype end = i;
      while (end < lower.size() &&
             (std::isalnum(static_cast<unsigned char>(lower[end])) || lower[end] == '-' ||
              lower[end] == '_' || lower[end] == '.' || lower[end] == ':'))
        ++end;
      if (end > i) return AText.sliced(i, end - i).toByteArray();
    }
    at = lower.indexOf(AName, at + 1);
  }
  return {};
}

// <?xml ... encoding="..."?> at the very start, or an HTML meta charset near the start.
QByteArray DeclaredCharset(QByteArrayView ABody) {
  const QByteArrayView head = ABody.first(std::min(ABody.size(), kDeclarationWindow));
  // An XML declaration is used only when it begins the trimmed window, and its encoding is looked
  // for only before "?>".
  if (StartsWithNoCase(Trimmed(head), "<?xml")) {
    const qsizetype end = head.indexOf("?>");
    QByteArray name = AttributeValue(head.first(end < 0 ? head.size() : end), "encoding");
    if (!name.isEmpty()) return name;
  }
  // <meta charset="x"> and <meta http-equiv="Content-Type" content="text/html; charset=x">
  // both carry "charset=".
  return AttributeValue(head, "charset");
}

struct TBom {
  std::array<unsigned char, 4> Bytes;
  qsizetype Length;
  const char* Name;
};

// Longest first: the UTF-32LE mark begins with the UTF-16LE one.
constexpr TBom kBoms[] = {
    {{0xFF, 0xFE, 0x00, 0x00}, 4, "UTF-32LE"}, {{0x00, 0x00, 0xFE, 0xFF}, 4, "UTF-32BE"},
    {{0xEF, 0xBB, 0xBF, 0x00}, 3, "UTF-8"},    {{0xFF, 0xFE, 0x00, 0x00}, 2, "UTF-16LE"},
    {{0xFE, 0xFF, 0x00, 0x00}, 2, "UTF-16BE"},
};

const TBom* FindBom(QByteArrayView ABody) {
  // The first entry that matches wins, so the order of kBoms decides between marks that share
  // leading bytes.
  for (const TBom& bom : kBoms) {
    if (ABody.size() < bom.Length) continue;
    if (std::equal(bom.Bytes.begin(), bom.Bytes.begin() + bom.Length,
                   reinterpret_cast<const unsigned char*>(ABody.data())))
      return &bom;
  }
  return nullptr;
}

}  // namespace

QByteArray HeaderFieldValue(QByteArrayView AHeaders, QByteArrayView AName) {
  qsizetype start = 0;
  while (start < AHeaders.size()) {
    qsizetype end = AHeaders.indexOf('\n', start);
    if (end < 0) end = AHeaders.size();
    QByteArrayView line = AHeaders.sliced(start, end - start);
    // The name must be followed directly by ':', with no blank before it; the first matching line
    // wins, and trimming removes a trailing CR. For "Content-Type: text/html\r", the name
    // "Content-Type" gives "text/html".
    if (line.size() > AName.size() && line[AName.size()] == ':' && StartsWithNoCase(line, AName))
      return Trimmed(line.sliced(AName.size() + 1)).toByteArray();
    start = end + 1;
  }
  return {};
}

QByteArray ContentTypeCharset(QByteArrayView AContentType) {
  // Only parameters after a ';' are searched, so for `text/html; charset="utf-8"` the result is
  // utf-8 with its quotes removed.
  qsizetype at = AContentType.indexOf(';');
  while (at >= 0) {
    qsizetype next = AContentType.indexOf(';', at + 1);
    QByteArrayView parameter =
        Trimmed(AContentType.sliced(at + 1, (next < 0 ? AContentType.size() : next) - at - 1));
    if (StartsWithNoCase(parameter, "charset=")) {
      QByteArrayView value = Trimmed(parameter.sliced(8));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.sliced(1, value.size() - 2);
      return value.toByteArray();
    }
    at = next;
  }
  return {};
}

bool IsValidUtf8(QByteArrayView ABytes) {
  // Most bodies are plain ASCII: skip that part eight bytes at a time.
  const char* data = ABytes.data();
  qsizetype i = 0;
  const qsizetype size = ABytes.size();
  // memcpy reads eight bytes without needing alignment. The first word with a high bit set stops
  // the fast path, and the byte loop restarts at that word's start.
  for (; i + 8 <= size; i += 8) {
    quint64 word;
    std::memcpy(&word, data + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Sequence length and the allowed range of the second byte (no overlong forms, no
    // surrogates, nothing above U+10FFFF).
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // The second byte is limited to block overlong forms and values out of range: E0 80 80 fails
      // because E0 needs a second byte of at least A0.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input counts as invalid.
    if (i + length > size) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (int k = 2; k < length; ++k)
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

TCharsetChoice ChooseBodyCharset(QByteArrayView AContentType, QByteArrayView ABody) {
  if (QByteArray name = Known(ContentTypeCharset(AContentType)); !name.isEmpty())
    return {name, TCharsetSource::ContentType, 0};
  // Only this source sets BomLength, which DecodeBody uses to skip the mark.
  if (const TBom* bom = FindBom(ABody))
    return {QByteArray(bom->Name), TCharsetSource::ByteOrderMark, bom->Length};
  if (QByteArray name = Known(DeclaredCharset(ABody)); !name.isEmpty())
    return {name, TCharsetSource::Declaration, 0};
  if (IsValidUtf8(ABody)) return {QByteArray("UTF-8"), TCharsetSource::ValidUtf8, 0};
  return {QByteArray("ISO-8859-1"), TCharsetSource::Latin1Fallback, 0};
}

QString DecodeBody(QByteArrayView AContentType, QByteArrayView ABody) {
  const TCharsetChoice choice = ChooseBodyCharset(AContentType, ABody);
  const QByteArrayView bytes = ABody.sliced(choice.BomLength);
  if (choice.Source == TCharsetSource::Latin1Fallback) return QString::fromLatin1(bytes);
  // A stateless decoder decodes the whole body in one call; a name that gives no valid decoder
  // falls back to Latin-1.
  QStringDecoder decoder(choice.Name.constData(), QStringDecoder::Flag::Stateless);
  if (!decoder.isValid()) return QString::fromLatin1(bytes);
  return decoder.decode(bytes);
}

QString DecodeFieldText(QByteArrayView ABytes) {
  // Field text is decoded as UTF-8 only when all of it is valid; otherwise every byte is read as
  // Latin-1.
  return IsValidUtf8(ABytes) ? QString::fromUtf8(ABytes) : QString::fromLatin1(ABytes);
}

bool IsBinaryBody(QByteArrayView AContentType, QByteArrayView ABody) {
  const QByteArrayView head = ABody.first(std::min(ABody.size(), kBinarySniffLength));
  // A UTF-16 or UTF-32 text carries zero bytes by nature; its mark says it is text.
  const bool wideText = FindBom(head) != nullptr;
  // A zero byte in the sniffed head marks the body as binary whatever its type says, unless a byte
  // order mark is present.
  if (!wideText && head.contains('\0')) return true;
  qsizetype end = AContentType.indexOf(';');
  const QByteArray type =
      Trimmed(end < 0 ? AContentType : AContentType.first(end)).toByteArray().toLower();
  // An empty type, text, multipart, XML or JSON types, and the listed script and form types count
  // as text.
  if (type.isEmpty() || type.startsWith("text/") || type.startsWith("multipart/")) return false;
  if (type.endsWith("+xml") || type.endsWith("+json") || type.endsWith("/xml") ||
      type.endsWith("/json"))
    return false;
  static constexpr const char* kTextual[] = {
      "application/javascript", "application/x-javascript",
      "application/ecmascript", "application/x-www-form-urlencoded",
      "application/x-sh",       "application/x-httpd-php",
      "application/sql",        "application/graphql",
      "application/x-ndjson",   "message/http"};
  for (const char* textual : kTextual)
    if (type == textual) return false;
  // Any other type, such as image/png, counts as binary.
  return true;
}
