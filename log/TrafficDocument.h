#pragma once
// TTrafficDocument: one relayed document as handed to the log writer, everything copied, the
// body as received. HTTPLogRowOf turns it into the row to store: the content file extension
// derived, sized texts cut, a gzip body inflated (bounded). No engine types here.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/GzipInflate.h"
#include "log/HTTPLogColumns.h"
#include "log/SpoolFile.h"

struct TTrafficDocument {
  QByteArray VantrelIP, ClientIP, URL, HTTP;
  QByteArray RequestHeader, ResponseHeader;  // the lines, each ended by CR LF
  // When set, the addresses, URL, HTTP, the header blocks, ContentType and ContentEncoding read
  // this one block in place (QByteArray::fromRawData): whoever keeps a copy of them (or of a row
  // made from them) keeps this too.
  std::shared_ptr<const char[]> TextOwner;
  QByteArray PostParameters;  // the request body (any method but GET)
  // As for Content below: the bytes PostParameters reads in place, or the spool file that holds
  // the request body instead (PostParameters empty).
  std::shared_ptr<const std::string> PostOwner;
  std::shared_ptr<const TSpoolFile> PostSpool;
  QByteArray Content;  // the response body as received
  // When set, Content reads these bytes in place (QByteArray::fromRawData) instead of a copy
  // of them: whoever keeps a copy of Content (or of a row made from it) keeps this too.
  std::shared_ptr<const std::string> ContentOwner;
  // When set, the body is in this spool file instead (Content empty): the writer streams it.
  std::shared_ptr<const TSpoolFile> ContentSpool;
  QByteArray ContentType, ContentEncoding;
  QDateTime DateTime;
  int64_t Elapsed = 0;
  int32_t StatusCode = -1;
  int64_t ContentLength = 0;
  bool StoreContent = true;  // false for a tunnel: it has no body to store
  bool ContentCut = false;   // the body was longer than the limit and was cut at hand-off

  // The phases of the exchange in ms, -1 for one that did not happen; unset (NULL columns) when
  // the engine did not time them.
  struct TTimings {
    int64_t Blocked = -1, DNS = -1, Connect = -1, TLS = -1, Send = -1, Wait = -1, Receive = -1;
  };
  std::optional<TTimings> Timings;
  int64_t RequestLength = -1;  // request body bytes as received; -1 unknown (NULL)
  int64_t WireLength = -1;     // response body bytes from the origin (before any cut); -1 unknown
  QByteArray Outcome;          // the engine's reason the exchange is not complete, or empty

  // Bytes this document holds in memory (what the writer's queue counts).
  qsizetype Bytes() const;
};

// Content-Type value -> ".gif", ".jpg", ".png", ".ico", ".swf", ".htm", ".xml", ".css", ".js",
// ".json", ".svg", ".txt", ".wasm", ".woff2", ".woff", ".ttf", ".otf", ".bin". The media type
// (the value before any ';' parameter, blanks trimmed) is compared without regard to case;
// "javascript" anywhere gives ".js", a "+json" suffix ".json", anything else ".bin".
QString ContentTypeToExtension(const QByteArray& AContentType);
// "cut at 256 MiB (312,475,648 bytes)": the Outcome of a body longer than the limit.
QByteArray CutOutcome(qsizetype ALimit, int64_t AWholeSize);
// Whether a request body holds anything once blanks and control characters are cut from both ends.
bool HasPostParameters(const QByteArray& APostParameters);

// Fills VRow (all NULL on entry) with the row for ADocument. Inflates a body whose
// Content-Encoding begins with "gzip" (any case) up to AMaxContent bytes; a body that cannot be
// inflated (bad data, past the limit) is kept as received and says so in Outcome, as does a
// body cut at the limit. A bodiless response and a tunnel get no extension. Each thing that kept
// the document from being stored whole is added to VNotes as a sentence. Releases ADocument's body.
// Throws std::invalid_argument for a value that does not fit its column, VRow keeping what was set.
void HTTPLogRowOf(TTrafficDocument& ADocument, qsizetype AMaxContent, THTTPLogRow& VRow,
                  std::vector<QString>& VNotes);
