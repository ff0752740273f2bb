/*
 * Builds the Content page's caption strings from a row's header values and sizes. BodyCaption and
 * NoBodyCaption use GroupedNumber for counts and DecodeFieldText to turn raw header bytes into
 * display text.
 */
#include "ui/detail/ContentCaption.h"

#include "ui/detail/TextDecoding.h"

QString GroupedNumber(qint64 AValue) {
  QString digits = QString::number(AValue < 0 ? -AValue : AValue);
  // Commas go in from the right every three digits: for 1234567 one goes in at index 4 and then at
  // index 1, giving 1,234,567.
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return AValue < 0 ? QLatin1Char('-') + digits : digits;
}

QString BodyCaption(const QByteArray& AContentType, qint64 ADecodedSize, qint64 AWireLength,
                    const QByteArray& AContentEncoding) {
  const QByteArray type = AContentType.trimmed();
  QString caption = type.isEmpty() ? QStringLiteral("no Content-Type") : DecodeFieldText(type);
  caption += QStringLiteral(", ") + GroupedNumber(ADecodedSize) +
             (ADecodedSize == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
  // Nothing is added when the wire length is 0 or less or equals the decoded size; 5000 on the
  // wire with no encoding or identity gives " (5,000 on the wire)".
  if (AWireLength > 0 && AWireLength != ADecodedSize) {
    const QByteArray encoding = AContentEncoding.trimmed();
    caption += QStringLiteral(" (") + GroupedNumber(AWireLength) + QLatin1Char(' ') +
               (encoding.isEmpty() || encoding.compare("identity", Qt::CaseInsensitive) == 0
                    ? QStringLiteral("on the wire")
                    : DecodeFieldText(encoding)) +
               QLatin1Char(')');
  }
  return caption;
}

QString NoBodyCaption(const QByteArray& AResponseHeader, int AStatusCode) {
  // "HTTP/1.1 304 Not Modified\r\n..." -> "304 Not Modified".
  QByteArray line = AResponseHeader.left(AResponseHeader.indexOf('\n')).trimmed();
  const qsizetype blank = line.indexOf(' ');
  QString status;
  if (line.startsWith("HTTP/") && blank > 0)
    status = DecodeFieldText(line.mid(blank + 1).trimmed());
  // Without a readable status line the numeric code stands alone, and with neither the caption
  // reads "No response, no body".
  if (status.isEmpty() && AStatusCode > 0) status = QString::number(AStatusCode);
  if (status.isEmpty()) status = QStringLiteral("No response");
  return status + QStringLiteral(", no body");
}
