/*
 * Describes every HTTPLog column once, in kColumns (one entry per enum value), and gives the order
 * the file stores the columns in, in kStorageOrder. The lookups, CREATE TABLE, the column list and
 * INSERT are all built from these two arrays, so a new column needs an entry in both. Before a row
 * is bound, each value goes through HTTPLogStoredValue: a date becomes local-time text, integers
 * are checked, and sized text is cut. The Latin-1/UTF-8 converters move text between the program's
 * bytes and the UTF-8 the file holds.
 */
#include "log/HTTPLogColumns.h"

#include <QDateTime>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace {

using C = THTTPLogColumn;
using K = TColumnKind;

// HTTPLogColumnInfo indexes this array by the enum's value, so entries must stay in enum order.
// DateTime is the only NOT NULL column.
constexpr std::array<THTTPLogColumnInfo, kHTTPLogColumnCount> kColumns = {{
    {C::VantrelIP, "VantrelIP", K::Text, 15, false, 0},
    {C::ClientIP, "ClientIP", K::Text, 15, false, 0},
    {C::DateTime, "DateTime", K::DateTime, 0, true, 0},
    {C::Elapsed, "Elapsed", K::Integer, 0, false, 0},
    {C::HTTP, "HTTP", K::Text, 10, false, 0},
    {C::RequestHeader, "RequestHeader", K::Text, 0, false, 0},
    {C::ResponseHeader, "ResponseHeader", K::Text, 0, false, 0},
    {C::PostParameters, "PostParameters", K::Blob, 0, false, 0},
    {C::URL, "URL", K::Text, 0, false, 0},
    {C::Content, "Content", K::Blob, 0, false, 0},
    {C::ContentType, "ContentType", K::Text, 100, false, 0},
    {C::ContentFileExtension, "ContentFileExtension", K::Text, 6, false, 0},
    {C::ContentEncoding, "ContentEncoding", K::Text, 10, false, 0},
    {C::StatusCode, "StatusCode", K::Integer, 0, false, 0},
    {C::ContentLength, "ContentLength", K::Integer, 0, false, 0},
    {C::TimeBlocked, "TimeBlocked", K::Integer, 0, false, 3},
    {C::TimeDNS, "TimeDNS", K::Integer, 0, false, 3},
    {C::TimeConnect, "TimeConnect", K::Integer, 0, false, 3},
    {C::TimeTLS, "TimeTLS", K::Integer, 0, false, 3},
    {C::TimeSend, "TimeSend", K::Integer, 0, false, 3},
    {C::TimeWait, "TimeWait", K::Integer, 0, false, 3},
    {C::TimeReceive, "TimeReceive", K::Integer, 0, false, 3},
    {C::RequestLength, "RequestLength", K::Integer, 0, false, 3},
    {C::WireLength, "WireLength", K::Integer, 0, false, 3},
    {C::DecodedLength, "DecodedLength", K::Integer, 0, false, 3},
    {C::Outcome, "Outcome", K::Text, 0, false, 3},
}};

// Small values first, then URL and the headers, the two bodies last. Columns added later go
// among the small values (the conversion rewrites the table), so the list never reads past a body.
constexpr std::array<THTTPLogColumn, kHTTPLogColumnCount> kStorageOrder = {
    C::VantrelIP,
    C::ClientIP,
    C::DateTime,
    C::Elapsed,
    C::HTTP,
    C::StatusCode,
    C::ContentLength,
    C::ContentType,
    C::ContentFileExtension,
    C::ContentEncoding,
    C::DecodedLength,
    C::Outcome,
    C::TimeBlocked,
    C::TimeDNS,
    C::TimeConnect,
    C::TimeTLS,
    C::TimeSend,
    C::TimeWait,
    C::TimeReceive,
    C::RequestLength,
    C::WireLength,
    C::URL,
    C::RequestHeader,
    C::ResponseHeader,
    C::PostParameters,
    C::Content,
};

// "yyyy-MM-dd HH:mm:ss.zzz" in local time, as QDateTime::toString gives it, without Qt's
// general formatter (a tenth of the writer's time per row went there). The C library's local
// time is the one QDateTime uses; instants outside years 1970-9999 take Qt's way.
QByteArray LocalTimeText(const QDateTime& ATime) {
  const qint64 msecs = ATime.toMSecsSinceEpoch();
  constexpr qint64 kYear10000 = 253402300800000;  // 10000-01-01 00:00 UTC, in ms
  std::tm local{};
  const auto seconds = static_cast<std::time_t>(msecs / 1000);
  // Instants the fast path cannot format take Qt's path: negative ones (the division below
  // truncates toward zero), ones within two days of year 10000 (a zone offset could carry them
  // past 9999), a failed localtime_r, and a leap second (tm_sec 60).
  if (msecs < 0 || msecs >= kYear10000 - qint64(2) * 86400 * 1000 ||
      localtime_r(&seconds, &local) == nullptr || local.tm_sec > 59 ||
      local.tm_year + 1900 < 1970 || local.tm_year + 1900 > 9999) {
    return ATime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
  }
  // 23 is the length of "yyyy-MM-dd HH:mm:ss.zzz", and each put/sep below fills it exactly.
  QByteArray text(23, Qt::Uninitialized);
  char* p = text.data();
  // Writes AValue zero-padded to ADigits, filling from the right, so put(7, 2) gives "07". The
  // range checks above keep every value within its digit count.
  const auto put = [&p](int AValue, int ADigits) {
    for (int i = ADigits - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + AValue % 10);
      AValue /= 10;
    }
    p += ADigits;
  };
  const auto sep = [&p](char AChar) { *p++ = AChar; };
  put(local.tm_year + 1900, 4);
  sep('-');
  put(local.tm_mon + 1, 2);
  sep('-');
  put(local.tm_mday, 2);
  sep(' ');
  put(local.tm_hour, 2);
  sep(':');
  put(local.tm_min, 2);
  sep(':');
  put(local.tm_sec, 2);
  sep('.');
  // msecs is not negative here, so the remainder is 0..999.
  put(static_cast<int>(msecs % 1000), 3);
  return text;
}

// DateTime has no case of its own and is declared TEXT through the default.
const char* SqlType(TColumnKind AKind) {
  switch (AKind) {
    case K::Blob:
      return "BLOB";
    case K::Integer:
      return "INTEGER";
    default:
      return "TEXT";
  }
}

}  // namespace

const THTTPLogColumnInfo& HTTPLogColumnInfo(THTTPLogColumn AColumn) {
  const auto index = static_cast<std::size_t>(AColumn);
  // Rejects a value cast into the enum from outside its range.
  if (index >= kColumns.size()) throw std::invalid_argument("There is no such traffic log column");
  return kColumns[index];
}

const std::array<THTTPLogColumn, kHTTPLogColumnCount>& HTTPLogStorageOrder() {
  return kStorageOrder;
}

QString HTTPLogColumnName(THTTPLogColumn AColumn) {
  return QString::fromLatin1(HTTPLogColumnInfo(AColumn).Name);
}

// A linear search with exact, case-sensitive matching over the 26 names.
THTTPLogColumn HTTPLogColumnByName(const QString& AName) {
  for (const auto& info : kColumns) {
    if (AName == QLatin1String(info.Name)) return info.Column;
  }
  throw std::invalid_argument("The traffic log has no column named \"" + AName.toStdString() +
                              "\"");
}

int HTTPLogColumnSize(THTTPLogColumn AColumn) {
  return HTTPLogColumnInfo(AColumn).Size;
}

const char* HTTPLogColumnSqlType(THTTPLogColumn AColumn) {
  return SqlType(HTTPLogColumnInfo(AColumn).Kind);
}

std::string HTTPLogCreateTableSql(const std::string& ATable) {
  std::string sql = "CREATE TABLE " + ATable + " (";
  for (std::size_t i = 0; i < kStorageOrder.size(); ++i) {
    const auto& info = HTTPLogColumnInfo(kStorageOrder[i]);
    if (i > 0) sql += ", ";
    sql += info.Name;
    sql += ' ';
    sql += SqlType(info.Kind);
    if (info.NotNull) sql += " NOT NULL";
  }
  return sql + ")";
}

std::string HTTPLogColumnList() {
  std::string list;
  for (const THTTPLogColumn column : kStorageOrder) {
    if (!list.empty()) list += ", ";
    list += HTTPLogColumnInfo(column).Name;
  }
  return list;
}

std::string HTTPLogInsertSql() {
  std::string sql = "INSERT INTO HTTPLog (" + HTTPLogColumnList() + ") VALUES (";
  // The placeholders follow HTTPLogColumnList, so callers must bind values in storage order, not
  // logical order.
  for (int i = 0; i < kHTTPLogColumnCount; ++i) sql += i == 0 ? "?" : ",?";
  return sql + ")";
}

QVariant HTTPLogStoredValue(THTTPLogColumn AColumn, const QVariant& AValue) {
  // A null value stays NULL for every column, DateTime included; the table's NOT NULL is what
  // refuses it.
  if (AValue.isNull()) return QVariant();
  const THTTPLogColumnInfo& info = HTTPLogColumnInfo(AColumn);
  switch (info.Kind) {
    case K::DateTime: {
      const QDateTime time = AValue.toDateTime();
      if (!time.isValid()) {
        throw std::invalid_argument("The request time to store is not a valid date and time");
      }
      return LocalTimeText(time);
    }
    case K::Integer: {
      bool ok = false;
      const qlonglong value = AValue.toLongLong(&ok);
      if (!ok) {
        throw std::invalid_argument(std::string("The value for ") + info.Name +
                                    " is not a whole number");
      }
      // Only StatusCode is limited to 32 bits; other integer columns keep the full 64-bit value.
      if (AColumn == C::StatusCode && (value < INT32_MIN || value > INT32_MAX)) {
        throw std::invalid_argument("The status code to store does not fit 32 bits");
      }
      return value;
    }
    case K::Blob:
      return AValue.toByteArray();
    case K::Text:
      // A QString goes through toLatin1, where characters outside Latin-1 become '?'. Byte arrays
      // are kept as they are, then cut by HTTPLogStoredText.
      return HTTPLogStoredText(AColumn, AValue.typeId() == QMetaType::QString
                                            ? AValue.toString().toLatin1()
                                            : AValue.toByteArray());
  }
  return QVariant();
}

QByteArray HTTPLogStoredText(THTTPLogColumn AColumn, QByteArray AText) {
  const int size = HTTPLogColumnInfo(AColumn).Size;
  if (size > 0) {
    const qsizetype nul = AText.indexOf('\0');
    if (nul >= 0) AText.truncate(nul);
    if (AText.size() > size) AText.truncate(size);
  }
  return AText;
}

QByteArray Latin1ToUtf8(const char* AData, qsizetype ASize) {
  qsizetype high = 0;
  // Each byte with its high bit set becomes two bytes in UTF-8, so the output is ASize + high
  // bytes long.
  for (qsizetype i = 0; i < ASize; ++i) high += static_cast<unsigned char>(AData[i]) >> 7;
  if (high == 0) return QByteArray(AData, ASize);
  QByteArray out(ASize + high, Qt::Uninitialized);
  char* p = out.data();
  for (qsizetype i = 0; i < ASize; ++i) {
    const auto c = static_cast<unsigned char>(AData[i]);
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

QByteArray Latin1ToUtf8(const QByteArray& AText) {
  // Almost every text is plain ASCII: look for a high bit eight bytes at a time.
  const char* data = AText.constData();
  const qsizetype size = AText.size();
  qsizetype i = 0;
  // memcpy reads eight bytes regardless of alignment, and the mask tests the high bit of each of
  // them. Bytes left over at the tail are checked one at a time below.
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    if (word & 0x8080808080808080u) return Latin1ToUtf8(data, size);
  }
  for (; i < size; ++i) {
    if (static_cast<unsigned char>(data[i]) >= 0x80) return Latin1ToUtf8(data, size);
  }
  // No byte was 0x80 or above, so ASCII and UTF-8 are the same bytes.
  return AText;
}

QByteArray Utf8ToLatin1(const char* AData, qsizetype ASize) {
  QByteArray out(ASize, Qt::Uninitialized);
  char* p = out.data();
  for (qsizetype i = 0; i < ASize; ++i) {
    const auto c = static_cast<unsigned char>(AData[i]);
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < ASize &&
               (static_cast<unsigned char>(AData[i + 1]) & 0xC0) == 0x80) {
      *p++ =
          static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(AData[i + 1]) & 0x3F));
      ++i;
    } else {
      // Not of the form this program writes: decode properly and keep what Latin-1 holds.
      return QString::fromUtf8(AData, ASize).toLatin1();
    }
  }
  // The output shrinks by one byte for each two-byte pair decoded.
  out.truncate(p - out.constData());
  return out;
}
