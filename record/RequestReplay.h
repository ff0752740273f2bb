#pragma once
// A recorded request as it can be sent again: its operation, URL, header lines and body, read
// from a row, and the header lines a replay carries (every one but the connection-management
// lines: Connection and the lines it names, Keep-Alive, Proxy-Connection, Proxy-Authorization,
// TE, Trailer, Transfer-Encoding, Upgrade, Expect and Content-Length, which the replay sets from
// the body it sends). Pure functions over bytes.
#include <QByteArray>
#include <QList>
#include <utility>

struct TStoredRequest {
  QByteArray Method;  // "GET", "POST", ...
  QByteArray URL;     // absolute, as recorded
  QByteArray Header;  // header lines, CR LF ended (a leading request line is skipped)
  QByteArray Body;    // the request body (POST data) as recorded
};

using THeaderField = std::pair<QByteArray, QByteArray>;  // name, value (blanks trimmed)

// The header lines a replay sends, in their recorded order.
QList<THeaderField> ReplayHeaderFields(const TStoredRequest& ARequest);
// Whether the request had a Content-Length line (so an empty body is still sent as one).
bool HasContentLength(const TStoredRequest& ARequest);
// Whether the replay sends a body: a method other than GET and HEAD with bytes or a length.
bool SendsBody(const TStoredRequest& ARequest);
// Whether the row is a tunnel (CONNECT), which has no request to send again.
bool IsTunnel(const TStoredRequest& ARequest);
// The bytes that send ARequest to a proxy: the request line with the absolute URL, the replay
// header lines, Content-Length when a body is sent, a blank line and the body.
QByteArray ProxyRequestBytes(const TStoredRequest& ARequest);
