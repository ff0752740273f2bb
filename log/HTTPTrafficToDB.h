#pragma once
// The recorder. HTTPProxyServerHTTPDocument runs on a proxy connection thread: unless the
// database is disconnected it copies the document into a new THTTPTrafficToDB and starts it.
// The recorder's thread hands WriteRecord to the GUI thread with a blocking queued call and
// waits; the GUI thread runs the writes one at a time, first in, first out. WriteRecord derives
// the extension, inflates gzip bodies and appends the row through the writer handle; any failure
// is written as one line to AppDir/error.log. The recorder deletes itself when its write has run.
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>
#include <cstdint>
#include <string>

#include "Database.h"
#include "WriteHTTPLogTable.h"
#include "proxy/HTTPProxyServer.h"

// Where recorders write: owned by the window (or vantrel-proxy) for the whole run.
struct TRecorderTarget {
  TDatabase* Database = nullptr;
  TWriteHTTPLogTable* WriteHTTPLogTable = nullptr;
  QString AppDir;             // with a trailing separator; error.log lives here
  QObject* GuiObject = nullptr;  // an object living in the GUI thread
};

// The proxy's OnHTTPDocument handler, parameters as the event's. Reads VStream from start to end
// and leaves its position at the end; changes nothing else.
void HTTPProxyServerHTTPDocument(TRecorderTarget& ATarget, THTTPProxyServer& ASender,
                                 const std::string& AVantrelIP, const std::string& AClientIP,
                                 const std::string& ADocument,
                                 std::unique_ptr<TMemoryStream>& VStream,
                                 const THeaderList& ALocalHeaders,
                                 const THeaderList& ARemoteHeaders,
                                 std::chrono::system_clock::time_point ATimeStamp, int64_t AElapsed,
                                 const std::string& AHTTPOperation,
                                 const std::string& APostParameters);

// Content-Type value -> ".gif", ".jpg", ".png", ".ico", ".swf", ".htm", ".xml", ".css", ".js";
// ".htm" for anything unrecognised.
QString ContentTypeToExtension(const QByteArray& AContentType);

// Inflates a gzip body in place; throws std::runtime_error("Decompression error") or
// ("Unable to initialize decompressor").
void InflateGzipBody(QByteArray& VBody);

class THTTPTrafficToDB : public QThread {
  Q_OBJECT
 public:
  explicit THTTPTrafficToDB(const TRecorderTarget& ATarget);
  // Copies of everything stored.
  QByteArray VantrelIP, ClientIP, Document, Content, RequestHeader, ResponseHeader;
  QByteArray HTTPOperation, PostParameters;
  QDateTime TimeStamp;
  int64_t Elapsed = 0;

  void WriteRecord();  // GUI thread

 protected:
  void run() override { Execute(); }
  void Execute();

 private:
  TRecorderTarget Target_;
};
