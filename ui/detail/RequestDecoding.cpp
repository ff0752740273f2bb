/*
 * Turns raw request bytes into readable "name = value" lines for the query string and cookies.
 * QueryParameterLines and RequestCookieLines only split raw bytes into pieces; each piece goes
 * through NameValueLine, which splits it at '=' and decodes both halves with DecodeFormText.
 * Because splitting happens before decoding, an escaped '&', ';' or '=' stays inside its value.
 */
#include "ui/detail/RequestDecoding.h"

#include <QStringDecoder>

#include "proxy/IntegerReading.h"

namespace {

// Only the first '=' splits, so "a=b=c" shows as "a = b=c".
QString NameValueLine(QByteArrayView APiece, bool APlusIsBlank) {
  const qsizetype equals = APiece.indexOf('=');
  if (equals < 0) return DecodeFormText(APiece, APlusIsBlank);
  return DecodeFormText(APiece.first(equals), APlusIsBlank) + QStringLiteral(" = ") +
         DecodeFormText(APiece.sliced(equals + 1), APlusIsBlank);
}

}  // namespace

QString DecodeFormText(QByteArrayView AText, bool APlusIsBlank) {
  QByteArray bytes;
  bytes.reserve(AText.size());
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    // A '%' needs two hex digits after it; otherwise it is copied as is, so "%4" at the end stays
    // "%4".
    if (c == '%' && i + 2 < AText.size() && HexValue(AText[i + 1]) >= 0 &&
        HexValue(AText[i + 2]) >= 0) {
      bytes.append(static_cast<char>(HexValue(AText[i + 1]) * 16 + HexValue(AText[i + 2])));
      i += 2;
    } else if (c == '+' && APlusIsBlank) {
      bytes.append(' ');
    } else {
      bytes.append(c);
    }
  }
  // One invalid sequence sends the whole text to Latin-1: "%E9" alone is not valid UTF-8 and shows
  // as "é".
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) return QString::fromLatin1(bytes);
  return text;
}

QStringList QueryParameterLines(const QByteArray& AURL) {
  QByteArrayView url(AURL);
  const qsizetype hash = url.indexOf('#');
  // The fragment is cut first, so a '?' inside it never starts a query.
  if (hash >= 0) url = url.first(hash);
  const qsizetype question = url.indexOf('?');
  if (question < 0) return {};
  QStringList lines;
  QByteArrayView rest = url.sliced(question + 1);
  while (!rest.isEmpty()) {
    const qsizetype amp = rest.indexOf('&');
    const QByteArrayView piece = amp < 0 ? rest : rest.first(amp);
    if (!piece.isEmpty()) lines.append(NameValueLine(piece, true));
    if (amp < 0) break;
    rest = rest.sliced(amp + 1);
  }
  return lines;
}

QStringList RequestCookieLines(const QByteArray& AHeader) {
  QStringList lines;
  QByteArrayView all(AHeader);
  while (!all.isEmpty()) {
    const qsizetype newline = all.indexOf('\n');
    QByteArrayView text = newline < 0 ? all : all.first(newline);
    all = newline < 0 ? QByteArrayView() : all.sliced(newline + 1);
    if (text.endsWith('\r')) text.chop(1);
    // Lines without a colon, or whose trimmed name is not Cookie in any case, are skipped.
    const qsizetype colon = text.indexOf(':');
    if (colon < 0 || text.first(colon).trimmed().compare("Cookie", Qt::CaseInsensitive) != 0)
      continue;
    QByteArrayView rest = text.sliced(colon + 1);
    while (!rest.isEmpty()) {
      const qsizetype semi = rest.indexOf(';');
      // Pieces are trimmed, so "a=1; b=2" gives "a = 1" and "b = 2"; '+' stays literal in cookies.
      const QByteArrayView piece = (semi < 0 ? rest : rest.first(semi)).trimmed();
      if (!piece.isEmpty()) lines.append(NameValueLine(piece, false));
      if (semi < 0) break;
      rest = rest.sliced(semi + 1);
    }
  }
  return lines;
}
