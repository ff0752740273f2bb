#include "log/Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "log/HTTPLogColumns.h"
#include "log/HTTPLogSchema.h"
#include "log/HTTPLogSearch.h"

using sqlite_util::Check;
using sqlite_util::Exec;
using sqlite_util::TConnection;
using sqlite_util::TStatement;

namespace {

// Past this size the journal is cut back after a checkpoint; a long reader elsewhere can still
// make it grow meanwhile (it keeps the frames it may read).
constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit=67108864";

// SQLite's memory statistics take a process-wide lock on every allocation and release (a row's
// insert makes dozens); nothing here reads them. The setting holds only when made before SQLite's
// first use in the process, so it is made before the first file is opened (later it is refused,
// and the statistics stay on: slower, not wrong).
void SkipMemoryStatistics() {
  static const int kDone = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)kDone;
}

std::string Path(const QString& AFileName) {
  return QFile::encodeName(AFileName).toStdString();
}

// Creates the file 0600 when missing and brings an existing one to 0600: SQLite gives its
// journal files the same mode.
void RestrictFile(const QString& AFileName) {
  const std::string path = Path(AFileName);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
}

// Journal settings; reading the journal mode is also the first read of the file, so a file that
// is not a database fails here with SQLITE_NOTADB.
void Configure(sqlite3* ADb) {
  Exec(ADb, "PRAGMA journal_mode=WAL", "Could not read the traffic log");
  // WAL with NORMAL sync keeps every committed row across a crash of the process.
  Exec(ADb, "PRAGMA synchronous=NORMAL", "Could not set up the traffic log");
  Exec(ADb, kJournalSizeLimit, "Could not set up the traffic log");
}

bool TableExists(sqlite3* ADb, const char* AName = "HTTPLog") {
  TStatement st(ADb, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
  sqlite3_bind_text(st.Get(), 1, AName, -1, SQLITE_STATIC);
  return st.Step();
}

int UserVersion(sqlite3* ADb) {
  TStatement st(ADb, "PRAGMA user_version");
  return st.Step() ? sqlite3_column_int(st.Get(), 0) : 0;
}

void CreateIndexes(sqlite3* ADb) {
  for (const auto& index : httplog_schema::kIndexes) {
    Exec(ADb, index.Sql, "Could not create the orders of the traffic log");
  }
}

// Runs AWork in one write transaction; rolls back when it throws.
template <typename F>
void InTransaction(sqlite3* ADb, const char* AWhat, F AWork) {
  Exec(ADb, "BEGIN IMMEDIATE", AWhat);
  try {
    AWork();
    Exec(ADb, "COMMIT", AWhat);
  } catch (...) {
    sqlite3_exec(ADb, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void CreateSchema(sqlite3* ADb) {
  InTransaction(ADb, "Could not create the traffic log table", [&] {
    Exec(ADb, HTTPLogCreateTableSql("HTTPLog"), "Could not create the traffic log table");
    CreateIndexes(ADb);
    Exec(ADb, "PRAGMA user_version=" + std::to_string(httplog_schema::kFormatVersion),
         "Could not mark the traffic log's format");
  });
}

// True when the file exists, is not empty and does not start with the SQLite file header.
bool IsForeignFile(const QString& AFileName) {
  QFile file(AFileName);
  if (!file.exists() || file.size() == 0) return false;
  if (!file.open(QIODevice::ReadOnly)) return false;  // the open itself will report it
  const QByteArray head = file.read(16);
  return head != QByteArray("SQLite format 3\0", 16);
}

// Whether the table's columns are exactly ours, in storage order, with their types.
bool ColumnsSound(sqlite3* ADb) {
  TStatement info(ADb, "PRAGMA table_info(HTTPLog)");
  const auto& order = HTTPLogStorageOrder();
  int index = 0;
  while (info.Step()) {
    if (index >= kHTTPLogColumnCount) return false;
    const THTTPLogColumnInfo& column = HTTPLogColumnInfo(order[static_cast<std::size_t>(index)]);
    if (info.Text(1) != column.Name) return false;
    if (info.Text(2) != HTTPLogColumnSqlType(column.Column)) return false;
    if ((sqlite3_column_int(info.Get(), 3) != 0) != column.NotNull) return false;
    ++index;
  }
  return index == kHTTPLogColumnCount;
}

bool IndexSound(sqlite3* ADb, const httplog_schema::TIndex& AIndex, bool* VPresent = nullptr) {
  TStatement st(ADb, "SELECT sql FROM sqlite_master WHERE type='index' AND name=?");
  sqlite3_bind_text(st.Get(), 1, AIndex.Name, -1, SQLITE_STATIC);
  const bool present = st.Step();
  if (VPresent) *VPresent = present;
  return present && st.Text(0) == AIndex.Sql;
}

bool StructureSound(sqlite3* ADb) {
  if (!ColumnsSound(ADb)) return false;
  return std::all_of(std::begin(httplog_schema::kIndexes), std::end(httplog_schema::kIndexes),
                     [ADb](const auto& AIndex) { return IndexSound(ADb, AIndex); });
}

// Calls AProgress every thousand steps of the statements run while it lives (none when empty).
class TProgressHandler {
 public:
  TProgressHandler(sqlite3* ADb, const TDatabase::TProgress& AProgress) : Db_(ADb) {
    if (!AProgress) return;
    sqlite3_progress_handler(
        ADb, 1000,
        [](void* AContext) {
          (*static_cast<const TDatabase::TProgress*>(AContext))();
          return 0;
        },
        const_cast<TDatabase::TProgress*>(&AProgress));
  }
  ~TProgressHandler() { sqlite3_progress_handler(Db_, 0, nullptr, nullptr); }
  TProgressHandler(const TProgressHandler&) = delete;
  TProgressHandler& operator=(const TProgressHandler&) = delete;

 private:
  sqlite3* Db_;
};

// Runs the page check; false when it reports damage. Errors other than damage are thrown.
bool PagesSound(sqlite3* ADb, bool AFull, const TDatabase::TProgress& AProgress) {
  const sqlite_util::TMappedReads mapped(ADb);
  const TProgressHandler progress(ADb, AProgress);
  TStatement st(ADb, AFull ? "PRAGMA integrity_check" : "PRAGMA quick_check");
  bool ok = true;
  int rows = 0;
  while (st.Step("Could not check the traffic log")) {
    ++rows;
    if (st.Text(0) != "ok") ok = false;
  }
  return ok && rows == 1;
}

// The whole check on an open connection: false for damage, other errors thrown.
bool FileSound(sqlite3* ADb, bool AFull, const TDatabase::TProgress& AProgress) {
  try {
    if (!TableExists(ADb)) return false;
    return PagesSound(ADb, AFull, AProgress) && StructureSound(ADb);
  } catch (const TStoreError& error) {
    if (error.IsDamage()) return false;
    throw;
  }
}

// Latin-1 bytes to UTF-8 text, for the conversion of the previous format.
void Latin1Function(sqlite3_context* AContext, int, sqlite3_value** AArgs) {
  if (sqlite3_value_type(AArgs[0]) == SQLITE_NULL) {
    sqlite3_result_null(AContext);
    return;
  }
  const auto* data = static_cast<const char*>(sqlite3_value_blob(AArgs[0]));
  const int size = sqlite3_value_bytes(AArgs[0]);
  const QByteArray text = Latin1ToUtf8(data ? data : "", size);
  sqlite3_result_text64(AContext, text.constData(), static_cast<sqlite3_uint64>(text.size()),
                        SQLITE_TRANSIENT, SQLITE_UTF8);
}

// A walk of a damaged table ends after this many damaged stretches.
constexpr qint64 kMostDamagedStretches = 1000;

// The row ids of AFrom's HTTPLog as one of the orders holds them (each holds every row id), or
// nothing when no order can be read whole.
std::optional<std::vector<sqlite3_int64>> RowIdsFromAnOrder(sqlite3* AFrom) {
  for (const auto& index : httplog_schema::kIndexes) {
    try {
      std::vector<sqlite3_int64> ids;
      TStatement read(AFrom, std::string("SELECT rowid FROM HTTPLog INDEXED BY ") + index.Name);
      while (read.Step()) ids.push_back(sqlite3_column_int64(read.Get(), 0));
      std::sort(ids.begin(), ids.end());
      return ids;
    } catch (const TStoreError&) {
      // this order is damaged too: the next one
    }
  }
  return std::nullopt;
}

// Copies every row of AFrom's HTTPLog that can still be read into ADest's (fresh) table, in
// row id order, going on past unreadable ones. The row ids come from an intact order when there
// is one, so each row that cannot be read is counted; else the table is walked by row id, and a
// damaged stretch is stepped over (each stretch counts as one row not read). The source is
// opened read-only. Failures of the destination, COMMIT included, throw.
TSalvage SalvageRows(sqlite3* ADest, const QString& AFrom) {
  TSalvage result;
  result.Salvaged = true;
  TConnection source;
  try {
    source = sqlite_util::Open(Path(AFrom), SQLITE_OPEN_READONLY);
  } catch (const TStoreError&) {
    result.Unreadable = -1;  // nothing of the old file could be opened
    return result;
  }
  sqlite3* from = source.get();
  // A damaged page can send a single-row read round in circles: each such read gets a bounded
  // number of steps (a sound one needs a few hundred) and then counts as unreadable. The
  // handler only counts; it never calls back into SQLite.
  struct TBudget {
    int Ticks = 0;
    bool Bounded = false;
  } budget;
  sqlite3_progress_handler(
      from, 1000,
      [](void* AContext) {
        auto* b = static_cast<TBudget*>(AContext);
        return b->Bounded && ++b->Ticks > 1000 ? 1 : 0;
      },
      &budget);
  const auto bounded = [&budget](TStatement& ARead) {
    budget.Ticks = 0;
    budget.Bounded = true;
    struct TUnbound {
      TBudget& B;
      ~TUnbound() { B.Bounded = false; }
    } unbound{budget};
    return ARead.Step();
  };
  // The columns of ours that the source has (a file set aside may be of an older format).
  std::string columns;
  std::string values = "?";
  int count = 0;
  std::optional<TStatement> byId, after;
  try {
    {
      TStatement info(from, "PRAGMA table_info(HTTPLog)");
      std::vector<std::string> present;
      while (info.Step()) present.push_back(info.Text(1));
      for (const THTTPLogColumn column : HTTPLogStorageOrder()) {
        const char* name = HTTPLogColumnInfo(column).Name;
        if (std::find(present.begin(), present.end(), name) == present.end()) continue;
        columns += std::string(count == 0 ? "" : ", ") + name;
        values += ",?";
        ++count;
      }
    }
    if (count == 0) {
      result.Unreadable = -1;
      return result;
    }
    byId.emplace(from, "SELECT rowid, " + columns + " FROM HTTPLog WHERE rowid = ?");
    after.emplace(
        from, "SELECT rowid, " + columns + " FROM HTTPLog WHERE rowid > ? ORDER BY rowid LIMIT 1");
  } catch (const TStoreError&) {
    result.Unreadable = -1;  // not even the table's description can be read
    return result;
  }
  TStatement write(ADest, "INSERT INTO HTTPLog (rowid, " + columns + ") VALUES (" + values + ")");
  const auto copy = [&](TStatement& ARead) {
    for (int i = 0; i <= count; ++i)
      Check(ADest, sqlite3_bind_value(write.Get(), i + 1, sqlite3_column_value(ARead.Get(), i)),
            "Could not salvage a row");
    write.Step("Could not salvage a row");
    write.Reset();
    ++result.Kept;
    result.LastRowId = sqlite3_column_int64(ARead.Get(), 0);
  };
  Exec(ADest, "BEGIN", "Could not salvage rows");
  try {
    if (const auto ids = RowIdsFromAnOrder(from)) {
      for (const sqlite3_int64 id : *ids) {
        const sqlite_util::TResetGuard reset(*byId);
        sqlite3_bind_int64(byId->Get(), 1, id);
        bool found = false;
        try {
          found = bounded(*byId);
        } catch (const TStoreError&) {
        }
        if (found) {
          copy(*byId);
        } else {
          ++result.Unreadable;
        }
      }
    } else {
      // Walk by row id; past a read that fails, look further on in growing steps until a read
      // succeeds (rows inside the stretch stepped over are lost with it).
      sqlite3_int64 last = 0;  // row ids start at 1
      const auto next = [&](sqlite3_int64 AAfter, bool& VFound) {
        const sqlite_util::TResetGuard reset(*after);
        sqlite3_bind_int64(after->Get(), 1, AAfter);
        try {
          VFound = bounded(*after);
        } catch (const TStoreError& error) {
          if (!error.IsDamage() && error.Code() != SQLITE_INTERRUPT) throw;
          return false;
        }
        if (VFound) copy(*after);
        return true;
      };
      for (;;) {
        bool found = false;
        if (next(last, found)) {
          if (!found) break;

          last = result.LastRowId;
          continue;
        }
        // Damage this widespread is not stepped over stretch by stretch for ever.
        if (++result.Unreadable > kMostDamagedStretches) break;
        sqlite3_int64 step = 1;
        bool done = false;
        while (!done) {
          if (step > std::numeric_limits<sqlite3_int64>::max() / 2 ||
              last > std::numeric_limits<sqlite3_int64>::max() - step) {
            done = true;
            break;
          }
          if (next(last + step, found)) break;
          step *= 2;
        }
        if (done || !found) break;
        last = result.LastRowId;
      }
    }
    Exec(ADest, "COMMIT", "Could not save the salvaged rows");
  } catch (...) {
    sqlite3_exec(ADest, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return result;
}

QString Stamp() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

}  // namespace

void httplog_schema::CompleteStructure(sqlite3* ADb) {
  for (const auto& index : httplog_schema::kIndexes) {
    bool present = false;
    IndexSound(ADb, index, &present);
    if (!present) Exec(ADb, index.Sql, "Could not create the orders of the traffic log");
  }
  httplog_search::CreateSchema(ADb);
}

TDatabase::~TDatabase() {
  Disconnect();
}

void TDatabase::SetDirectory(const QString& ADirectory) {
  if (Connected()) throw TStoreError("The folder of a connected traffic log cannot change", 0);
  Directory_ = ADirectory;
}

QString TDatabase::FileName() const {
  return QDir(Directory_).filePath(QStringLiteral("HTTPLog.db"));
}

QString TDatabase::MarkerName() const {
  return FileName() + QStringLiteral("-open");
}

QString TDatabase::SetAside() {
  const QString base = FileName();
  QString target = base + QStringLiteral(".damaged-") + Stamp();
  if (QFile::exists(base) && !QFile::rename(base, target)) {
    throw TStoreError("Could not rename the damaged traffic log " + base.toStdString() +
                          " aside; move it away by hand and start again",
                      0);
  }
  // The journal files belong to the file set aside; keep them beside it.
  for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
    if (QFile::exists(base + suffix)) QFile::rename(base + suffix, target + suffix);
  }
  SetAsideName_ = target;
  return target;
}

void TDatabase::ConvertPreviousFormat(sqlite3* ADb) {
  // A copy of the file as it stands is set aside first: the conversion rewrites every row.
  Exec(ADb, "PRAGMA wal_checkpoint(TRUNCATE)", "Could not prepare the traffic log's conversion");
  const QString copy = FileName() + QStringLiteral(".before-conversion-") + Stamp();
  if (!QFile::copy(FileName(), copy)) {
    throw TStoreError("Could not copy the traffic log to " + copy.toStdString() +
                          " before converting it; check the free space of its folder",
                      0);
  }
  RestrictFile(copy);
  ConversionCopyName_ = copy;
  Check(ADb,
        sqlite3_create_function_v2(ADb, "vantrel_latin1", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, Latin1Function, nullptr, nullptr, nullptr),
        "Could not prepare the traffic log's conversion");
  // The columns the old file has, in storage order; columns added since stay NULL in old rows.
  const int version = UserVersion(ADb);
  std::string columns;
  std::string select;
  for (const THTTPLogColumn column : HTTPLogStorageOrder()) {
    const THTTPLogColumnInfo& info = HTTPLogColumnInfo(column);
    if (info.Since > version) continue;
    columns += std::string(", ") + info.Name;
    select += ", ";
    // Before version 2 texts were raw bytes and PostParameters was text.
    if (version < 2 && info.Kind == TColumnKind::Text) {
      select += std::string("vantrel_latin1(") + info.Name + ")";
    } else if (version < 2 && info.Kind == TColumnKind::Blob) {
      select += std::string("CAST(") + info.Name + " AS BLOB)";
    } else {
      select += info.Name;
    }
  }
  InTransaction(ADb, "Could not convert the traffic log to the current format", [&] {
    const char* what = "Could not convert the traffic log to the current format";
    Exec(ADb, HTTPLogCreateTableSql("HTTPLogConverted"), what);
    Exec(ADb,
         "INSERT INTO HTTPLogConverted (rowid" + columns + ") SELECT rowid" + select +
             " FROM HTTPLog",
         what);
    Exec(ADb, "DROP TABLE HTTPLog", what);
    Exec(ADb, "ALTER TABLE HTTPLogConverted RENAME TO HTTPLog", what);
    CreateIndexes(ADb);
    Exec(ADb, "PRAGMA user_version=" + std::to_string(httplog_schema::kFormatVersion), what);
  });
  sqlite3_create_function_v2(ADb, "vantrel_latin1", 1, SQLITE_UTF8, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
}

TConnection TDatabase::OpenStore(bool ARenameForeign) {
  SkipMemoryStatistics();
  if (Directory_.isEmpty()) throw TStoreError("The traffic log's folder is not set", 0);
  if (!QDir().mkpath(Directory_)) {
    throw TStoreError("Could not create the folder " + Directory_.toStdString() +
                          " for the traffic log; check its parent's permissions",
                      0);
  }
  ::chmod(Path(Directory_).c_str(), 0700);
  if (ARenameForeign && IsForeignFile(FileName())) SetAside();
  RestrictFile(FileName());
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  TConnection db = sqlite_util::Open(Path(FileName()), flags);
  if (sqlite3_db_readonly(db.get(), "main") == 1) {
    throw TStoreError("The traffic log " + FileName().toStdString() +
                          " cannot be written (read-only file or folder); nothing would be "
                          "recorded. Give the file and its folder write permission.",
                      SQLITE_READONLY);
  }
  bool present = false;
  try {
    Configure(db.get());
    present = TableExists(db.get());
  } catch (const TStoreError& error) {
    // Not a database, or a schema that cannot even be read: nothing here can be mended.
    if (!ARenameForeign || !error.IsDamage()) throw;
    db.reset();
    SetAside();
    RestrictFile(FileName());
    db = sqlite_util::Open(Path(FileName()), flags);
    Configure(db.get());
    present = TableExists(db.get());
  }
  if (!present) {
    CreateSchema(db.get());
  } else if (UserVersion(db.get()) < httplog_schema::kFormatVersion) {
    ConvertPreviousFormat(db.get());
  }
  return db;
}

void TDatabase::Connect() {
  if (Connected()) return;
  SetAsideName_.clear();
  ConversionCopyName_.clear();
  const bool existed = QFile::exists(FileName());
  Db_ = OpenStore(true);
  // The marker lives while a run has the file open; found at Connect, the last run did not end
  // with Disconnect.
  UncleanClose_ = existed && QFile::exists(MarkerName());
  RestrictFile(MarkerName());
  Connected_.store(true, std::memory_order_release);
}

void TDatabase::Disconnect() {
  // Other threads test the flag without a lock: clear it before anything closes.
  const bool wasConnected = Connected_.exchange(false, std::memory_order_acq_rel);
  for (TTableHandle* handle : std::vector<TTableHandle*>(Handles_)) handle->Close();
  if (Db_) sqlite3_exec(Db_.get(), "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
  Db_.reset();
  if (wasConnected) QFile::remove(MarkerName());
}

void TDatabase::RequireNoHandleOpen(const char* AWhat) const {
  if (AnyHandleOpen()) {
    throw TStoreError(std::string("The traffic log cannot be ") + AWhat +
                          " while the list or the recorder has it open",
                      0);
  }
}

bool TDatabase::Verify(bool AFull, const TProgress& AProgress) {
  if (!Connected()) throw TStoreError("The traffic log is not open", 0);
  return FileSound(Db_.get(), AFull, AProgress);
}

bool TDatabase::VerifyFile(const QString& ADirectory, bool AFull, const TProgress& AProgress) {
  TDatabase named;
  named.SetDirectory(ADirectory);
  if (!QFile::exists(named.FileName())) return true;
  TConnection db;
  try {
    // Never created here: a file that vanished meanwhile is not this check's to make.
    db = sqlite_util::Open(Path(named.FileName()), SQLITE_OPEN_READWRITE);
  } catch (const TStoreError& error) {
    if (error.IsDamage()) return false;
    throw;
  }
  return FileSound(db.get(), AFull, AProgress);
}

void TDatabase::EmptyFile(const QString& ADirectory, const TProgress& AProgress) {
  // A database object of this call's own: its connection and its state are this thread's alone.
  TDatabase own;
  own.SetDirectory(ADirectory);
  own.Empty(AProgress);
}

qint64 TDatabase::RowCount() {
  if (!Connected()) throw TStoreError("The traffic log is not open", 0);
  TStatement st(Db_.get(), "SELECT count(*) FROM HTTPLog");
  return st.Step() ? sqlite3_column_int64(st.Get(), 0) : 0;
}

bool TDatabase::HasRows() {
  if (!Connected()) throw TStoreError("The traffic log is not open", 0);
  TStatement st(Db_.get(), "SELECT EXISTS (SELECT 1 FROM HTTPLog)");
  return st.Step() && sqlite3_column_int(st.Get(), 0) != 0;
}

void TDatabase::Repair() {
  if (!Connected()) throw TStoreError("The traffic log is not open", 0);
  LastSalvage_ = TSalvage();
  RequireNoHandleOpen("repaired");
  sqlite3* db = Db_.get();
  bool pagesSound = false, columnsSound = false, tablePresent = false;
  try {
    tablePresent = TableExists(db);
    columnsSound = !tablePresent || ColumnsSound(db);
    pagesSound = PagesSound(db, true, {});
  } catch (const TStoreError& error) {
    if (!error.IsDamage()) throw;
  }
  if (pagesSound && columnsSound) {
    // Only the table or an index is missing or altered: mend in place, touching no row.
    try {
      if (!tablePresent) CreateSchema(db);
      for (const auto& index : httplog_schema::kIndexes) {
        bool present = false;
        if (IndexSound(db, index, &present)) continue;
        if (present) Exec(db, std::string("DROP INDEX ") + index.Name, "Could not mend an order");
        Exec(db, index.Sql, "Could not mend an order");
      }
      if (PagesSound(db, true, {}) && StructureSound(db)) return;
    } catch (const TStoreError& error) {
      if (!error.IsDamage()) throw;
    }
  }
  // Damaged pages or foreign columns: the file is set aside untouched (never deleted), a fresh
  // table is made and every row that can still be read from the old file is copied into it.
  Connected_.store(false, std::memory_order_release);
  Db_.reset();
  const QString aside = SetAside();
  Db_ = OpenStore(false);
  Connected_.store(true, std::memory_order_release);
  LastSalvage_ = SalvageRows(Db_.get(), aside);
}

void TDatabase::Empty(const TProgress& AProgress) {
  RequireNoHandleOpen("emptied");
  TConnection own;
  sqlite3* db = Db_.get();
  if (!Connected()) {
    own = OpenStore(true);
    db = own.get();
  }
  const TProgressHandler progress(db, AProgress);
  Exec(db, "DELETE FROM HTTPLog", "Could not empty the traffic log");
  httplog_search::Empty(db);
  // The space goes back to the file system: a reset leaves a small file.
  Exec(db, "VACUUM", "Could not shrink the emptied traffic log");
  Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", "Could not shrink the emptied traffic log");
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
  if (Active_) throw TStoreError("The traffic log cannot be emptied through an open handle", 0);
  Database_.Empty();
}
