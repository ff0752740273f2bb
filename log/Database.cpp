#include "log/Database.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

#include "log/HTTPLogColumns.h"
#include "log/HTTPLogSchema.h"
#include "log/SqliteUtil.h"

using sqlite_util::Exec;
using sqlite_util::TStatement;

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Opens (creating) the file with the settings every connection uses: WAL journal, a busy
// timeout, normal locking so that other processes may read while we record.
sqlite3* OpenFile(const QString& AFileName) {
  sqlite3* db = nullptr;
  const QByteArray path = QFile::encodeName(AFileName);
  const int rc =
      sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw std::runtime_error("Cannot open " + AFileName.toStdString() + ": " + message);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 0);
  return db;
}

void CloseFile(sqlite3*& VDb) {
  if (VDb) sqlite3_close_v2(VDb);
  VDb = nullptr;
}

// Journal settings; reading the journal mode is also the first read of the file, so a file that
// is not a database fails here with SQLITE_NOTADB.
void Configure(sqlite3* ADb) {
  Exec(ADb, "PRAGMA journal_mode=WAL");
  // WAL with NORMAL sync keeps every committed row across a crash of the process.
  Exec(ADb, "PRAGMA synchronous=NORMAL");
}

bool TableExists(sqlite3* ADb) {
  TStatement st(ADb, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='HTTPLog'");
  return st.Step();
}

void CreateSchema(sqlite3* ADb) {
  Exec(ADb, "BEGIN IMMEDIATE");
  try {
    Exec(ADb, httplog_schema::kCreateTable);
    for (const auto& index : httplog_schema::kIndexes) Exec(ADb, index.Sql);
    Exec(ADb, "COMMIT");
  } catch (...) {
    sqlite3_exec(ADb, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// True when the file exists, is not empty and does not start with the SQLite file header.
bool IsForeignFile(const QString& AFileName) {
  QFile file(AFileName);
  if (!file.exists() || file.size() == 0) return false;
  if (!file.open(QIODevice::ReadOnly)) return false;  // the open itself will report it
  const QByteArray head = file.read(16);
  return head != QByteArray("SQLite format 3\0", 16);
}

// Whether the table's columns are exactly ours, in order, with their types.
bool ColumnsSound(sqlite3* ADb) {
  TStatement info(ADb, "PRAGMA table_info(HTTPLog)");
  int column = 0;
  while (info.Step()) {
    if (column >= kHTTPLogColumnCount) return false;
    const QString name = QString::fromStdString(info.Text(1));
    if (name != HTTPLogColumnName(static_cast<THTTPLogColumn>(column))) return false;
    if (info.Text(2) != httplog_schema::kColumnTypes[column]) return false;
    const bool notNull = sqlite3_column_int(info.Get(), 3) != 0;
    if (notNull != (column == static_cast<int>(THTTPLogColumn::DateTime))) return false;
    ++column;
  }
  return column == kHTTPLogColumnCount;
}

// Whether the table's columns and the order indexes are exactly ours.
bool StructureSound(sqlite3* ADb) {
  if (!ColumnsSound(ADb)) return false;
  for (const auto& index : httplog_schema::kIndexes) {
    TStatement st(ADb, "SELECT sql FROM sqlite_master WHERE type='index' AND name=?");
    sqlite3_bind_text(st.Get(), 1, index.Name, -1, SQLITE_STATIC);
    if (!st.Step() || st.Text(0) != index.Sql) return false;
  }
  return true;
}

bool IntegrityOk(sqlite3* ADb) {
  const sqlite_util::TMappedReads mapped(ADb);
  TStatement st(ADb, "PRAGMA integrity_check");
  bool ok = true;
  int rows = 0;
  while (st.Step()) {
    ++rows;
    if (st.Text(0) != "ok") ok = false;
  }
  return ok && rows == 1;
}

// Copies, in row id order, every row of AFrom's HTTPLog that can be read, until the first read
// that fails. The source is opened read-only; a source that cannot be read gives nothing.
void SalvageRows(sqlite3* ADest, const QString& AFrom) {
  sqlite3* source = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(AFrom).constData(), &source, SQLITE_OPEN_READONLY,
                      nullptr) != SQLITE_OK) {
    sqlite3_close_v2(source);
    return;
  }
  const std::string columns =
      "VantrelIP, ClientIP, DateTime, Elapsed, HTTP, RequestHeader, ResponseHeader, "
      "PostParameters, URL, Content, ContentType, ContentFileExtension, ContentEncoding, "
      "StatusCode, ContentLength";
  bool inTransaction = false;
  try {
    TStatement read(source, "SELECT rowid, " + columns + " FROM HTTPLog");
    TStatement write(ADest, "INSERT INTO HTTPLog (rowid, " + columns +
                                ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    Exec(ADest, "BEGIN");
    inTransaction = true;
    while (read.Step()) {
      for (int i = 0; i <= kHTTPLogColumnCount; ++i) {
        sqlite3_bind_value(write.Get(), i + 1, sqlite3_column_value(read.Get(), i));
      }
      write.Step();
      write.Reset();
    }
  } catch (const std::runtime_error&) {
    // the rows copied so far are kept
  }
  if (inTransaction) sqlite3_exec(ADest, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(source);
}

}  // namespace

TDatabase::~TDatabase() {
  Disconnect();
}

void TDatabase::SetDirectory(const QString& ADirectory) {
  if (Connected()) throw std::runtime_error("Cannot change the folder of a connected database");
  Directory_ = ADirectory;
}

QString TDatabase::FileName() const {
  return QDir(Directory_).filePath(QStringLiteral("HTTPLog.db"));
}

QString TDatabase::SetAside() {
  const QString stamp =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
  const QString base = FileName();
  const QString target = base + QStringLiteral(".damaged-") + stamp;
  if (QFile::exists(base) && !QFile::rename(base, target)) {
    throw std::runtime_error("Cannot rename " + base.toStdString() + " aside");
  }
  // The journal files belong to the file set aside; keep them beside it.
  for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
    if (QFile::exists(base + suffix)) QFile::rename(base + suffix, target + suffix);
  }
  return target;
}

sqlite3* TDatabase::OpenStore(bool ARenameForeign) {
  if (Directory_.isEmpty()) throw std::runtime_error("The database folder is not set");
  if (!QDir().mkpath(Directory_)) {
    throw std::runtime_error("Cannot create the folder " + Directory_.toStdString());
  }
  if (ARenameForeign && IsForeignFile(FileName())) SetAside();
  sqlite3* db = OpenFile(FileName());
  try {
    bool present = false;
    try {
      Configure(db);
      present = TableExists(db);
    } catch (const std::runtime_error&) {
      // Not a database, or a schema that cannot even be read: nothing here can be mended.
      const int code = sqlite3_errcode(db);
      if (!ARenameForeign || (code != SQLITE_NOTADB && code != SQLITE_CORRUPT)) throw;
      CloseFile(db);
      SetAside();
      db = OpenFile(FileName());
      Configure(db);
      present = TableExists(db);
    }
    if (!present) CreateSchema(db);
  } catch (...) {
    CloseFile(db);
    throw;
  }
  return db;
}

void TDatabase::Connect() {
  if (Connected()) return;
  Db_ = OpenStore(true);
  Connected_.store(true, std::memory_order_release);
}

void TDatabase::Disconnect() {
  // Recorders test the flag without a lock: clear it before anything closes.
  Connected_.store(false, std::memory_order_release);
  for (TTableHandle* handle : std::vector<TTableHandle*>(Handles_)) handle->Close();
  CloseFile(Db_);
}

void TDatabase::RequireNoHandleOpen(const char* AWhat) const {
  if (AnyHandleOpen()) {
    throw std::runtime_error(std::string("Cannot ") + AWhat + " HTTPLog while a handle is open");
  }
}

bool TDatabase::Verify() {
  if (!Connected()) throw std::runtime_error("Database is not connected");
  RequireNoHandleOpen("verify");
  try {
    if (!TableExists(Db_)) return false;
    return IntegrityOk(Db_) && StructureSound(Db_);
  } catch (const std::runtime_error&) {
    return false;  // a read that fails on damaged pages is damage too
  }
}

void TDatabase::Repair() {
  if (!Connected()) throw std::runtime_error("Database is not connected");
  RequireNoHandleOpen("repair");
  bool pagesSound = false, columnsSound = false, tablePresent = false;
  try {
    tablePresent = TableExists(Db_);
    columnsSound = !tablePresent || ColumnsSound(Db_);
    pagesSound = IntegrityOk(Db_);
  } catch (const std::runtime_error&) {
    pagesSound = false;
  }
  if (pagesSound && columnsSound) {
    // Only the table or an index is missing or altered: mend in place, touching no row.
    try {
      if (!tablePresent) CreateSchema(Db_);
      for (const auto& index : httplog_schema::kIndexes) {
        TStatement st(Db_, "SELECT sql FROM sqlite_master WHERE type='index' AND name=?");
        sqlite3_bind_text(st.Get(), 1, index.Name, -1, SQLITE_STATIC);
        const bool present = st.Step();
        const bool same = present && st.Text(0) == index.Sql;
        st = TStatement();
        if (present && !same) Exec(Db_, (std::string("DROP INDEX ") + index.Name).c_str());
        if (!same) Exec(Db_, index.Sql);
      }
      if (IntegrityOk(Db_) && StructureSound(Db_)) return;
    } catch (const std::runtime_error&) {
      // falls through to the rebuild
    }
  }
  // Damaged pages or foreign columns: the file is set aside untouched (never deleted), a fresh
  // table is made and every row that can still be read from the old file is copied into it.
  Connected_.store(false, std::memory_order_release);
  CloseFile(Db_);
  const QString aside = SetAside();
  Db_ = OpenStore(false);
  Connected_.store(true, std::memory_order_release);
  SalvageRows(Db_, aside);
}

void TDatabase::Empty() {
  RequireNoHandleOpen("empty");
  if (Connected()) {
    Exec(Db_, "DELETE FROM HTTPLog");
    return;
  }
  sqlite3* db = OpenStore(true);
  try {
    Exec(db, "DELETE FROM HTTPLog");
  } catch (...) {
    CloseFile(db);
    throw;
  }
  CloseFile(db);
}

void TDatabase::Register(TTableHandle* AHandle) {
  Handles_.push_back(AHandle);
}

void TDatabase::Unregister(TTableHandle* AHandle) {
  Handles_.erase(std::remove(Handles_.begin(), Handles_.end(), AHandle), Handles_.end());
}

bool TDatabase::AnyHandleOpen() const {
  return std::any_of(Handles_.begin(), Handles_.end(),
                     [](const TTableHandle* h) { return h->Active(); });
}

TTableHandle::TTableHandle(TDatabase& ADatabase) : Database_(ADatabase) {
  Database_.Register(this);
}

TTableHandle::~TTableHandle() {
  Database_.Unregister(this);
}

void TTableHandle::EmptyTable() {
  if (Active_) throw std::runtime_error("Cannot empty HTTPLog through an open handle");
  Database_.Empty();
}
