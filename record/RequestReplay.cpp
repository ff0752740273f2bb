/*
 * Turns a stored request into the bytes that send it to a proxy again. AllFields splits the
 * recorded header block into name and value pairs, joining folded lines and skipping anything not
 * shaped like a field. ReplayHeaderFields drops the connection-management lines and any names the
 * Connection lines list. ProxyRequestBytes then writes the request line, the kept fields, a
 * Content-Length of its own when SendsBody says a body goes out, a blank line and the body.
 */
#include "record/RequestReplay.h"

namespace {

// Every header line of the request (name, value); the request line, if recorded, is skipped.
QList<THeaderField> AllFields(const TStoredRequest& ARequest) {
  QList<THeaderField> fields;
  QByteArrayView rest(ARequest.Header);
  // Lines end at LF with an optional CR before it, and a last line without LF is still read; empty
  // lines are skipped, not taken as the header's end.
  while (!rest.isEmpty()) {
    const qsizetype newline = rest.indexOf('\n');
    QByteArrayView line = newline < 0 ? rest : rest.first(newline);
    rest = newline < 0 ? QByteArrayView() : rest.sliced(newline + 1);
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    // A folded continuation line belongs to the field before it.
    if ((line[0] == ' ' || line[0] == '\t') && !fields.isEmpty()) {
      // Fields keep their order, and a folded value joins the one before it with a single blank.
      fields.back().second += ' ' + line.trimmed().toByteArray();
      continue;
    }
    // A field name holds no blank: a recorded request line ("GET http://h/ HTTP/1.1") or a stray
    // folded line is no field.
    const qsizetype colon = line.indexOf(':');
    // A colon at index 0 or no colon at all means no name, so the line is skipped.
    if (colon <= 0) continue;
    const QByteArrayView name = line.first(colon);
    if (name.contains(' ') || name.contains('\t')) continue;
    fields.append({name.toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
  }
  return fields;
}

bool NameIs(const QByteArray& AName, const char* AOther) {
  return AName.compare(AOther, Qt::CaseInsensitive) == 0;
}

}  // namespace

QList<THeaderField> ReplayHeaderFields(const TStoredRequest& ARequest) {
  // Content-Length is listed because ProxyRequestBytes writes its own from the body it sends.
  static const char* const kConnectionFields[] = {
      "Connection",        "Keep-Alive", "Proxy-Connection", "Proxy-Authorization", "TE", "Trailer",
      "Transfer-Encoding", "Upgrade",    "Expect",           "Content-Length"};
  const QList<THeaderField> all = AllFields(ARequest);
  // Connection names further lines that belong to this one connection only.
  QList<QByteArray> named;
  for (const THeaderField& field : all) {
    if (!NameIs(field.first, "Connection")) continue;
    // For "Connection: close, X-Foo" the tokens "close" and "X-Foo" are collected, so any X-Foo
    // line is dropped too.
    for (const QByteArray& token : field.second.split(','))
      if (!token.trimmed().isEmpty()) named.append(token.trimmed());
  }
  QList<THeaderField> result;
  for (const THeaderField& field : all) {
    bool drop = false;
    // All name matches ignore case.
    for (const char* name : kConnectionFields) drop = drop || NameIs(field.first, name);
    for (const QByteArray& name : named) drop = drop || NameIs(field.first, name.constData());
    if (!drop) result.append(field);
  }
  return result;
}

bool HasContentLength(const TStoredRequest& ARequest) {
  for (const THeaderField& field : AllFields(ARequest))
    if (NameIs(field.first, "Content-Length")) return true;
  return false;
}

bool SendsBody(const TStoredRequest& ARequest) {
  if (ARequest.Method == "GET" || ARequest.Method == "HEAD") return false;
  // A POST with an empty body and a recorded Content-Length still sends "Content-Length: 0".
  return !ARequest.Body.isEmpty() || HasContentLength(ARequest);
}

bool IsTunnel(const TStoredRequest& ARequest) {
  return ARequest.Method == "CONNECT";
}

QByteArray ProxyRequestBytes(const TStoredRequest& ARequest) {
  QByteArray bytes = ARequest.Method + ' ' + ARequest.URL + " HTTP/1.1\r\n";
  for (const THeaderField& field : ReplayHeaderFields(ARequest))
    bytes += field.first + ": " + field.second + "\r\n";
  const bool body = SendsBody(ARequest);
  // The length comes from the body's actual size, not from any recorded value.
  if (body) bytes += "Content-Length: " + QByteArray::number(ARequest.Body.size()) + "\r\n";
  bytes += "\r\n";
  if (body) bytes += ARequest.Body;
  return bytes;
}
