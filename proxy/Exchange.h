#pragma once
// TExchange: one request and its response as the engine relays them, from the request line's
// first byte to the end: what was asked and answered (with copies of both bodies), when each
// phase began and ended, how many bytes went each way, and how it ended. The connection's thread
// fills it and hands it to the document event; a tunnel and an error response the proxy wrote
// itself are exchanges too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "proxy/HeaderList.h"
#include "proxy/MemoryStream.h"

class TLiveExchange;

// The recorder's own copy of one body while its exchange is in flight, made by
// TProxyOptions::RecordCopy: it decides what it keeps and where (memory or disk) and how much;
// the engine only appends every body byte as it passes.
class TBodyCopy {
 public:
  virtual ~TBodyCopy() = default;
  virtual void Append(const char* AData, std::size_t ASize) = 0;
};

// Phase moments on the steady clock; a default (zero) time_point is a phase that did not happen.
struct TExchangeTimes {
  using TPoint = std::chrono::steady_clock::time_point;
  TPoint Began;  // first byte of the request line at hand
  TPoint DnsStart, DnsEnd;
  TPoint ConnectStart, ConnectEnd;  // TCP connect to the origin (not for a reused connection)
  TPoint TlsStart, TlsEnd;
  TPoint SendStart, SendEnd;  // request head and body handed to the origin
  TPoint FirstByte;           // first byte of the origin's response
  TPoint End;                 // the exchange is over (last byte to the browser, or failure)

  // Milliseconds from AFrom to ATo; -1 when either did not happen.
  static int64_t Ms(TPoint AFrom, TPoint ATo);
  static bool Happened(TPoint APoint) { return APoint != TPoint(); }
};

struct TExchange {
  // Request. Method is the method as written for methods outside the command table ("PUT"),
  // else "GET", "POST", "HEAD" or "CONNECT". URL is the document URL, or the target as written
  // when it is no URL (and a tunnel's "host:port").
  std::string Method;
  std::string URL;
  std::string Scheme = "http";  // "http", or "https" inside a decrypted tunnel
  THeaderList RequestHeaders;   // the browser's header lines, without the request line
  std::string RequestBody;      // a copy of the request body (de-chunked)
  // With TProxyOptions::RecordCopy set, the copies go here instead of RequestBody and
  // ResponseBody (null when there was no body or nobody listens).
  std::unique_ptr<TBodyCopy> RequestCopy, ResponseCopy;

  // Response. ResponseHeaders starts with the status line; for a tunnel it holds the status
  // line sent to the browser and "Content-Length: N" with the bytes that came from the origin.
  // ResponseBody holds a copy of the body (at most TProxyOptions::MaxRecordedBody bytes, and
  // only while a handler listens), positioned at 0; never null when the event fires.
  THeaderList ResponseHeaders;
  std::unique_ptr<TMemoryStream> ResponseBody = std::make_unique<TMemoryStream>();

  // Time. TimeStamp is the wall-clock moment the row is dated with and Elapsed the
  // milliseconds it shows (both counted from the origin connection, as recorded so far).
  std::chrono::system_clock::time_point TimeStamp = std::chrono::system_clock::now();
  int64_t Elapsed = 0;
  TExchangeTimes Times;

  // Sizes: request body bytes received from the browser; response body bytes as the origin sent
  // them (before any de-chunking), counted also where no copy is kept.
  uint64_t RequestBodyBytes = 0;
  uint64_t ResponseBodyBytes = 0;

  // Addresses: the proxy's and the browser's end of the browser connection, the origin's.
  std::string VantrelIP, ClientIP;
  std::string OriginIP;
  int OriginPort = 0;

  // How it ended: empty when complete; else a short text such as "browser left", "origin
  // closed early" or "stopped".
  std::string Outcome;

  // The live registry's entry while the exchange is in flight (bytes so far go there), or null.
  TLiveExchange* Live = nullptr;
};
