#include "log/HARExport.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>

#include "log/HTTPLogColumns.h"
#include "log/HTTPLogSearch.h"
#include "log/SqliteUtil.h"

using sqlite_util::TStatement;

namespace {

using TPairs = std::vector<std::pair<QByteArray, QByteArray>>;
using std::string_view;

// Bytes that a JSON string cannot hold as they are: controls, the quote and the backslash.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = table['\\'] = true;
  return table;
}();

// JSON string of UTF-8 text (quotes added). Runs of plain bytes are copied at once: bodies are
// most of a HAR file.
void Json(std::string& VOut, string_view AUtf8) {
  VOut += '"';
  const char* data = AUtf8.data();
  const std::size_t size = AUtf8.size();
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto u = static_cast<unsigned char>(data[i]);
    if (!kNeedsEscape[u]) continue;
    VOut.append(data + run, i - run);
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
  VOut.append(data + run, size - run);
  VOut += '"';
}

void Json(std::string& VOut, const QByteArray& AUtf8) {
  Json(VOut, string_view(AUtf8.constData(), static_cast<std::size_t>(AUtf8.size())));
}

bool Ascii(string_view AText) {
  return std::all_of(AText.begin(), AText.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Stored or wire bytes as text for the file: themselves when valid UTF-8, else read as Latin-1.
void JsonBytes(std::string& VOut, string_view ABytes) {
  if (Ascii(ABytes) ||
      QByteArrayView(ABytes.data(), static_cast<qsizetype>(ABytes.size())).isValidUtf8()) {
    Json(VOut, ABytes);
  } else {
    Json(VOut, Latin1ToUtf8(ABytes.data(), static_cast<qsizetype>(ABytes.size())));
  }
}

void JsonBytes(std::string& VOut, const QByteArray& ABytes) {
  JsonBytes(VOut, string_view(ABytes.constData(), static_cast<std::size_t>(ABytes.size())));
}

// Base64 of ABytes, appended as a JSON string (its letters need no escape).
void JsonBase64(std::string& VOut, string_view ABytes) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  VOut += '"';
  const std::size_t start = VOut.size();
  VOut.resize(start + (ABytes.size() + 2) / 3 * 4);
  char* out = VOut.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(ABytes.data());
  std::size_t i = 0;
  for (; i + 3 <= ABytes.size(); i += 3) {
    const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
    *out++ = kLetters[v >> 18];
    *out++ = kLetters[(v >> 12) & 63];
    *out++ = kLetters[(v >> 6) & 63];
    *out++ = kLetters[v & 63];
  }
  if (i < ABytes.size()) {
    const bool two = i + 1 < ABytes.size();
    const unsigned v = (unsigned(in[i]) << 16) | (two ? unsigned(in[i + 1]) << 8 : 0u);
    *out++ = kLetters[v >> 18];
    *out++ = kLetters[(v >> 12) & 63];
    *out++ = two ? kLetters[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  VOut += '"';
}

// A body or POST data: as text when ATextual and valid UTF-8, else base64 marked as such.
void JsonBody(std::string& VOut, string_view ABytes, bool ATextual) {
  if (ATextual &&
      QByteArrayView(ABytes.data(), static_cast<qsizetype>(ABytes.size())).isValidUtf8()) {
    Json(VOut, ABytes);
  } else {
    JsonBase64(VOut, ABytes);
    VOut += ",\"encoding\":\"base64\"";
  }
}

void Key(std::string& VOut, const char* AKey) {
  VOut += '"';
  VOut += AKey;
  VOut += "\":";
}

void Number(std::string& VOut, const char* AKey, long long AValue) {
  Key(VOut, AKey);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, AValue).ptr;
  VOut.append(digits, end);
}

template <typename TPairList>
void Pairs(std::string& VOut, const char* AKey, const TPairList& APairs) {
  Key(VOut, AKey);
  VOut += '[';
  bool first = true;
  for (const auto& [name, value] : APairs) {
    if (!first) VOut += ',';
    first = false;
    VOut += "{\"name\":";
    JsonBytes(VOut, name);
    VOut += ",\"value\":";
    JsonBytes(VOut, value);
    VOut += '}';
  }
  VOut += ']';
}

string_view Trimmed(string_view AText) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!AText.empty() && space(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && space(AText.back())) AText.remove_suffix(1);
  return AText;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(string_view AName, string_view AOther) {
  return AName.size() == AOther.size() &&
         std::equal(AName.begin(), AName.end(), AOther.begin(),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

// One side of the exchange as the store holds it: its header block, split.
struct TMessage {
  string_view Text;       // the whole block
  string_view FirstLine;  // the request or status line when the block carries one
  std::vector<std::pair<string_view, string_view>> Headers;

  TMessage(string_view AText, bool AResponse) : Text(AText) {
    bool first = true;
    while (!AText.empty()) {
      const std::size_t end = AText.find('\n');
      string_view line = AText.substr(0, end);
      AText.remove_prefix(end == string_view::npos ? AText.size() : end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;
      const std::size_t colon = line.find(':');
      const bool startLine =
          first && (AResponse ? line.substr(0, 5) == "HTTP/"
                              : (colon == string_view::npos || line.find(' ') < colon));
      first = false;
      if (startLine) {
        FirstLine = line;
      } else if (colon != string_view::npos && colon > 0) {
        Headers.emplace_back(Trimmed(line.substr(0, colon)), Trimmed(line.substr(colon + 1)));
      }
    }
  }

  string_view Value(string_view AName) const {
    for (const auto& [name, value] : Headers) {
      if (SameName(name, AName)) return value;
    }
    return {};
  }

  // "httpVersion", "cookies" and "headers", as request and response both carry them.
  void WriteHead(std::string& VOut, string_view AVersion, const TPairs& ACookies) const {
    Key(VOut, "httpVersion");
    JsonBytes(VOut, AVersion.empty() ? string_view("HTTP/1.1") : AVersion);
    VOut += ',';
    Pairs(VOut, "cookies", ACookies);
    VOut += ',';
    Pairs(VOut, "headers", Headers);
  }

  // "headersSize" and "bodySize" (the block as sent: its lines and the empty line after them).
  void WriteSizes(std::string& VOut, long long ABodySize) const {
    Number(VOut, "headersSize", Text.empty() ? -1 : static_cast<long long>(Text.size()) + 2);
    VOut += ',';
    Number(VOut, "bodySize", ABodySize);
  }
};

QByteArray Bytes(string_view AText) {
  return QByteArray(AText.data(), static_cast<qsizetype>(AText.size()));
}

TPairs RequestCookies(const TMessage& ARequest) {
  TPairs cookies;
  for (const auto& [name, value] : ARequest.Headers) {
    if (!SameName(name, "Cookie")) continue;
    for (const QByteArray& part : Bytes(value).split(';')) {
      const QByteArray pair = part.trimmed();
      if (pair.isEmpty()) continue;
      const qsizetype eq = pair.indexOf('=');
      cookies.emplace_back(eq < 0 ? pair : pair.left(eq), eq < 0 ? QByteArray() : pair.mid(eq + 1));
    }
  }
  return cookies;
}

TPairs ResponseCookies(const TMessage& AResponse) {
  TPairs cookies;
  for (const auto& [name, value] : AResponse.Headers) {
    if (!SameName(name, "Set-Cookie")) continue;
    const QByteArray pair = Bytes(value.substr(0, value.find(';'))).trimmed();
    const qsizetype eq = pair.indexOf('=');
    if (eq <= 0) continue;
    cookies.emplace_back(pair.left(eq), pair.mid(eq + 1));
  }
  return cookies;
}

// The version token of a request line ("GET /x HTTP/1.1") or status line ("HTTP/1.1 200 OK").
string_view LineVersion(string_view ALine, bool AResponse) {
  if (AResponse) return ALine.substr(0, ALine.find(' '));
  const std::size_t space = ALine.rfind(' ');
  if (space == string_view::npos || ALine.find(' ') == space) return {};
  const string_view last = ALine.substr(space + 1);
  return last.substr(0, 5) == "HTTP/" ? last : string_view();
}

// The reason phrase of a status line: what follows the code.
string_view StatusText(string_view ALine) {
  const std::size_t first = ALine.find(' ');
  if (first == string_view::npos) return {};
  const std::size_t second = ALine.find(' ', first + 1);
  return second == string_view::npos ? string_view() : ALine.substr(second + 1);
}

// A stored text column as the bytes it stands for (the store keeps each byte as Latin-1 in
// UTF-8): a view of the row's own text when that is plain ASCII, as it almost always is, else a
// converted copy held in VKeep. Valid while the statement stays on the row.
string_view StoredText(sqlite3_stmt* AStmt, int ACol, QByteArray& VKeep) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(AStmt, ACol));
  if (data == nullptr) return {};
  const string_view text(data, static_cast<std::size_t>(sqlite3_column_bytes(AStmt, ACol)));
  if (Ascii(text)) return text;
  VKeep = Utf8ToLatin1(text.data(), static_cast<qsizetype>(text.size()));
  return {VKeep.constData(), static_cast<std::size_t>(VKeep.size())};
}

string_view BlobView(sqlite3_stmt* AStmt, int ACol) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(AStmt, ACol));
  return data ? string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(AStmt, ACol)))
              : string_view();
}

constexpr const char* kSelect =
    "SELECT DateTime, Elapsed, HTTP, RequestHeader, ResponseHeader, PostParameters, URL, "
    "ContentType, StatusCode, ContentLength, Content, TimeBlocked, TimeDNS, TimeConnect, TimeTLS, "
    "TimeSend, TimeWait, TimeReceive FROM HTTPLog WHERE rowid = ?";
constexpr int kFirstPhase = 11;

// "time" and "timings" from the stored phases (kFirstPhase on, -1 for a phase that did not
// happen). A row stored before phases were kept (all NULL) has only its elapsed time: the wait.
void Timings(std::string& VOut, sqlite3_stmt* AStmt, long long AElapsed) {
  long long phase[7];
  bool stored = false;
  for (int i = 0; i < 7; ++i) {
    const bool null = sqlite3_column_type(AStmt, kFirstPhase + i) == SQLITE_NULL;
    stored = stored || !null;
    phase[i] = null ? -1 : std::max<long long>(-1, sqlite3_column_int64(AStmt, kFirstPhase + i));
  }
  if (!stored) {
    Number(VOut, "time", AElapsed);
    VOut += ",\"timings\":{\"blocked\":-1,\"dns\":-1,\"connect\":-1,\"ssl\":-1,\"send\":0,";
    Number(VOut, "wait", AElapsed);
    VOut += ",\"receive\":0}";
    return;
  }
  const auto [blocked, dns, tcp, tls, send, wait, receive] =
      std::tuple(phase[0], phase[1], phase[2], phase[3], phase[4], phase[5], phase[6]);
  long long total = 0;
  for (const long long value : phase) total += std::max(0LL, value);
  // HAR counts the TLS handshake inside connect as well as on its own.
  const long long connect = tcp < 0 && tls < 0 ? -1 : std::max(0LL, tcp) + std::max(0LL, tls);
  Number(VOut, "time", total);
  VOut += ",\"timings\":{";
  Number(VOut, "blocked", blocked);
  VOut += ',';
  Number(VOut, "dns", dns);
  VOut += ',';
  Number(VOut, "connect", connect);
  VOut += ',';
  Number(VOut, "ssl", tls);
  VOut += ',';
  // The three phases every exchange has are never -1 in HAR.
  Number(VOut, "send", std::max(0LL, send));
  VOut += ',';
  Number(VOut, "wait", std::max(0LL, wait));
  VOut += ',';
  Number(VOut, "receive", std::max(0LL, receive));
  VOut += '}';
}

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

// The stored DateTime as a JSON string in ISO 8601 with the zone.
void AppendHARDateTime(std::string& VOut, string_view AStoredDateTime) {
  // The zone's offset changes at most on the hour: rows of one hour share one lookup.
  thread_local std::string lastHour;
  thread_local int lastOffset = 0;
  const QByteArray stored = QByteArray::fromRawData(AStoredDateTime.data(),
                                                    static_cast<qsizetype>(AStoredDateTime.size()));
  if (!StoredForm(stored)) {
    int offset = 0;
    Json(VOut, SlowHARDateTime(stored, &offset).toUtf8());
    return;
  }
  const string_view hour = AStoredDateTime.substr(0, 13);
  if (hour != lastHour) {
    Json(VOut, SlowHARDateTime(stored, &lastOffset).toUtf8());
    lastHour = hour;
    return;
  }
  VOut += '"';
  VOut.append(AStoredDateTime.substr(0, 10));
  VOut += 'T';
  VOut.append(AStoredDateTime.substr(11));
  if (lastOffset == 0) {
    VOut += 'Z';
  } else {
    const int minutes = std::abs(lastOffset) / 60;
    const char text[] = {lastOffset < 0 ? '-' : '+',
                         static_cast<char>('0' + minutes / 600),
                         static_cast<char>('0' + minutes / 60 % 10),
                         ':',
                         static_cast<char>('0' + minutes % 60 / 10),
                         static_cast<char>('0' + minutes % 10)};
    VOut.append(text, sizeof text);
  }
  VOut += '"';
}

// One entry of the log for the row AStmt stands on.
void Entry(std::string& VOut, sqlite3_stmt* AStmt) {
  QByteArray keep[6];
  const string_view dateTime = StoredText(AStmt, 0, keep[0]);
  const long long elapsed = std::max<long long>(0, sqlite3_column_int64(AStmt, 1));
  string_view method = StoredText(AStmt, 2, keep[1]);
  if (method.empty()) method = "GET";
  const TMessage request(StoredText(AStmt, 3, keep[2]), false);
  const TMessage response(StoredText(AStmt, 4, keep[3]), true);
  const string_view post = BlobView(AStmt, 5);
  const string_view url = StoredText(AStmt, 6, keep[4]);
  const string_view contentType = StoredText(AStmt, 7, keep[5]);
  const int status =
      sqlite3_column_type(AStmt, 8) == SQLITE_NULL ? 0 : sqlite3_column_int(AStmt, 8);
  const long long contentLength = sqlite3_column_int64(AStmt, 9);
  // Read with the row: a blob handle per row costs more than the copy.
  const string_view content = BlobView(AStmt, 10);

  VOut += '{';
  Key(VOut, "startedDateTime");
  AppendHARDateTime(VOut, dateTime);
  VOut += ',';
  Timings(VOut, AStmt, elapsed);
  VOut += ",\"request\":{";
  Key(VOut, "method");
  JsonBytes(VOut, method);
  VOut += ',';
  Key(VOut, "url");
  JsonBytes(VOut, url);
  VOut += ',';
  request.WriteHead(VOut, LineVersion(request.FirstLine, false), RequestCookies(request));
  VOut += ',';
  Pairs(VOut, "queryString", HARQueryString(Bytes(url)));
  if (!post.empty()) {
    VOut += ",\"postData\":{";
    Key(VOut, "mimeType");
    JsonBytes(VOut, request.Value("Content-Type"));
    VOut += ",\"params\":[],";
    Key(VOut, "text");
    // Bytes that are not text: base64, marked as the response content marks it.
    JsonBody(VOut, post, true);
    VOut += '}';
  }
  VOut += ',';
  request.WriteSizes(VOut, static_cast<long long>(post.size()));
  VOut += "},\"response\":{";
  Number(VOut, "status", std::max(0, status));
  VOut += ',';
  Key(VOut, "statusText");
  JsonBytes(VOut, StatusText(response.FirstLine));
  VOut += ',';
  response.WriteHead(VOut, LineVersion(response.FirstLine, true), ResponseCookies(response));
  VOut += ",\"content\":{";
  Number(VOut, "size", static_cast<long long>(content.size()));
  VOut += ',';
  Key(VOut, "mimeType");
  JsonBytes(VOut, contentType.empty() ? string_view("x-unknown") : contentType);
  if (!content.empty()) {
    VOut += ',';
    Key(VOut, "text");
    JsonBody(VOut, content, httplog_search::IsTextType(Bytes(contentType)));
  }
  VOut += "},";
  Key(VOut, "redirectURL");
  JsonBytes(VOut, response.Value("Location"));
  VOut += ',';
  response.WriteSizes(VOut,
                      contentLength > 0 ? contentLength : static_cast<long long>(content.size()));
  VOut += "},\"cache\":{}}";
}

}  // namespace

QString HARDateTime(const QByteArray& AStoredDateTime) {
  std::string json;
  AppendHARDateTime(json, std::string_view(AStoredDateTime.constData(),
                                           static_cast<std::size_t>(AStoredDateTime.size())));
  return QString::fromUtf8(json.data() + 1, static_cast<qsizetype>(json.size()) - 2);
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
  // Entries gather in one buffer written out in large pieces: few system calls, and the buffer
  // is reused, so rows cost no allocation of their own.
  constexpr std::size_t kFlushAt = 1 << 20;
  std::string out;
  out.reserve(kFlushAt + (kFlushAt >> 2));
  const auto flush = [&AOut, &out] {
    if (AOut.write(out.data(), static_cast<qint64>(out.size())) !=
        static_cast<qint64>(out.size())) {
      throw std::runtime_error("Could not write the HAR file: " + AOut.errorString().toStdString());
    }
    out.clear();
  };
  out +=
      "{\"log\":{\"version\":\"1.2\",\"creator\":{\"name\":\"Vantrel\",\"version\":\"1.0\"},"
      "\"pages\":[],\"entries\":[\n";
  std::size_t done = 0, written = 0;
  for (const int64_t id : ARowIds) {
    {
      const sqlite_util::TResetGuard reset(row);
      sqlite3_bind_int64(row.Get(), 1, id);
      if (row.Step()) {
        if (written++ > 0) out += ",\n";
        Entry(out, row.Get());
      }
    }
    if (out.size() >= kFlushAt) flush();
    ++done;
    if (AProgress && !AProgress(done)) return false;
  }
  out += "\n]}}\n";
  flush();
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
