#include "log/TrafficDocument.h"

#include <cstring>
#include <exception>

namespace {

char LowerAscii(char AChar) {
  return (AChar >= 'A' && AChar <= 'Z') ? char(AChar + 32) : AChar;
}

bool EqualsNoCase(const QByteArray& AText, const char* AWord) {
  const auto length = static_cast<qsizetype>(std::strlen(AWord));
  if (AText.size() != length) return false;
  for (qsizetype i = 0; i < length; ++i) {
    if (LowerAscii(AText[i]) != AWord[i]) return false;
  }
  return true;
}

bool ContainsNoCase(const QByteArray& AText, const char* AWord) {
  QByteArray lower = AText;
  for (char& c : lower) c = LowerAscii(c);
  return lower.contains(AWord);
}

QString MiB(qsizetype ABytes) {
  return QString::number(ABytes / (1024 * 1024)) + QStringLiteral(" MiB");
}

}  // namespace

qsizetype TTrafficDocument::Bytes() const {
  return VantrelIP.size() + ClientIP.size() + URL.size() + HTTP.size() + RequestHeader.size() +
         ResponseHeader.size() + PostParameters.size() + Content.size() + ContentType.size() +
         ContentEncoding.size() + qsizetype(sizeof(TTrafficDocument));
}

QString ContentTypeToExtension(const QByteArray& AContentType) {
  struct TEntry {
    const char* Type;
    const char* Extension;
  };
  static constexpr TEntry kExact[] = {
      {"image/gif", ".gif"},
      {"image/jpeg", ".jpg"},
      {"image/png", ".png"},
      {"image/x-icon", ".ico"},
      {"application/x-shockwave-flash", ".swf"},
      {"text/html", ".htm"},
      {"text/xml", ".xml"},
      {"text/css", ".css"},
  };
  for (const auto& entry : kExact) {
    if (EqualsNoCase(AContentType, entry.Type)) return QString::fromLatin1(entry.Extension);
  }
  if (ContainsNoCase(AContentType, "javascript")) return QStringLiteral(".js");
  return QStringLiteral(".htm");
}

bool HasPostParameters(const QByteArray& APostParameters) {
  for (const char c : APostParameters) {
    if (static_cast<unsigned char>(c) > ' ') return true;
  }
  return false;
}

THTTPLogRow HTTPLogRowOf(TTrafficDocument& ADocument, qsizetype AMaxContent,
                         std::vector<QString>& VNotes) {
  using C = THTTPLogColumn;
  THTTPLogRow row;
  const auto set = [&row](C AColumn, const QVariant& AValue) {
    row[static_cast<std::size_t>(AColumn)] = HTTPLogStoredValue(AColumn, AValue);
  };
  set(C::VantrelIP, ADocument.VantrelIP);
  set(C::ClientIP, ADocument.ClientIP);
  set(C::DateTime, ADocument.DateTime);
  set(C::Elapsed, QVariant::fromValue<qlonglong>(ADocument.Elapsed));
  set(C::HTTP, ADocument.HTTP);
  if (HasPostParameters(ADocument.PostParameters)) set(C::PostParameters, ADocument.PostParameters);
  set(C::StatusCode, QVariant::fromValue<qlonglong>(ADocument.StatusCode));
  set(C::ContentType, ADocument.ContentType);
  set(C::ContentFileExtension, ContentTypeToExtension(ADocument.ContentType).toLatin1());
  set(C::RequestHeader, ADocument.RequestHeader);
  set(C::ResponseHeader, ADocument.ResponseHeader);
  set(C::ContentEncoding, ADocument.ContentEncoding);
  set(C::ContentLength, QVariant::fromValue<qlonglong>(ADocument.ContentLength));
  set(C::URL, ADocument.URL);

  if (ADocument.StoreContent) {
    QByteArray body = std::move(ADocument.Content);
    if (ADocument.ContentCut) {
      VNotes.push_back(QStringLiteral("the body is longer than ") + MiB(AMaxContent) +
                       QStringLiteral(", only its first ") + MiB(AMaxContent) +
                       QStringLiteral(" are stored, as received"));
    } else if (ADocument.ContentEncoding.size() >= 4 &&
               EqualsNoCase(ADocument.ContentEncoding.left(4), "gzip")) {
      try {
        if (InflateGzipBody(body, AMaxContent) == TInflateResult::OverLimit) {
          VNotes.push_back(QStringLiteral("the gzip body inflates to more than ") +
                           MiB(AMaxContent) +
                           QStringLiteral(", it is stored as received (compressed)"));
        }
      } catch (const std::exception& error) {
        VNotes.push_back(QString::fromLatin1(error.what()) +
                         QStringLiteral(": the gzip body is stored as received"));
      }
    }
    // QByteArray is shared on copy: the row takes the same bytes.
    row[static_cast<std::size_t>(C::Content)] = body;
  }
  ADocument.Content = QByteArray();
  return row;
}
