/*
 * Turns a captured exchange into the row the log stores, and supplies the text helpers that job
 * needs. HTTPLogRowOf copies the plain fields and moves the request and response bodies out of the
 * document. It picks the content extension from the media type. A body under a decodable coding is
 * decoded in memory, and a spooled body is read back first unless it was cut. Each reason a body
 * is not stored whole goes into the outcome text and into VNotes. Bodies that stay in spool files
 * enter the row as TSpooledContent for the writer to stream.
 */
#include "log/TrafficDocument.h"

#include "log/ContentDecoder.h"

#include <cstring>
#include <exception>
#include <optional>

namespace {

char LowerAscii(char AChar) {
  // Only ASCII letters fold; bytes of 128 and up compare as they are, so no locale affects
  // matching.
  return (AChar >= 'A' && AChar <= 'Z') ? char(AChar + 32) : AChar;
}

// AWord must already be lower case, because only AText is folded.
bool EqualsNoCase(const QByteArray& AText, const char* AWord) {
  const auto length = static_cast<qsizetype>(std::strlen(AWord));
  if (AText.size() != length) return false;
  for (qsizetype i = 0; i < length; ++i) {
    if (LowerAscii(AText[i]) != AWord[i]) return false;
  }
  return true;
}

// Folds a copy of AText; AWord must already be lower case.
bool ContainsNoCase(const QByteArray& AText, const char* AWord) {
  QByteArray lower = AText;
  for (char& c : lower) c = LowerAscii(c);
  return lower.contains(AWord);
}

// Whole MiB, rounded down: 1,572,864 bytes gives "1 MiB".
QString MiB(qsizetype ABytes) {
  return QString::number(ABytes / (1024 * 1024)) + QStringLiteral(" MiB");
}

}  // namespace

// Byte sizes of the fields plus the struct itself; a body held in a spool file adds nothing here,
// because its bytes are on disk.
qsizetype TTrafficDocument::Bytes() const {
  return VantrelIP.size() + ClientIP.size() + URL.size() + HTTP.size() + RequestHeader.size() +
         ResponseHeader.size() + PostParameters.size() + Content.size() + ContentType.size() +
         ContentEncoding.size() + qsizetype(sizeof(TTrafficDocument));
}

namespace {

// The media type: the value before any parameter, blanks trimmed.
QByteArray MediaType(const QByteArray& AContentType) {
  const qsizetype semicolon = AContentType.indexOf(';');
  // "Text/HTML; charset=utf-8" gives "Text/HTML", which then matches text/html without regard to
  // case.
  return (semicolon < 0 ? AContentType : AContentType.left(semicolon)).trimmed();
}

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
      {"application/json", ".json"},
      {"image/svg+xml", ".svg"},
      {"text/plain", ".txt"},
      {"application/wasm", ".wasm"},
      {"font/woff2", ".woff2"},
      {"font/woff", ".woff"},
      {"font/ttf", ".ttf"},
      {"font/otf", ".otf"},
      {"application/octet-stream", ".bin"},
  };
  const QByteArray type = MediaType(AContentType);
  for (const auto& entry : kExact) {
    if (EqualsNoCase(type, entry.Type)) return entry.Extension;
  }
  // Checked after the exact table, so text/javascript and application/x-javascript both give .js.
  if (ContainsNoCase(type, "javascript")) return ".js";
  // application/ld+json gives .json; a bare "+json" of only five bytes falls through to .bin.
  if (type.size() > 5 && EqualsNoCase(type.right(5), "+json")) return ".json";
  return ".bin";
}

// 312475648 -> "312,475,648".
QByteArray Grouped(int64_t AValue) {
  QByteArray digits = QByteArray::number(static_cast<qlonglong>(AValue < 0 ? -AValue : AValue));
  // Commas go in from the right: the nine digits of 312475648 take one at 6 and then one at 3,
  // giving 312,475,648.
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, ',');
  return AValue < 0 ? "-" + digits : digits;
}

QByteArray LimitText(qsizetype ALimit) {
  constexpr qsizetype kMiB = qsizetype(1024) * 1024;
  // 268435456 gives "256 MiB", 262144 gives "256 KiB", and 1000 gives "1,000 bytes".
  if (ALimit > 0 && ALimit % kMiB == 0) return QByteArray::number(ALimit / kMiB) + " MiB";
  if (ALimit > 0 && ALimit % 1024 == 0) return QByteArray::number(ALimit / 1024) + " KiB";
  return Grouped(ALimit) + " bytes";
}

QByteArray ReadSpool(const TSpoolFile& ASpool) {
  // Sized from the file's length; if reading ends early, the array is truncated to what was
  // actually read.
  QByteArray bytes(static_cast<qsizetype>(ASpool.Size()), Qt::Uninitialized);
  qsizetype at = 0;
  while (at < bytes.size()) {
    const std::size_t got = ASpool.ReadAt(at, bytes.data() + at, std::size_t(bytes.size() - at));
    if (got == 0) break;
    at += static_cast<qsizetype>(got);
  }
  bytes.truncate(at);
  return bytes;
}

// HasPostParameters for a body in a spool file, read in pieces until a byte decides.
bool SpoolHasText(const TSpoolFile& ASpool) {
  // Stops at the first piece that holds a byte above space, so only the leading blank part of the
  // body has to be read.
  char piece[16384];
  for (int64_t at = 0; at < ASpool.Size();) {
    const std::size_t got = ASpool.ReadAt(at, piece, sizeof piece);
    if (got == 0) break;
    if (HasPostParameters(QByteArray::fromRawData(piece, static_cast<qsizetype>(got)))) return true;
    at += static_cast<int64_t>(got);
  }
  return false;
}

// Joins reasons with "; ", so that any outcome already present stays first.
void AddOutcome(QByteArray& VOutcome, const QByteArray& AReason) {
  if (!VOutcome.isEmpty()) VOutcome += "; ";
  VOutcome += AReason;
}

}  // namespace

QString ContentTypeToExtension(const QByteArray& AContentType) {
  return QString::fromLatin1(ExtensionOf(AContentType));
}

QByteArray CutOutcome(qsizetype ALimit, int64_t AWholeSize) {
  return "cut at " + LimitText(ALimit) + " (" + Grouped(AWholeSize) + " bytes)";
}

// Any byte above 0x20 counts, including bytes of 0x80 and up, so one such byte anywhere is enough.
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
  // The request spool enters the row only when it holds text; either way the document lets go of
  // it here, and the file is removed with its last owner.
  if (ADocument.PostSpool) {
    if (SpoolHasText(*ADocument.PostSpool)) {
      row[static_cast<std::size_t>(C::PostParameters)] =
          QVariant::fromValue(TSpooledContent{std::move(ADocument.PostSpool)});
    }
    ADocument.PostSpool.reset();
  } else if (HasPostParameters(ADocument.PostParameters)) {
    row[static_cast<std::size_t>(C::PostParameters)] = ADocument.PostParameters;
  }
  integer(C::StatusCode, ADocument.StatusCode);
  text(C::ContentType, ADocument.ContentType);
  // WireLength counts the origin's bytes before any cut; when it is unknown, the size of Content
  // in memory is used.
  const int64_t bodySize =
      ADocument.WireLength >= 0 ? ADocument.WireLength : int64_t(ADocument.Content.size());
  // A tunnel (StoreContent false) and a response with no body get no extension.
  if (ADocument.StoreContent && bodySize > 0) {
    const char* extension = ExtensionOf(ADocument.ContentType);
    text(C::ContentFileExtension,
         QByteArray::fromRawData(extension, static_cast<qsizetype>(std::strlen(extension))));
  }
  text(C::RequestHeader, ADocument.RequestHeader);
  text(C::ResponseHeader, ADocument.ResponseHeader);
  text(C::ContentEncoding, ADocument.ContentEncoding);
  integer(C::ContentLength, ADocument.ContentLength);
  text(C::URL, ADocument.URL);

  if (ADocument.Timings) {
    const TTrafficDocument::TTimings& t = *ADocument.Timings;
    integer(C::TimeBlocked, t.Blocked);
    integer(C::TimeDNS, t.DNS);
    integer(C::TimeConnect, t.Connect);
    integer(C::TimeTLS, t.TLS);
    integer(C::TimeSend, t.Send);
    integer(C::TimeWait, t.Wait);
    integer(C::TimeReceive, t.Receive);
  }
  if (ADocument.RequestLength >= 0) integer(C::RequestLength, ADocument.RequestLength);
  if (ADocument.WireLength >= 0) integer(C::WireLength, ADocument.WireLength);

  QByteArray outcome = ADocument.Outcome;
  if (ADocument.StoreContent) {
    // Moved out, so that once the row has the body the document no longer holds it.
    QByteArray body = std::move(ADocument.Content);
    std::shared_ptr<const TSpoolFile> spool = std::move(ADocument.ContentSpool);
    const QByteArray coding = DecodableCoding(ADocument.ContentEncoding);
    // Only a whole spooled body with a decodable coding is read back into memory; a cut one stays
    // in its file and is stored as received.
    if (spool && !coding.isEmpty() && !ADocument.ContentCut) {
      // Decoding needs the bytes at hand: the writer reads them back (one body at a time).
      body = ReadSpool(*spool);
      spool.reset();
    }
    // Known only when the whole body was decoded (or needed no decoding) and nothing was cut.
    std::optional<int64_t> decoded;
    const bool identity =
        ADocument.ContentEncoding.isEmpty() || EqualsNoCase(ADocument.ContentEncoding, "identity");
    if (ADocument.ContentCut) {
      // A cut body without a coding still has a known decoded length, the wire length: 312,475,648
      // for a body cut at 256 MiB.
      if (identity) decoded = bodySize;
      VNotes.push_back(QStringLiteral("the body is longer than ") + MiB(AMaxContent) +
                       QStringLiteral(", only its first ") + MiB(AMaxContent) +
                       QStringLiteral(" are stored, as received"));
      // Every cut body gets the note, but the outcome is added only when the known size actually
      // passes the limit.
      if (bodySize > AMaxContent) AddOutcome(outcome, CutOutcome(AMaxContent, bodySize));
    } else if (!coding.isEmpty()) {
      const QString name = QString::fromLatin1(coding);
      try {
        switch (DecodeContentBody(body, ADocument.ContentEncoding, AMaxContent)) {
          case TDecodeResult::Decoded:
          case TDecodeResult::NotEncoded:
            // Both results leave body holding what is to be stored, so its size is the decoded
            // length.
            decoded = body.size();
            break;
          case TDecodeResult::OverLimit:
            VNotes.push_back(QStringLiteral("the ") + name +
                             QStringLiteral(" body inflates to more than ") + MiB(AMaxContent) +
                             QStringLiteral(", it is stored as received (compressed)"));
            AddOutcome(outcome, "stored as received: " + coding + " inflates past " +
                                    LimitText(AMaxContent));
            break;
          case TDecodeResult::Incomplete:
            // An empty body (a 304, a HEAD) labelled with a coding has nothing to decode.
            if (body.isEmpty()) {
              decoded = 0;
            } else {
              AddOutcome(outcome, "stored as received: corrupt " + coding);
            }
            break;
        }
      } catch (const std::exception& error) {
        VNotes.push_back(QString::fromLatin1(error.what()) + QStringLiteral(": the ") + name +
                         QStringLiteral(" body is stored as received"));
        AddOutcome(outcome, "stored as received: corrupt " + coding);
      }
    } else if (identity) {
      // A body without a coding records its own size, from the spool file or from memory; a coding
      // that cannot be decoded records no decoded length.
      decoded = spool ? spool->Size() : int64_t(body.size());
    }
    if (decoded) integer(C::DecodedLength, *decoded);
    // A spool still held here means the body needed no decoding or was cut, so the writer streams
    // the file.
    if (spool) {
      row[static_cast<std::size_t>(C::Content)] = QVariant::fromValue(TSpooledContent{spool});
    } else {
      // QByteArray is shared on copy: the row takes the same bytes.
      row[static_cast<std::size_t>(C::Content)] = body;
    }
  }
  if (!outcome.isEmpty()) text(C::Outcome, outcome);
  // Cleared even when StoreContent is false, so the document holds no response bytes after this
  // call.
  ADocument.Content = QByteArray();
}
