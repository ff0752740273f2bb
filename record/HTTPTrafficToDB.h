#pragma once
// THTTPTrafficToDB: the glue from the proxy's document event to the log writer. Its handler runs
// on a connection thread: it copies the document into a TTrafficDocument (the body cut to the
// writer's content limit) and hands it to the writer, waiting while the writer's queue is full.
// Inflation and the table write happen on the writer's thread.
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/HTTPLogWriter.h"
#include "log/RecordBudget.h"
#include "proxy/HTTPProxyServer.h"

class THTTPTrafficToDB {
 public:
  explicit THTTPTrafficToDB(THTTPLogWriter& AWriter) : Writer_(AWriter) {}

  // The proxy's OnHTTPDocument handler. Takes the exchange's response body copy (the engine is
  // done with it) and leaves it empty; changes nothing else. A writer that is not running (the
  // log is closed) drops the document.
  void HTTPProxyServerHTTPDocument(THTTPProxyServer& ASender, TExchange& VExchange);
  // The same from the document's parts (drivers and tests that have no exchange); takes VStream's
  // bytes.
  void HTTPProxyServerHTTPDocument(THTTPProxyServer& ASender, const std::string& AVantrelIP,
                                   const std::string& AClientIP, const std::string& ADocument,
                                   std::unique_ptr<TMemoryStream>& VStream,
                                   const THeaderList& ALocalHeaders,
                                   const THeaderList& ARemoteHeaders,
                                   std::chrono::system_clock::time_point ATimeStamp,
                                   int64_t AElapsed, const std::string& AHTTPOperation,
                                   const std::string& APostParameters);
  // The event handler to set as the proxy's OnHTTPDocument.
  TOnHTTPDocument Handler();

  // Body copies in flight share ABudget and continue in spool files under ASpoolFolder past
  // it, each kept to the writer's content limit. While the proxy is inactive.
  void SetBodyCopies(std::shared_ptr<TRecordBudget> ABudget, const QString& ASpoolFolder);
  // What to set as the proxy's TProxyOptions::RecordCopy; empty before SetBodyCopies.
  std::function<std::unique_ptr<TBodyCopy>(int64_t)> CopyMaker();

 private:
  THTTPLogWriter& Writer_;
  std::shared_ptr<TRecordBudget> Budget_;
  QString SpoolFolder_;
};

// The document as the writer stores it; the body is cut to AMaxContent bytes (ContentCut set).
// The document takes AStream's bytes (AStream is left empty) rather than copying them. A CONNECT
// document stores no body; its Content-Length line gives its size.
TTrafficDocument TrafficDocumentOf(const std::string& AVantrelIP, const std::string& AClientIP,
                                   const std::string& ADocument, TMemoryStream* AStream,
                                   const THeaderList& ALocalHeaders,
                                   const THeaderList& ARemoteHeaders,
                                   std::chrono::system_clock::time_point ATimeStamp,
                                   int64_t AElapsed, const std::string& AHTTPOperation,
                                   const std::string& APostParameters, qsizetype AMaxContent);

// The same for an exchange: takes VExchange's body copies (a TRecordedBodyCopy's bytes as they
// are, in memory or a spool file); dated from the request's first
// byte, Elapsed its whole duration (upload included), with its phases, sizes and outcome.
TTrafficDocument TrafficDocumentOf(TExchange& VExchange, qsizetype AMaxContent);
// The phases in ms from the exchange's moments, -1 for each that did not happen.
TTrafficDocument::TTimings PhasesOf(const TExchangeTimes& ATimes);

// Status code of a response list: the second blank-separated field of the status line read as
// an integer, -1 when there is no line, no second field or no valid number.
int32_t StatusCodeOf(const THeaderList& ARemoteHeaders);
// Content-Length read as an integer (default 0); 0 gives ABodySize. Negative values stay.
int64_t ContentLengthOf(const THeaderList& ARemoteHeaders, int64_t ABodySize);
