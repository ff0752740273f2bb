#include "log/HTTPLogTable.h"

#include <sqlite3.h>

#include <QDateTime>
#include <array>
#include <stdexcept>
#include <unordered_map>

#include "log/HTTPLogSchema.h"
#include "log/SqliteUtil.h"

using sqlite_util::TStatement;

namespace httplog_schema {

std::optional<std::string> OrderClause(const QString& AIndexName) {
  if (AIndexName.isEmpty()) return std::string("DateTime, rowid");
  if (AIndexName == QLatin1String("Elapsed")) return std::string("Elapsed DESC, rowid");
  if (AIndexName == QLatin1String("Size")) return std::string("ContentLength DESC, rowid");
  return std::nullopt;
}

namespace {

// Lower-cases "OR", drops parentheses and collapses blanks, so the parenthesised spelling of a
// fixed text maps to the same entry. Nothing of the text itself ever reaches SQL.
QString Normalise(const QString& AText) {
  QString text = AText;
  text.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
  text = text.simplified();
  text.replace(QLatin1String(" OR "), QLatin1String(" or "));
  return text;
}

struct TFilter {
  const char* Text;
  const char* Sql;
};

constexpr TFilter kFilters[] = {
    {"HTTP = 'GET'", "HTTP = 'GET'"},
    {"HTTP = 'POST'", "HTTP = 'POST'"},
    {"ContentFileExtension = '.htm' or ContentFileExtension = '.xml' or "
     "ContentFileExtension = '.css' or ContentFileExtension = '.js'",
     "ContentFileExtension IN ('.htm', '.xml', '.css', '.js')"},
    {"ContentFileExtension = '.gif' or ContentFileExtension = '.jpg' or "
     "ContentFileExtension = '.png'",
     "ContentFileExtension IN ('.gif', '.jpg', '.png')"},
    {"ContentFileExtension = '.gif'", "ContentFileExtension = '.gif'"},
    {"ContentFileExtension = '.jpg'", "ContentFileExtension = '.jpg'"},
    {"ContentFileExtension = '.png'", "ContentFileExtension = '.png'"},
    {"ContentFileExtension = '.ico'", "ContentFileExtension = '.ico'"},
    {"ContentFileExtension = '.swf'", "ContentFileExtension = '.swf'"},
};

}  // namespace

std::optional<std::string> FilterClause(const QString& AFilter) {
  const QString text = Normalise(AFilter);
  if (text.isEmpty()) return std::string();
  for (const auto& filter : kFilters) {
    if (text == QLatin1String(filter.Text)) return std::string(filter.Sql);
  }
  return std::nullopt;
}

}  // namespace httplog_schema

namespace {

constexpr std::size_t kCacheRows = 1024;
using TRowValues = std::array<QVariant, kHTTPLogColumnCount>;

// Every column except Content, in table order; Content's slot stays null.
constexpr const char* kRowSql =
    "SELECT VantrelIP, ClientIP, DateTime, Elapsed, HTTP, RequestHeader, ResponseHeader, "
    "PostParameters, URL, NULL, ContentType, ContentFileExtension, ContentEncoding, StatusCode, "
    "ContentLength FROM HTTPLog WHERE rowid = ?";

QVariant ColumnValue(sqlite3_stmt* AStmt, int ACol) {
  if (sqlite3_column_type(AStmt, ACol) == SQLITE_NULL) return QVariant();
  switch (static_cast<THTTPLogColumn>(ACol)) {
    case THTTPLogColumn::Elapsed:
    case THTTPLogColumn::ContentLength:
      return QVariant::fromValue<qlonglong>(sqlite3_column_int64(AStmt, ACol));
    case THTTPLogColumn::StatusCode:
      return QVariant::fromValue<int>(sqlite3_column_int(AStmt, ACol));
    case THTTPLogColumn::DateTime: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(AStmt, ACol));
      return QDateTime::fromString(QString::fromLatin1(text),
                                   QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }
    default: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(AStmt, ACol));
      return QByteArray(data, sqlite3_column_bytes(AStmt, ACol));
    }
  }
}

}  // namespace

struct THTTPLogTable::TCache {
  TStatement Row;
  TStatement Content;
  std::unordered_map<int64_t, TRowValues> Rows;
};

THTTPLogTable::THTTPLogTable(TDatabase& ADatabase, QObject* AParent)
    : QObject(AParent), TTableHandle(ADatabase) {}

THTTPLogTable::~THTTPLogTable() {
  delete Cache_;
  Cache_ = nullptr;
  Active_ = false;
}

void THTTPLogTable::Open() {
  if (Active_) return;
  if (!Database_.Connected()) throw std::runtime_error("Database is not connected");
  Cache_ = new TCache;
  try {
    Cache_->Row = TStatement(Database_.Handle(), kRowSql);
    Cache_->Content = TStatement(Database_.Handle(), "SELECT Content FROM HTTPLog WHERE rowid = ?");
    LoadRowIds();
  } catch (...) {
    delete Cache_;
    Cache_ = nullptr;
    throw;
  }
  Active_ = true;
  RecNo_ = RowIds_.empty() ? -1 : 0;
  emit AfterOpen();
  emit AfterRefresh();
  // Opening on rows puts the handle on its first row; an empty table has no row to scroll to.
  if (RecNo_ >= 0) emit AfterScroll();
}

void THTTPLogTable::Close() {
  if (!Active_) return;
  Active_ = false;
  delete Cache_;
  Cache_ = nullptr;
  RowIds_.clear();
  RowIds_.shrink_to_fit();
  RecNo_ = -1;
  emit AfterClose();
}

void THTTPLogTable::SetReadOnly(bool AValue) {
  if (Active_) throw std::runtime_error("Cannot change the read-only setting of an open table");
  ReadOnly_ = AValue;
}

void THTTPLogTable::LoadRowIds() {
  const auto order = httplog_schema::OrderClause(IndexName_);
  const auto filter = httplog_schema::FilterClause(Filter_);
  std::string sql = "SELECT rowid FROM HTTPLog";
  if (filter && !filter->empty()) sql += " INDEXED BY HTTPLogKind WHERE " + *filter;
  sql += " ORDER BY " + *order;
  TStatement st(Database_.Handle(), sql);
  std::vector<int64_t> ids;
  ids.reserve(RowIds_.size() + 1024);
  while (st.Step()) ids.push_back(sqlite3_column_int64(st.Get(), 0));
  RowIds_ = std::move(ids);
}

void THTTPLogTable::Reload() {
  LoadRowIds();
  RecNo_ = RowIds_.empty() ? -1 : 0;
  emit AfterRefresh();
  emit AfterScroll();
}

void THTTPLogTable::SetFilter(const QString& AFilter) {
  if (!httplog_schema::FilterClause(AFilter)) {
    throw std::invalid_argument("Unsupported filter expression: " + AFilter.toStdString());
  }
  Filter_ = AFilter;
  if (Active_) Reload();
}

void THTTPLogTable::SetIndexName(const QString& AName) {
  if (!httplog_schema::OrderClause(AName)) {
    throw std::invalid_argument("Index '" + AName.toStdString() + "' not found");
  }
  IndexName_ = AName;
  if (Active_) Reload();
}

void THTTPLogTable::MoveTo(int ARow) {
  if (!Active_ || RowIds_.empty()) return;
  const int row = std::clamp(ARow, 0, RecordCount() - 1);
  if (row == RecNo_) return;
  RecNo_ = row;
  emit AfterScroll();
}

void THTTPLogTable::First() {
  if (!Active_) return;
  RecNo_ = RowIds_.empty() ? -1 : 0;
  emit AfterScroll();
}

void THTTPLogTable::Refresh() {
  if (!Active_) throw std::runtime_error("Table is not open");
  const int64_t current = RecNo_ >= 0 ? RowIds_[static_cast<std::size_t>(RecNo_)] : -1;
  const int oldRecNo = RecNo_;
  LoadRowIds();
  RecNo_ = -1;
  if (!RowIds_.empty()) {
    RecNo_ = std::clamp(oldRecNo, 0, RecordCount() - 1);
    for (std::size_t i = 0; i < RowIds_.size(); ++i) {
      if (RowIds_[i] == current) {
        RecNo_ = static_cast<int>(i);
        break;
      }
    }
  }
  emit AfterRefresh();
  // A refresh that keeps the current row is not a move.
  if (RecNo_ < 0 ? current >= 0 : RowIds_[static_cast<std::size_t>(RecNo_)] != current) {
    emit AfterScroll();
  }
}

QVariant THTTPLogTable::FieldValue(int ARow, THTTPLogColumn AColumn) const {
  if (!Active_ || ARow < 0 || ARow >= RecordCount()) return QVariant();
  if (AColumn == THTTPLogColumn::Content) return QVariant();
  const int64_t id = RowIds_[static_cast<std::size_t>(ARow)];
  auto found = Cache_->Rows.find(id);
  if (found == Cache_->Rows.end()) {
    if (Cache_->Rows.size() >= kCacheRows) Cache_->Rows.clear();
    TRowValues values;
    TStatement& st = Cache_->Row;
    const sqlite_util::TResetGuard reset(st);
    sqlite3_bind_int64(st.Get(), 1, id);
    if (st.Step()) {
      for (int c = 0; c < kHTTPLogColumnCount; ++c)
        values[static_cast<std::size_t>(c)] = ColumnValue(st.Get(), c);
    }
    found = Cache_->Rows.emplace(id, std::move(values)).first;
  }
  return found->second[static_cast<std::size_t>(AColumn)];
}

QByteArray THTTPLogTable::CurrentContent() const {
  if (!Active_ || RecNo_ < 0) return QByteArray();
  const int64_t id = RowIds_[static_cast<std::size_t>(RecNo_)];
  // A picture or page can be megabytes: read it straight into the result's buffer through a
  // blob handle instead of letting SQLite assemble its own copy first. The handle cannot open a
  // null value or a vanished row; the statement below answers those (and reports real errors).
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(Database_.Handle(), "main", "HTTPLog", "Content", id, 0, &blob) ==
      SQLITE_OK) {
    const int size = sqlite3_blob_bytes(blob);
    QByteArray content(size, Qt::Uninitialized);
    const int rc = size > 0 ? sqlite3_blob_read(blob, content.data(), size, 0) : SQLITE_OK;
    sqlite3_blob_close(blob);
    if (rc == SQLITE_OK) return size > 0 ? content : QByteArray();
  } else {
    sqlite3_blob_close(blob);
  }
  TStatement& st = Cache_->Content;
  const sqlite_util::TResetGuard reset(st);
  sqlite3_bind_int64(st.Get(), 1, id);
  QByteArray content;
  if (st.Step()) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(st.Get(), 0));
    content = QByteArray(data, sqlite3_column_bytes(st.Get(), 0));
  }
  return content;
}
