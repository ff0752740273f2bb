#include "log/HARExport.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <cstdlib>
#include <string>

#include "log/HTTPLogColumns.h"
#include "log/HTTPLogSearch.h"
#include "log/SqliteUtil.h"

using sqlite_util::TStatement;

namespace {

using TPairs = std::vector<std::pair<QByteArray, QByteArray>>;

// JSON string of UTF-8 text (quotes added). Runs of plain characters are copied at once: bodies
// are most of a HAR file.
void Json(std::string& VOut, const QByteArray& AUtf8) {
  VOut += '"';
  const char* data = AUtf8.constData();
  const qsizetype size = AUtf8.size();
  qsizetype run = 0;
  for (qsizetype i = 0; i < size; ++i) {
    const auto u = static_cast<unsigned char>(data[i]);
    if (u >= 0x20 && u != '"' && u != '\\') continue;
    VOut.append(data + run, static_cast<std::size_t>(i - run));
    run = i + 1;
    switch (u) {
      case '"':
        VOut += "\\\"";
        break;
      case '\\':
        VOut += "\\\\";
        break;
      case '\n':
        VOut += "\\n";
        break;
      case '\r':
        VOut += "\\r";
        break;
      case '\t':
        VOut += "\\t";
        break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        VOut += "\\u00";
        VOut += kHex[u >> 4];
        VOut += kHex[u & 15];
      }
    }
  }
  VOut.append(data + run, static_cast<std::size_t>(size - run));
  VOut += '"';
}

// Stored or wire bytes as text for the file: themselves when valid UTF-8, else read as Latin-1.
void JsonBytes(std::string& VOut, const QByteArray& ABytes) {
  Json(VOut, httplog_search::IndexText(ABytes));
}

void Key(std::string& VOut, const char* AKey) {
  VOut += '"';
  VOut += AKey;
  VOut += "\":";
}

void Pairs(std::string& VOut, const char* AKey, const TPairs& APairs) {
  Key(VOut, AKey);
  VOut += '[';
  for (std::size_t i = 0; i < APairs.size(); ++i) {
    if (i > 0) VOut += ',';
    VOut += "{\"name\":";
    JsonBytes(VOut, APairs[i].first);
    VOut += ",\"value\":";
    JsonBytes(VOut, APairs[i].second);
    VOut += '}';
  }
  VOut += ']';
}

struct THeaderBlock {
  QByteArray FirstLine;  // the request or status line when the block carries one
  TPairs Headers;
};

THeaderBlock SplitHeaders(const QByteArray& AText, bool AResponse) {
  THeaderBlock block;
  bool first = true;
  for (QByteArray line : AText.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    const qsizetype colon = line.indexOf(':');
    const bool startLine =
        first && (AResponse ? line.startsWith("HTTP/") : (colon < 0 || line.indexOf(' ') < colon));
    first = false;
    if (startLine) {
      block.FirstLine = line;
      continue;
    }
    if (colon <= 0) continue;
    block.Headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
  }
  return block;
}

QByteArray HeaderValue(const TPairs& AHeaders, const char* AName) {
  for (const auto& [name, value] : AHeaders) {
    if (name.compare(AName, Qt::CaseInsensitive) == 0) return value;
  }
  return QByteArray();
}

TPairs RequestCookies(const TPairs& AHeaders) {
  TPairs cookies;
  for (const auto& [name, value] : AHeaders) {
    if (name.compare("Cookie", Qt::CaseInsensitive) != 0) continue;
    for (const QByteArray& part : value.split(';')) {
      const QByteArray pair = part.trimmed();
      if (pair.isEmpty()) continue;
      const qsizetype eq = pair.indexOf('=');
      cookies.emplace_back(eq < 0 ? pair : pair.left(eq), eq < 0 ? QByteArray() : pair.mid(eq + 1));
    }
  }
  return cookies;
}

TPairs ResponseCookies(const TPairs& AHeaders) {
  TPairs cookies;
  for (const auto& [name, value] : AHeaders) {
    if (name.compare("Set-Cookie", Qt::CaseInsensitive) != 0) continue;
    const QByteArray pair = value.split(';').front().trimmed();
    const qsizetype eq = pair.indexOf('=');
    if (eq <= 0) continue;
    cookies.emplace_back(pair.left(eq), pair.mid(eq + 1));
  }
  return cookies;
}

// The version token of a request line ("GET /x HTTP/1.1") or status line ("HTTP/1.1 200 OK").
QByteArray LineVersion(const QByteArray& ALine, bool AResponse) {
  const QList<QByteArray> parts = ALine.split(' ');
  if (AResponse) return parts.value(0);
  return parts.size() >= 3 && parts.back().startsWith("HTTP/") ? parts.back() : QByteArray();
}

QByteArray Text(sqlite3_stmt* AStmt, int ACol) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(AStmt, ACol));
  return data ? Utf8ToLatin1(data, sqlite3_column_bytes(AStmt, ACol)) : QByteArray();
}

QByteArray Blob(sqlite3_stmt* AStmt, int ACol) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(AStmt, ACol));
  return data ? QByteArray(data, sqlite3_column_bytes(AStmt, ACol)) : QByteArray();
}

void Number(std::string& VOut, const char* AKey, long long AValue) {
  Key(VOut, AKey);
  VOut += std::to_string(AValue);
}

constexpr const char* kSelect =
    "SELECT DateTime, Elapsed, HTTP, RequestHeader, ResponseHeader, PostParameters, URL, "
    "ContentType, StatusCode, ContentLength, Content FROM HTTPLog WHERE rowid = ?";

// One entry of the log for the row AStmt stands on.
void Entry(std::string& VOut, sqlite3_stmt* AStmt) {
  const QByteArray dateTime = Text(AStmt, 0);
  const long long elapsed = std::max<long long>(0, sqlite3_column_int64(AStmt, 1));
  QByteArray method = Text(AStmt, 2);
  if (method.isEmpty()) method = "GET";
  const QByteArray requestText = Text(AStmt, 3);
  const QByteArray responseText = Text(AStmt, 4);
  const QByteArray post = Blob(AStmt, 5);
  const QByteArray url = Text(AStmt, 6);
  const QByteArray contentType = Text(AStmt, 7);
  const int status =
      sqlite3_column_type(AStmt, 8) == SQLITE_NULL ? 0 : sqlite3_column_int(AStmt, 8);
  const long long contentLength = sqlite3_column_int64(AStmt, 9);
  const THeaderBlock request = SplitHeaders(requestText, false);
  const THeaderBlock response = SplitHeaders(responseText, true);
  QByteArray requestVersion = LineVersion(request.FirstLine, false);
  if (requestVersion.isEmpty()) requestVersion = "HTTP/1.1";
  QByteArray responseVersion = LineVersion(response.FirstLine, true);
  if (responseVersion.isEmpty()) responseVersion = "HTTP/1.1";
  const QList<QByteArray> statusParts = response.FirstLine.split(' ');
  const QByteArray statusText =
      statusParts.size() >= 3 ? statusParts.mid(2).join(' ') : QByteArray();

  VOut += "{";
  Key(VOut, "startedDateTime");
  Json(VOut, HARDateTime(dateTime).toUtf8());
  VOut += ',';
  Number(VOut, "time", elapsed);
  VOut += ",\"request\":{";
  Key(VOut, "method");
  JsonBytes(VOut, method);
  VOut += ',';
  Key(VOut, "url");
  JsonBytes(VOut, url);
  VOut += ',';
  Key(VOut, "httpVersion");
  JsonBytes(VOut, requestVersion);
  VOut += ',';
  Pairs(VOut, "cookies", RequestCookies(request.Headers));
  VOut += ',';
  Pairs(VOut, "headers", request.Headers);
  VOut += ',';
  Pairs(VOut, "queryString", HARQueryString(url));
  if (!post.isEmpty()) {
    VOut += ",\"postData\":{";
    Key(VOut, "mimeType");
    JsonBytes(VOut, HeaderValue(request.Headers, "Content-Type"));
    VOut += ',';
    Key(VOut, "params");
    VOut += "[],";
    Key(VOut, "text");
    if (post.isValidUtf8()) {
      Json(VOut, post);
    } else {
      // Bytes that are not text: base64, marked as the response content marks it.
      Json(VOut, post.toBase64());
      VOut += ",\"encoding\":\"base64\"";
    }
    VOut += '}';
  }
  VOut += ',';
  Number(VOut, "headersSize", requestText.isEmpty() ? -1 : requestText.size() + 2);
  VOut += ',';
  Number(VOut, "bodySize", post.size());
  VOut += "},\"response\":{";
  Number(VOut, "status", std::max(0, status));
  VOut += ',';
  Key(VOut, "statusText");
  JsonBytes(VOut, statusText);
  VOut += ',';
  Key(VOut, "httpVersion");
  JsonBytes(VOut, responseVersion);
  VOut += ',';
  Pairs(VOut, "cookies", ResponseCookies(response.Headers));
  VOut += ',';
  Pairs(VOut, "headers", response.Headers);
  // Read with the row: a blob handle per row costs more than the copy.
  const QByteArray content = Blob(AStmt, 10);
  VOut += ",\"content\":{";
  Number(VOut, "size", content.size());
  VOut += ',';
  Key(VOut, "mimeType");
  JsonBytes(VOut, contentType.isEmpty() ? QByteArray("x-unknown") : contentType);
  if (!content.isEmpty()) {
    VOut += ',';
    Key(VOut, "text");
    if (httplog_search::IsTextType(contentType) && content.isValidUtf8()) {
      Json(VOut, content);
    } else {
      Json(VOut, content.toBase64());
      VOut += ",\"encoding\":\"base64\"";
    }
  }
  VOut += "},";
  Key(VOut, "redirectURL");
  JsonBytes(VOut, HeaderValue(response.Headers, "Location"));
  VOut += ',';
  Number(VOut, "headersSize", responseText.isEmpty() ? -1 : responseText.size() + 2);
  VOut += ',';
  Number(VOut, "bodySize", contentLength > 0 ? contentLength : content.size());
  VOut += "},\"cache\":{},\"timings\":{";
  // The store holds the time from request to the end of the response: it is the wait.
  VOut += "\"blocked\":-1,\"dns\":-1,\"connect\":-1,\"ssl\":-1,\"send\":0,";
  Number(VOut, "wait", elapsed);
  VOut += ",\"receive\":0}}";
}

}  // namespace

namespace {

// The full conversion through the local zone (slow: a time zone lookup).
QString SlowHARDateTime(const QByteArray& AStoredDateTime, int* VOffset) {
  QDateTime local = QDateTime::fromString(QString::fromLatin1(AStoredDateTime),
                                          QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  if (!local.isValid()) local = QDateTime::fromMSecsSinceEpoch(0);
  *VOffset = local.offsetFromUtc();
  // Qt writes a zero offset as "Z"; both are ISO 8601.
  return local.toOffsetFromUtc(*VOffset).toString(Qt::ISODateWithMs);
}

bool StoredForm(const QByteArray& AText) {
  static const char kForm[] = "dddd-dd-dd dd:dd:dd.ddd";
  if (AText.size() != qsizetype(sizeof kForm - 1)) return false;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const bool digit = AText[i] >= '0' && AText[i] <= '9';
    if (kForm[i] == 'd' ? !digit : AText[i] != kForm[i]) return false;
  }
  return true;
}

}  // namespace

QString HARDateTime(const QByteArray& AStoredDateTime) {
  // The zone's offset changes at most on the hour: rows of one hour share one lookup.
  thread_local QByteArray lastHour;
  thread_local int lastOffset = 0;
  if (!StoredForm(AStoredDateTime)) {
    int offset = 0;
    return SlowHARDateTime(AStoredDateTime, &offset);
  }
  const QByteArray hour = AStoredDateTime.left(13);
  if (hour != lastHour) {
    QString slow = SlowHARDateTime(AStoredDateTime, &lastOffset);
    lastHour = hour;
    return slow;
  }
  QByteArray text = AStoredDateTime;
  text[10] = 'T';
  if (lastOffset == 0) {
    text += 'Z';
  } else {
    const int minutes = std::abs(lastOffset) / 60;
    text += lastOffset < 0 ? '-' : '+';
    text += QByteArray::number(minutes / 60).rightJustified(2, '0') + ':' +
            QByteArray::number(minutes % 60).rightJustified(2, '0');
  }
  return QString::fromLatin1(text);
}

TPairs HARQueryString(const QByteArray& AURL) {
  TPairs pairs;
  const qsizetype question = AURL.indexOf('?');
  if (question < 0) return pairs;
  QByteArray query = AURL.mid(question + 1);
  const qsizetype hash = query.indexOf('#');
  if (hash >= 0) query.truncate(hash);
  for (QByteArray part : query.split('&')) {
    if (part.isEmpty()) continue;
    part.replace('+', ' ');
    const qsizetype eq = part.indexOf('=');
    const QByteArray name = eq < 0 ? part : part.left(eq);
    const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
    pairs.emplace_back(QByteArray::fromPercentEncoding(name),
                       QByteArray::fromPercentEncoding(value));
  }
  return pairs;
}

bool WriteHAR(const QString& ADatabaseFile, const std::vector<int64_t>& ARowIds, QIODevice& AOut,
              const THARProgress& AProgress) {
  auto db = sqlite_util::Open(QFile::encodeName(ADatabaseFile).toStdString(), SQLITE_OPEN_READONLY);
  TStatement row(db.get(), kSelect);
  const auto write = [&AOut](const std::string& AText) {
    if (AOut.write(AText.data(), static_cast<qint64>(AText.size())) !=
        static_cast<qint64>(AText.size())) {
      throw std::runtime_error("Could not write the HAR file: " + AOut.errorString().toStdString());
    }
  };
  write(
      "{\"log\":{\"version\":\"1.2\",\"creator\":{\"name\":\"Vantrel\",\"version\":\"1.0\"},"
      "\"pages\":[],\"entries\":[\n");
  std::string entry;
  std::size_t done = 0, written = 0;
  for (const int64_t id : ARowIds) {
    entry.clear();
    {
      const sqlite_util::TResetGuard reset(row);
      sqlite3_bind_int64(row.Get(), 1, id);
      if (row.Step()) {
        if (written++ > 0) entry += ",\n";
        Entry(entry, row.Get());
      }
    }
    write(entry);
    ++done;
    if (AProgress && !AProgress(done)) return false;
  }
  write("\n]}}\n");
  return true;
}

bool ExportHARFile(const QString& ADatabaseFile, const std::vector<int64_t>& ARowIds,
                   const QString& APath, const THARProgress& AProgress) {
  QSaveFile file(APath);
  if (!file.open(QIODevice::WriteOnly)) {
    throw std::runtime_error("Could not create " + APath.toStdString() + ": " +
                             file.errorString().toStdString());
  }
  if (!WriteHAR(ADatabaseFile, ARowIds, file, AProgress)) {
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    throw std::runtime_error("Could not write " + APath.toStdString() + ": " +
                             file.errorString().toStdString());
  }
  return true;
}
