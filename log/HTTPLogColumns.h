#pragma once
// The columns of the table HTTPLog, described once: name, stored type, size, cut rule and the
// format version that brought the column.
// CREATE, INSERT, SELECT, conversion and salvage are all built from this description.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <array>
#include <string>

// Logical order (the order the program names the columns in). The file stores them in
// kHTTPLogStorageOrder, bodies last, so a read of the list's columns never walks body pages.
enum class THTTPLogColumn {
  VantrelIP,
  ClientIP,
  DateTime,
  Elapsed,
  HTTP,
  RequestHeader,
  ResponseHeader,
  PostParameters,
  URL,
  Content,
  ContentType,
  ContentFileExtension,
  ContentEncoding,
  StatusCode,
  ContentLength,
  // The phases of the exchange in ms, -1 for a phase that did not happen (HAR's names).
  TimeBlocked,
  TimeDNS,
  TimeConnect,
  TimeTLS,
  TimeSend,
  TimeWait,
  TimeReceive,
  RequestLength,  // request body bytes as received
  WireLength,     // response body bytes from the origin, as sent
  DecodedLength,  // the response body after decoding, before any cut
  Outcome,        // empty for a complete exchange, else one short reason
};
inline constexpr int kHTTPLogColumnCount = 26;

// How a column is stored. Text holds each byte decoded as Latin-1, written as UTF-8 (valid for
// any SQLite client, reversible); Blob holds bytes; DateTime is "yyyy-MM-dd HH:mm:ss.zzz" local.
enum class TColumnKind { Text, Blob, Integer, DateTime };

struct THTTPLogColumnInfo {
  THTTPLogColumn Column;
  const char* Name;
  TColumnKind Kind;
  int Size;      // sized text: cut at its first NUL and at this many bytes; 0 = no limit
  bool NotNull;  // the store refuses a row without it
  int Since;     // the file format version that added it (0: there from the start)
};

// A row as the writer stores it, one value per column in logical order (QVariant() = NULL).
using THTTPLogRow = std::array<QVariant, kHTTPLogColumnCount>;

const THTTPLogColumnInfo& HTTPLogColumnInfo(THTTPLogColumn AColumn);
// Columns in the order the file stores them.
const std::array<THTTPLogColumn, kHTTPLogColumnCount>& HTTPLogStorageOrder();

// The column's one-word name ("VantrelIP", ...).
QString HTTPLogColumnName(THTTPLogColumn AColumn);
// The column with that name (exact case); throws std::invalid_argument for an unknown name.
THTTPLogColumn HTTPLogColumnByName(const QString& AName);
// Size of a sized text column (15, 15, 10, 100, 6, 10), 0 for every other column.
int HTTPLogColumnSize(THTTPLogColumn AColumn);
// SQL type of the column as declared ("TEXT", "BLOB", "INTEGER").
const char* HTTPLogColumnSqlType(THTTPLogColumn AColumn);

// SQL built from the description.
std::string HTTPLogCreateTableSql(const std::string& ATable);  // columns in storage order
std::string HTTPLogColumnList();                               // "VantrelIP, ClientIP, ..."
std::string HTTPLogInsertSql();  // INSERT in storage order, one parameter per column

// Brings a value to the column's stored form: sized text cut, DateTime formatted, integers as
// qlonglong, texts and blobs as QByteArray. Throws std::invalid_argument for a value that does
// not fit the column.
QVariant HTTPLogStoredValue(THTTPLogColumn AColumn, const QVariant& AValue);
// The stored form of bytes for a text column (cut at its first NUL and its size when sized).
QByteArray HTTPLogStoredText(THTTPLogColumn AColumn, QByteArray AText);

// Latin-1 bytes <-> the UTF-8 the file holds. Decoding text that is not of that form (written by
// another program) keeps what Latin-1 can hold and gives '?' for the rest.
QByteArray Latin1ToUtf8(const char* AData, qsizetype ASize);
QByteArray Latin1ToUtf8(const QByteArray& AText);  // shares AText when it is plain ASCII
QByteArray Utf8ToLatin1(const char* AData, qsizetype ASize);
