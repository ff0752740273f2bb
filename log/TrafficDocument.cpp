#include "log/TrafficDocument.h"

#include "log/ContentDecoder.h"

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

namespace {

const char* ExtensionOf(const QByteArray& AContentType) {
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
    if (EqualsNoCase(AContentType, entry.Type)) return entry.Extension;
  }
  if (ContainsNoCase(AContentType, "javascript")) return ".js";
  return ".htm";
}

}  // namespace

QString ContentTypeToExtension(const QByteArray& AContentType) {
  return QString::fromLatin1(ExtensionOf(AContentType));
}

bool HasPostParameters(const QByteArray& APostParameters) {
  for (const char c : APostParameters) {
    if (static_cast<unsigned char>(c) > ' ') return true;
  }
  return false;
}

void HTTPLogRowOf(TTrafficDocument& ADocument, qsizetype AMaxContent, THTTPLogRow& VRow,
                  std::vector<QString>& VNotes) {
  using C = THTTPLogColumn;
  THTTPLogRow& row = VRow;
  // Each value straight to its stored form (the general HTTPLogStoredValue only for the time).
  const auto text = [&row](C AColumn, const QByteArray& AValue) {
    row[static_cast<std::size_t>(AColumn)] = HTTPLogStoredText(AColumn, AValue);
  };
  const auto integer = [&row](C AColumn, qlonglong AValue) {
    row[static_cast<std::size_t>(AColumn)] = AValue;
  };
  text(C::VantrelIP, ADocument.VantrelIP);
  text(C::ClientIP, ADocument.ClientIP);
  row[static_cast<std::size_t>(C::DateTime)] = HTTPLogStoredValue(C::DateTime, ADocument.DateTime);
  integer(C::Elapsed, ADocument.Elapsed);
  text(C::HTTP, ADocument.HTTP);
  if (HasPostParameters(ADocument.PostParameters)) {
    row[static_cast<std::size_t>(C::PostParameters)] = ADocument.PostParameters;
  }
  integer(C::StatusCode, ADocument.StatusCode);
  text(C::ContentType, ADocument.ContentType);
  const char* extension = ExtensionOf(ADocument.ContentType);
  text(C::ContentFileExtension,
       QByteArray::fromRawData(extension, static_cast<qsizetype>(std::strlen(extension))));
  text(C::RequestHeader, ADocument.RequestHeader);
  text(C::ResponseHeader, ADocument.ResponseHeader);
  text(C::ContentEncoding, ADocument.ContentEncoding);
  integer(C::ContentLength, ADocument.ContentLength);
  text(C::URL, ADocument.URL);

  if (ADocument.StoreContent) {
    QByteArray body = std::move(ADocument.Content);
    if (ADocument.ContentCut) {
      VNotes.push_back(QStringLiteral("the body is longer than ") + MiB(AMaxContent) +
                       QStringLiteral(", only its first ") + MiB(AMaxContent) +
                       QStringLiteral(" are stored, as received"));
    } else if (const QByteArray coding = DecodableCoding(ADocument.ContentEncoding);
               !coding.isEmpty()) {
      const QString name = QString::fromLatin1(coding);
      try {
        if (DecodeContentBody(body, ADocument.ContentEncoding, AMaxContent) ==
            TDecodeResult::OverLimit) {
          VNotes.push_back(QStringLiteral("the ") + name +
                           QStringLiteral(" body inflates to more than ") + MiB(AMaxContent) +
                           QStringLiteral(", it is stored as received (compressed)"));
        }
      } catch (const std::exception& error) {
        VNotes.push_back(QString::fromLatin1(error.what()) + QStringLiteral(": the ") + name +
                         QStringLiteral(" body is stored as received"));
      }
    }
    // QByteArray is shared on copy: the row takes the same bytes.
    row[static_cast<std::size_t>(C::Content)] = body;
  }
  ADocument.Content = QByteArray();
}
