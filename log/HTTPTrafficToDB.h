#pragma once
// The recorder. HTTPProxyServerHTTPDocument runs on a proxy connection thread: unless the
// database is disconnected it copies the document into a new THTTPTrafficToDB and starts it.
// The recorder's thread hands WriteRecord to the GUI thread with a blocking queued call and
// waits; the GUI thread runs the writes one at a time, first in, first out. WriteRecord derives
// the extension, inflates gzip bodies and appends the row through the writer handle; any failure
// is written as one line to AppDir/error.log. The GUI thread deletes the recorder once its write
// has run and its thread has ended.
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Database.h"
#include "WriteHTTPLogTable.h"
#include "proxy/HTTPProxyServer.h"

// Where recorders write: owned by the window (or vantrel-proxy) for the whole run.
struct TRecorderTarget {
  TDatabase* Database = nullptr;
  TWriteHTTPLogTable* WriteHTTPLogTable = nullptr;
  QString AppDir;                // with a trailing separator; error.log lives here
  QObject* GuiObject = nullptr;  // an object living in the GUI thread
};

// The proxy's OnHTTPDocument handler, parameters as the event's. Reads VStream from start to end
// and leaves its position at the end; changes nothing else.
void HTTPProxyServerHTTPDocument(
    TRecorderTarget& ATarget, THTTPProxyServer& ASender, const std::string& AVantrelIP,
    const std::string& AClientIP, const std::string& ADocument,
    std::unique_ptr<TMemoryStream>& VStream, const THeaderList& ALocalHeaders,
    const THeaderList& ARemoteHeaders, std::chrono::system_clock::time_point ATimeStamp,
    int64_t AElapsed, const std::string& AHTTPOperation, const std::string& APostParameters);

// Content-Type value -> ".gif", ".jpg", ".png", ".ico", ".swf", ".htm", ".xml", ".css", ".js";
// ".htm" for anything unrecognised.
QString ContentTypeToExtension(const QByteArray& AContentType);

// Inflates a gzip body in place: skips the gzip header by its flags, reads the rest without its
// 8-byte trailer as a zlib stream in 2048-byte pieces, stops at the stream's end or when the input
// runs out. A body that ends inside its gzip header is left as received. Throws
// std::runtime_error("Decompression error") or ("Unable to initialize decompressor").
void InflateGzipBody(QByteArray& VBody);

// Splits at every ASeparator: "" gives no fields, n separators give n + 1 fields (empty ones too).
std::vector<std::string> SplitByChar(std::string_view AText, char ASeparator);
// Status code of a response list: the second blank-separated field of the status line read as
// an integer, -1 when there is no line, no second field or no valid number.
int32_t StatusCodeOf(const THeaderList& ARemoteHeaders);
// Content-Length read as an integer (default 0); 0 gives ABodySize. Negative values stay.
int64_t ContentLengthOf(const THeaderList& ARemoteHeaders, int64_t ABodySize);
// Whether a POST body holds anything once blanks and control characters are cut from both ends.
bool HasPostParameters(const QByteArray& APostParameters);
// Replaces AppDir/error.log with one line: short date, blank, long time (system locale), " - ",
// the message, CR LF. A file that cannot be written is ignored.
void WriteErrorLog(const QString& AAppDir, const QString& AMessage);

class THTTPTrafficToDB : public QThread {
  Q_OBJECT
 public:
  explicit THTTPTrafficToDB(const TRecorderTarget& ATarget);
  ~THTTPTrafficToDB() override;
  // Copies of everything stored.
  QByteArray VantrelIP, ClientIP, Document, Content, RequestHeader, ResponseHeader;
  QByteArray HTTPOperation, PostParameters;
  QByteArray ContentType, ContentEncoding;
  QDateTime TimeStamp;
  int64_t Elapsed = 0;
  int32_t StatusCode = -1;
  int64_t ContentLength = 0;

  void WriteRecord();  // GUI thread; releases Content whatever the outcome

  // Content-Type value -> extension, as the free function.
  static QString ContentTypeToExtension(const QByteArray& AContentType) {
    return ::ContentTypeToExtension(AContentType);
  }
  // Recorders created and not yet deleted, in the whole process: a program that ends keeps
  // processing events until this is 0, so that no queued write is lost.
  static int LiveRecorders();
  // GUI thread: runs queued writes until no recorder is left, or until AMilliseconds have passed
  // (-1: no limit). Returns whether none is left.
  static bool FinishRecorders(int AMilliseconds = -1);
  // Starts the thread; the GUI thread deletes the recorder after its write, once the thread has
  // ended (during a later write, on a short timer, or in FinishRecorders).
  void StartSelfDeleting();

 protected:
  void run() override { Execute(); }
  void Execute();

 private:
  TRecorderTarget Target_;
};
