#include "log/WriteHTTPLogTable.h"

#include <sqlite3.h>

#include <QDateTime>
#include <stdexcept>

#include "log/SqliteUtil.h"

namespace {

constexpr const char* kInsertSql =
    "INSERT INTO HTTPLog (VantrelIP, ClientIP, DateTime, Elapsed, HTTP, RequestHeader, "
    "ResponseHeader, PostParameters, URL, Content, ContentType, ContentFileExtension, "
    "ContentEncoding, StatusCode, ContentLength) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

QByteArray TextOf(const QVariant& AValue) {
  if (AValue.typeId() == QMetaType::QByteArray) return AValue.toByteArray();
  if (AValue.typeId() == QMetaType::QString) return AValue.toString().toLatin1();
  if (!AValue.canConvert<QByteArray>()) throw std::invalid_argument("Value is not a text");
  return AValue.toByteArray();
}

// Brings a value to the column's stored form: sized text cut at its first NUL and at its size,
// DateTime as "yyyy-MM-dd HH:mm:ss.zzz" local time, integers as qlonglong.
QVariant StoredValue(THTTPLogColumn AColumn, const QVariant& AValue) {
  if (AValue.isNull()) return QVariant();
  switch (AColumn) {
    case THTTPLogColumn::DateTime: {
      const QDateTime time = AValue.toDateTime();
      if (!time.isValid()) throw std::invalid_argument("Invalid value for field 'DateTime'");
      return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
    }
    case THTTPLogColumn::Elapsed:
    case THTTPLogColumn::StatusCode:
    case THTTPLogColumn::ContentLength: {
      bool ok = false;
      const qlonglong value = AValue.toLongLong(&ok);
      if (!ok) {
        throw std::invalid_argument("Invalid value for field '" +
                                    HTTPLogColumnName(AColumn).toStdString() + "'");
      }
      if (AColumn == THTTPLogColumn::StatusCode && (value < INT32_MIN || value > INT32_MAX)) {
        throw std::out_of_range("Value out of range for field 'StatusCode'");
      }
      return value;
    }
    case THTTPLogColumn::Content:
      return AValue.toByteArray();
    default: {
      QByteArray text = TextOf(AValue);
      const int size = HTTPLogColumnSize(AColumn);
      if (size > 0) {
        const qsizetype nul = text.indexOf('\0');
        if (nul >= 0) text.truncate(nul);
        if (text.size() > size) text.truncate(size);
      }
      return text;
    }
  }
}

}  // namespace

TWriteHTTPLogTable::TWriteHTTPLogTable(TDatabase& ADatabase) : TTableHandle(ADatabase) {}

TWriteHTTPLogTable::~TWriteHTTPLogTable() {
  Close();
}

void TWriteHTTPLogTable::Open() {
  if (Active_) return;
  if (!Database_.Connected()) throw std::runtime_error("Database is not connected");
  sqlite3_stmt* stmt = nullptr;
  sqlite_util::Check(Database_.Handle(),
                     sqlite3_prepare_v2(Database_.Handle(), kInsertSql, -1, &stmt, nullptr),
                     "Cannot open HTTPLog for writing");
  Insert_ = stmt;
  Active_ = true;
}

void TWriteHTTPLogTable::Close() {
  Pending_.reset();
  sqlite3_finalize(Insert_);
  Insert_ = nullptr;
  Active_ = false;
}

void TWriteHTTPLogTable::RequireOpen() const {
  if (!Active_) throw std::runtime_error("Cannot perform this operation on a closed dataset");
}

void TWriteHTTPLogTable::Append() {
  RequireOpen();
  // A row left by a failed write is saved as it stands before the new row begins; when that
  // fails it stays pending and the new row is not begun.
  if (Pending_) Post();
  Pending_.emplace();
}

void TWriteHTTPLogTable::SetFieldValue(const QString& AName, const QVariant& AValue) {
  RequireOpen();
  if (!Pending_) throw std::runtime_error("Dataset not in edit or insert mode");
  const THTTPLogColumn column = HTTPLogColumnByName(AName);
  (*Pending_)[static_cast<std::size_t>(column)] = StoredValue(column, AValue);
}

void TWriteHTTPLogTable::Post() {
  RequireOpen();
  if (!Pending_) throw std::runtime_error("Dataset not in edit or insert mode");
  auto& row = *Pending_;
  if (row[static_cast<std::size_t>(THTTPLogColumn::DateTime)].isNull()) {
    throw std::runtime_error("Field 'DateTime' must have a value");
  }
  sqlite3_stmt* st = Insert_;
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  for (int c = 0; c < kHTTPLogColumnCount; ++c) {
    const QVariant& value = row[static_cast<std::size_t>(c)];
    const int index = c + 1;
    if (value.isNull()) continue;  // stays NULL
    if (value.typeId() == QMetaType::LongLong) {
      sqlite3_bind_int64(st, index, value.toLongLong());
      continue;
    }
    const QByteArray bytes = value.toByteArray();
    // A bound empty blob with no data pointer would be NULL: an empty value stays empty.
    if (static_cast<THTTPLogColumn>(c) == THTTPLogColumn::Content) {
      if (bytes.isEmpty()) {
        sqlite3_bind_zeroblob(st, index, 0);
      } else {
        sqlite3_bind_blob64(st, index, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()),
                            SQLITE_TRANSIENT);
      }
    } else {
      sqlite3_bind_text64(st, index, bytes.constData() ? bytes.constData() : "",
                          static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (rc != SQLITE_DONE) sqlite_util::Check(Database_.Handle(), rc, "Cannot save the row");
  Pending_.reset();
}

void TWriteHTTPLogTable::Cancel() {
  Pending_.reset();
}
