#include "log/Database.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "log/HTTPLogColumns.h"
#include "log/HTTPLogSchema.h"
#include "log/SqliteUtil.h"

using sqlite_util::Exec;
using sqlite_util::TStatement;

namespace {

constexpr int kBusyTimeoutMs = 5000;

// ---- WAL writes in one call per frame ----------------------------------------------------------
// SQLite writes each frame of the write-ahead log as two calls: its 24-byte header, then its
// page. On a commit that touches the table and its four indexes that is ten write calls, the
// largest share of a row's cost. This layer over the default file system holds a small write
// to a WAL file and sends it together with the write that continues it, so each frame leaves in
// one call. Nothing is held across a commit: the page write that follows a frame header comes
// in the same SQLite step, and any other operation on the file sends what is held first. A
// failure of the joined write is reported by that write, as a plain write's failure would be.
constexpr const char* kWalVfsName = "vantrel-wal";
constexpr int kHoldLimit = 64;  // frame headers are 24 bytes, the WAL header 32

struct TWalFile {
  sqlite3_file Base;  // must come first: SQLite sees this
  sqlite3_io_methods Methods;
  sqlite3_file* Real;  // the default file system's file, stored right after this struct
  int HeldSize;
  sqlite3_int64 HeldOffset;
  char Held[kHoldLimit];
  std::vector<char>* Joined;  // scratch buffer for held bytes + the continuing write
};

sqlite3_vfs* gRealVfs = nullptr;

TWalFile* WalOf(sqlite3_file* AFile) {
  return reinterpret_cast<TWalFile*>(AFile);
}

int SendHeld(TWalFile* AFile) {
  if (AFile->HeldSize == 0) return SQLITE_OK;
  const int size = AFile->HeldSize;
  AFile->HeldSize = 0;
  return AFile->Real->pMethods->xWrite(AFile->Real, AFile->Held, size, AFile->HeldOffset);
}

int WalWrite(sqlite3_file* AFile, const void* AData, int AAmount, sqlite3_int64 AOffset) {
  TWalFile* file = WalOf(AFile);
  if (file->HeldSize > 0 && AOffset == file->HeldOffset + file->HeldSize) {
    if (file->HeldSize + AAmount <= kHoldLimit) {
      std::memcpy(file->Held + file->HeldSize, AData, static_cast<std::size_t>(AAmount));
      file->HeldSize += AAmount;
      return SQLITE_OK;
    }
    std::vector<char>& joined = *file->Joined;
    joined.resize(static_cast<std::size_t>(file->HeldSize + AAmount));
    std::memcpy(joined.data(), file->Held, static_cast<std::size_t>(file->HeldSize));
    std::memcpy(joined.data() + file->HeldSize, AData, static_cast<std::size_t>(AAmount));
    const sqlite3_int64 offset = file->HeldOffset;
    file->HeldSize = 0;
    return file->Real->pMethods->xWrite(file->Real, joined.data(), static_cast<int>(joined.size()),
                                        offset);
  }
  const int rc = SendHeld(file);
  if (rc != SQLITE_OK) return rc;
  if (AAmount <= kHoldLimit) {
    std::memcpy(file->Held, AData, static_cast<std::size_t>(AAmount));
    file->HeldSize = AAmount;
    file->HeldOffset = AOffset;
    return SQLITE_OK;
  }
  return file->Real->pMethods->xWrite(file->Real, AData, AAmount, AOffset);
}

int WalClose(sqlite3_file* AFile) {
  TWalFile* file = WalOf(AFile);
  const int sent = SendHeld(file);
  const int rc = file->Real->pMethods->xClose(file->Real);
  delete file->Joined;
  file->Joined = nullptr;
  return sent != SQLITE_OK ? sent : rc;
}

// Every other operation sends what is held, then runs on the real file.
template <auto AMember, typename... TArgs>
int Forward(sqlite3_file* AFile, TArgs... AArgs) {
  TWalFile* file = WalOf(AFile);
  const int rc = SendHeld(file);
  if (rc != SQLITE_OK) return rc;
  return (file->Real->pMethods->*AMember)(file->Real, AArgs...);
}

int WalSectorSize(sqlite3_file* AFile) {
  TWalFile* file = WalOf(AFile);
  return file->Real->pMethods->xSectorSize(file->Real);
}

int WalDeviceCharacteristics(sqlite3_file* AFile) {
  TWalFile* file = WalOf(AFile);
  return file->Real->pMethods->xDeviceCharacteristics(file->Real);
}

int WalOpen(sqlite3_vfs* AVfs, sqlite3_filename AName, sqlite3_file* AFile, int AFlags,
            int* AOutFlags) {
  if (!(AFlags & SQLITE_OPEN_WAL)) {
    // Every other file is the default file system's own, in the same place.
    return gRealVfs->xOpen(gRealVfs, AName, AFile, AFlags, AOutFlags);
  }
  (void)AVfs;
  TWalFile* file = WalOf(AFile);
  file->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(AFile) + sizeof(TWalFile));
  file->Base.pMethods = nullptr;
  const int rc = gRealVfs->xOpen(gRealVfs, AName, file->Real, AFlags, AOutFlags);
  if (rc != SQLITE_OK || !file->Real->pMethods) return rc;
  file->HeldSize = 0;
  file->HeldOffset = 0;
  file->Joined = new std::vector<char>();
  const sqlite3_io_methods* real = file->Real->pMethods;
  sqlite3_io_methods& m = file->Methods;
  m = sqlite3_io_methods{};
  m.iVersion = 1;  // no shared memory or memory mapping on a WAL file
  m.xClose = WalClose;
  m.xRead = Forward<&sqlite3_io_methods::xRead, void*, int, sqlite3_int64>;
  m.xWrite = WalWrite;
  m.xTruncate = Forward<&sqlite3_io_methods::xTruncate, sqlite3_int64>;
  m.xSync = Forward<&sqlite3_io_methods::xSync, int>;
  m.xFileSize = Forward<&sqlite3_io_methods::xFileSize, sqlite3_int64*>;
  m.xLock = Forward<&sqlite3_io_methods::xLock, int>;
  m.xUnlock = Forward<&sqlite3_io_methods::xUnlock, int>;
  m.xCheckReservedLock = Forward<&sqlite3_io_methods::xCheckReservedLock, int*>;
  m.xFileControl = Forward<&sqlite3_io_methods::xFileControl, int, void*>;
  m.xSectorSize = WalSectorSize;
  m.xDeviceCharacteristics = WalDeviceCharacteristics;
  (void)real;
  file->Base.pMethods = &file->Methods;
  return SQLITE_OK;
}

// Registers the layer once (not as the default); the name to open the log's file with.
const char* WalVfs() {
  static const char* name = [] {
    static sqlite3_vfs vfs;
    gRealVfs = sqlite3_vfs_find(nullptr);
    if (!gRealVfs) return static_cast<const char*>(nullptr);
    vfs = *gRealVfs;
    vfs.szOsFile = static_cast<int>(sizeof(TWalFile)) + gRealVfs->szOsFile;
    vfs.zName = kWalVfsName;
    vfs.pNext = nullptr;
    vfs.xOpen = WalOpen;
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return static_cast<const char*>(nullptr);
    return kWalVfsName;
  }();
  return name;
}

// Opens (creating) the file with the settings every connection uses: WAL journal, a busy
// timeout, normal locking so that other processes may read while we record.
sqlite3* OpenFile(const QString& AFileName) {
  sqlite3* db = nullptr;
  const QByteArray path = QFile::encodeName(AFileName);
  const int rc =
      sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, WalVfs());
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
