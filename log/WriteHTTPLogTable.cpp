#include "log/WriteHTTPLogTable.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "log/HTTPLogSchema.h"
#include "log/WalWriteBuffer.h"

using sqlite_util::Check;
using sqlite_util::Exec;

namespace {

// A body at least this large is not bound to the insert (SQLite would copy it into the bound
// value and again into the record it builds: three copies of a 100 MB body in memory at once).
// The insert reserves it as a zero-filled blob instead, and the bytes are written into the row
// in pieces through a blob handle, from the caller's own copy.
constexpr qsizetype kStreamedBlob = qsizetype(1) << 20;
constexpr qsizetype kBlobPiece = qsizetype(1) << 20;
// Waiting for another program's write lock: this long in all, looking this often whether to give
// up (the program is shutting down past its deadline).
constexpr int kBusyWaitMs = 5000;
constexpr int kBusyStepMs = 10;
// A commit that brings the journal to this many pages (16 MiB of 4 KiB pages) rather than
// SQLite's 1,000 asks the checkpointer thread to copy it into the file: the log writer copies it
// itself after each pause in traffic (Checkpoint), when nothing waits for it, so a burst of
// traffic is not slowed by copies; the bound holds the journal's size under unbroken traffic.
// Should the copies fall behind (a reader holding an old snapshot keeps the journal from starting
// afresh), a commit past four times the bound copies the journal itself, as SQLite would.
constexpr int kAutoCheckpointPages = 4000;
constexpr int kInlineCheckpointPages = 4 * kAutoCheckpointPages;

// Runs a prepared statement that returns no rows and leaves it ready for the next run.
void Run(sqlite3* ADb, sqlite3_stmt* AStatement, const char* AWhat) {
  const int rc = sqlite3_step(AStatement);
  sqlite3_reset(AStatement);
  if (rc != SQLITE_DONE) Check(ADb, rc, AWhat);
}

// A body written into its row after the insert, from memory or from a spool file.
struct TStreamed {
  THTTPLogColumn Column;
  const QByteArray* Bytes;
  const TSpoolFile* File;  // instead of Bytes: a body kept in a spool file
};

void RequireTime(const THTTPLogRow& ARow) {
  if (ARow[static_cast<std::size_t>(THTTPLogColumn::DateTime)].isNull()) {
    throw TStoreError("A row without its request time cannot be stored", SQLITE_CONSTRAINT);
  }
}

// The bytes of a text or blob value: the QByteArray itself when it holds one (no conversion).
QByteArray BytesOf(const QVariant& AValue) {
  if (AValue.metaType() == QMetaType::fromType<QByteArray>())
    return *static_cast<const QByteArray*>(AValue.constData());
  return AValue.toByteArray();
}

// Whether ARow has a body that goes into it after the insert (a spool file, or a large one).
bool HasStreamedBody(const THTTPLogRow& ARow) {
  for (const THTTPLogColumn column : {THTTPLogColumn::PostParameters, THTTPLogColumn::Content}) {
    const QVariant& value = ARow[static_cast<std::size_t>(column)];
    if (value.isNull()) continue;
    if (value.metaType() == QMetaType::fromType<TSpooledContent>()) return true;
    if (BytesOf(value).size() >= kStreamedBlob) return true;
  }
  return false;
}

// Binds ARow's values to AStatement's parameters AFirst.. in storage order; VHeld (one per
// column) keeps the bytes bound without a copy alive until the step. A large body or a spool
// file is bound as a zero-filled blob and added to VStreamed (never when VStreamed is null: the
// caller has checked HasStreamedBody). Returns SQLite's code of the first failure.
int BindRow(sqlite3_stmt* AStatement, int AFirst, const THTTPLogRow& ARow, QByteArray* VHeld,
            std::vector<TStreamed>* VStreamed) {
  const auto& order = HTTPLogStorageOrder();
  for (int i = 0; i < kHTTPLogColumnCount; ++i) {
    const THTTPLogColumn column = order[static_cast<std::size_t>(i)];
    const QVariant& value = ARow[static_cast<std::size_t>(column)];
    const int index = AFirst + i;
    int rc = SQLITE_OK;
    if (value.isNull()) {
      rc = sqlite3_bind_null(AStatement, index);
    } else {
      QByteArray& held = VHeld[i];
      switch (HTTPLogColumnInfo(column).Kind) {
        case TColumnKind::Integer:
          rc = sqlite3_bind_int64(AStatement, index,
                                  value.metaType() == QMetaType::fromType<qlonglong>()
                                      ? *static_cast<const qlonglong*>(value.constData())
                                      : value.toLongLong());
          break;
        case TColumnKind::Blob:
          if (VStreamed && value.metaType() == QMetaType::fromType<TSpooledContent>()) {
            const TSpoolFile* file = value.value<TSpooledContent>().File.get();
            VStreamed->push_back({column, nullptr, file});
            rc = sqlite3_bind_zeroblob64(AStatement, index,
                                         static_cast<sqlite3_uint64>(file->Size()));
            break;
          }
          held = BytesOf(value);
          if (VStreamed && held.size() >= kStreamedBlob) {
            VStreamed->push_back({column, &held, nullptr});
            rc = sqlite3_bind_zeroblob64(AStatement, index,
                                         static_cast<sqlite3_uint64>(held.size()));
          } else {
            // A bound blob with no data pointer would be NULL: an empty value stays empty.
            rc = held.isEmpty()
                     ? sqlite3_bind_zeroblob(AStatement, index, 0)
                     : sqlite3_bind_blob64(AStatement, index, held.constData(),
                                           static_cast<sqlite3_uint64>(held.size()), SQLITE_STATIC);
          }
          break;
        case TColumnKind::Text:
        case TColumnKind::DateTime:
          held = Latin1ToUtf8(BytesOf(value));
          rc = sqlite3_bind_text64(AStatement, index, held.constData() ? held.constData() : "",
                                   static_cast<sqlite3_uint64>(held.size()), SQLITE_STATIC,
                                   SQLITE_UTF8);
          break;
      }
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

TWriteHTTPLogTable::TWriteHTTPLogTable(TDatabase& ADatabase) : TTableHandle(ADatabase) {}

TWriteHTTPLogTable::~TWriteHTTPLogTable() {
  Close();
}

void TWriteHTTPLogTable::Open() {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  if (Active_) return;
  if (!Database_.Connected()) throw TStoreError("The traffic log is not open", 0);
  // No mutex inside SQLite: Lock_ already keeps every use of this connection to one thread at a
  // time, and SQLite's own locking cost a lock per bind.
  // Through the VFS that writes a commit's log frames with one system call (WalWriteBuffer.h).
  const std::string path = QFile::encodeName(Database_.FileName()).toStdString();
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(
      path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, WalWriteBufferVfs());
  sqlite_util::TConnection db(raw);
  Check(db.get(), opened, "Could not open the traffic log " + path);
  if (sqlite3_db_readonly(db.get(), "main") == 1) {
    throw TStoreError("The traffic log " + Database_.FileName().toStdString() +
                          " cannot be written (read-only file or folder)",
                      SQLITE_READONLY);
  }
  sqlite3_busy_handler(
      db.get(),
      [](void* AContext, int ATries) -> int {
        const auto* self = static_cast<const TWriteHTTPLogTable*>(AContext);
        if (ATries * kBusyStepMs >= kBusyWaitMs) return 0;
        if (self->GiveUp_ && self->GiveUp_()) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyStepMs));
        return 1;
      },
      this);
  Exec(db.get(), "PRAGMA synchronous=NORMAL", "Could not set up the traffic log for writing");
  Exec(db.get(), "PRAGMA journal_size_limit=67108864",
       "Could not set up the traffic log for writing");
  // Kept by the handle only once the connection is set up, so a failed Open leaves no thread.
  auto checkpointer = std::make_unique<TWalCheckpointer>(path);
  sqlite3_wal_hook(
      db.get(),
      [](void* AContext, sqlite3* ADb, const char* /*ASchema*/, int APages) -> int {
        if (APages >= kInlineCheckpointPages) {
          sqlite3_wal_checkpoint_v2(ADb, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        } else if (APages >= kAutoCheckpointPages) {
          static_cast<TWalCheckpointer*>(AContext)->Request();
        }
        return SQLITE_OK;
      },
      checkpointer.get());
  // This connection only adds rows: what secure delete would zero here is the old place of a
  // cell moved by a page split, a copy of data that is still in the file. Rows are removed only
  // by emptying the table, through the maintenance connection, followed by VACUUM.
  Exec(db.get(), "PRAGMA secure_delete=OFF", "Could not set up the traffic log for writing");
  // A multi-row insert keeps the pages it changes in a statement journal, in case it fails
  // halfway: in memory, not in a temporary file past 64 KiB.
  Exec(db.get(), "PRAGMA temp_store=MEMORY", "Could not set up the traffic log for writing");
  httplog_schema::CompleteStructure(db.get());
  Insert_ = sqlite_util::TStatement(db.get(), HTTPLogInsertSql());
  // Prepared once: a batch begins and commits without parsing SQL.
  Begin_ = sqlite_util::TStatement(db.get(), "BEGIN IMMEDIATE");
  Commit_ = sqlite_util::TStatement(db.get(), "COMMIT");
  // A build of SQLite that allows fewer parameters per statement gets the smaller statements.
  MostRows_ = static_cast<std::size_t>(sqlite3_limit(db.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1)) /
              kHTTPLogColumnCount;
  Db_ = std::move(db);
  Checkpointer_ = std::move(checkpointer);
  Active_ = true;
}

void TWriteHTTPLogTable::Close() {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  Building_.reset();
  Insert_ = sqlite_util::TStatement();
  for (sqlite_util::TStatement& statement : InsertMany_) statement = sqlite_util::TStatement();
  Held_.clear();
  Begin_ = sqlite_util::TStatement();
  Commit_ = sqlite_util::TStatement();
  if (Db_ && !sqlite3_get_autocommit(Db_.get())) {
    sqlite3_exec(Db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Db_.reset();
  Checkpointer_.reset();
  Active_ = false;
}

bool TWriteHTTPLogTable::IsOpen() const {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  return Active_;
}

void TWriteHTTPLogTable::RequireOpen() const {
  if (!Active_) {
    throw TStoreError("The traffic log is closed: the row cannot be written", SQLITE_MISUSE);
  }
}

void TWriteHTTPLogTable::Insert(const THTTPLogRow& ARow) {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  RequireOpen();
  RequireTime(ARow);
  sqlite3_stmt* st = Insert_.Get();
  // Every parameter is bound (NULL ones too) before each step, so nothing of an earlier row is
  // left; the statement is reset and its bindings cleared after the step and on every failure.
  // The bytes bound without a copy (texts converted to UTF-8, blobs) must live until the step.
  std::array<QByteArray, kHTTPLogColumnCount> bytes;
  std::vector<TStreamed> streamed;  // large bodies written after the insert
  const int bound = BindRow(st, 1, ARow, bytes.data(), &streamed);
  if (bound != SQLITE_OK) {
    sqlite3_clear_bindings(st);
    Check(Db_.get(), bound, "Could not store a row in the traffic log");
  }
  // The row and its streamed bodies stand or fall together.
  if (!streamed.empty())
    Exec(Db_.get(), "SAVEPOINT HTTPLogRow", "Could not store a row in the traffic log");
  try {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_DONE) Check(Db_.get(), rc, "Could not store a row in the traffic log");
    for (const TStreamed& body : streamed) {
      if (body.File) {
        WriteBlob(body.Column, *body.File);
      } else {
        WriteBlob(body.Column, *body.Bytes);
      }
    }
  } catch (...) {
    if (!streamed.empty()) {
      sqlite3_exec(Db_.get(), "ROLLBACK TO HTTPLogRow; RELEASE HTTPLogRow", nullptr, nullptr,
                   nullptr);
    }
    throw;
  }
  if (!streamed.empty())
    Exec(Db_.get(), "RELEASE HTTPLogRow", "Could not store a row in the traffic log");
}

void TWriteHTTPLogTable::InsertRows(std::span<const THTTPLogRow* const> ARows) {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  RequireOpen();
  std::size_t at = 0;
  while (at < ARows.size()) {
    std::size_t end = at;
    while (end < ARows.size() && end - at < kStatementRows[0] && !HasStreamedBody(*ARows[end]))
      ++end;
    if (end == at) {
      Insert(*ARows[at++]);  // its body goes in after the row
      continue;
    }
    // The run in statements of the prepared sizes, largest first.
    while (at < end) {
      std::size_t size = 0;
      while (size < std::size(kStatementRows) &&
             (kStatementRows[size] > end - at || kStatementRows[size] > MostRows_))
        ++size;
      if (size == std::size(kStatementRows)) {
        Insert(*ARows[at++]);
      } else {
        InsertRun(ARows.data() + at, size);
        at += kStatementRows[size];
      }
    }
  }
}

sqlite3_stmt* TWriteHTTPLogTable::InsertMany(std::size_t ASize) {
  const std::size_t rows = kStatementRows[ASize];
  if (!InsertMany_[ASize]) {
    const std::string one = HTTPLogInsertSql();
    const std::string values = one.substr(one.find("VALUES ") + 7);  // "(?,?,...)"
    // OR FAIL: a row that breaks a constraint stops the statement without undoing the rows
    // before it, so SQLite keeps no statement journal (a copy of every page the statement
    // changes) for it. The caller's transaction is rolled back on any failure anyway.
    std::string sql = "INSERT OR FAIL" + one.substr(std::string_view("INSERT").size());
    sql.reserve(one.size() + (rows - 1) * (values.size() + 1));
    for (std::size_t i = 1; i < rows; ++i) sql += "," + values;
    InsertMany_[ASize] = sqlite_util::TStatement(Db_.get(), sql);
  }
  return InsertMany_[ASize].Get();
}

void TWriteHTTPLogTable::InsertRun(const THTTPLogRow* const* ARows, std::size_t ASize) {
  const std::size_t count = kStatementRows[ASize];
  for (std::size_t i = 0; i < count; ++i) RequireTime(*ARows[i]);
  sqlite3_stmt* st = InsertMany(ASize);
  Held_.resize(count * kHTTPLogColumnCount);
  const auto release = [&] {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    Held_.clear();  // the room stays for the next run
  };
  for (std::size_t i = 0; i < count; ++i) {
    const int rc = BindRow(st, static_cast<int>(i) * kHTTPLogColumnCount + 1, *ARows[i],
                           Held_.data() + i * kHTTPLogColumnCount, nullptr);
    if (rc != SQLITE_OK) {
      release();
      Check(Db_.get(), rc, "Could not store a row in the traffic log");
    }
  }
  const int rc = sqlite3_step(st);
  release();
  if (rc != SQLITE_DONE) Check(Db_.get(), rc, "Could not store a row in the traffic log");
}

void TWriteHTTPLogTable::WriteBlob(THTTPLogColumn AColumn, const QByteArray& ABytes) {
  const QByteArray name = HTTPLogColumnName(AColumn).toLatin1();
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(Db_.get(), "main", "HTTPLog", name.constData(),
                             sqlite3_last_insert_rowid(Db_.get()), 1, &blob);
  for (qsizetype at = 0; rc == SQLITE_OK && at < ABytes.size(); at += kBlobPiece) {
    const qsizetype piece = std::min(kBlobPiece, ABytes.size() - at);
    rc = sqlite3_blob_write(blob, ABytes.constData() + at, static_cast<int>(piece),
                            static_cast<int>(at));
  }
  const int closed = sqlite3_blob_close(blob);
  Check(Db_.get(), rc != SQLITE_OK ? rc : closed, "Could not store a body in the traffic log");
}

void TWriteHTTPLogTable::WriteBlob(THTTPLogColumn AColumn, const TSpoolFile& AFile) {
  const QByteArray name = HTTPLogColumnName(AColumn).toLatin1();
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(Db_.get(), "main", "HTTPLog", name.constData(),
                             sqlite3_last_insert_rowid(Db_.get()), 1, &blob);
  // The file was complete when the row was made; a shorter read leaves zeros, never a longer row.
  std::unique_ptr<char[]> piece(new char[static_cast<std::size_t>(kBlobPiece)]);
  try {
    for (int64_t at = 0; rc == SQLITE_OK && at < AFile.Size();) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<int64_t>(kBlobPiece, AFile.Size() - at));
      const std::size_t got = AFile.ReadAt(at, piece.get(), want);
      if (got == 0) break;
      rc = sqlite3_blob_write(blob, piece.get(), static_cast<int>(got), static_cast<int>(at));
      at += static_cast<int64_t>(got);
    }
  } catch (...) {
    sqlite3_blob_close(blob);
    throw;
  }
  const int closed = sqlite3_blob_close(blob);
  Check(Db_.get(), rc != SQLITE_OK ? rc : closed, "Could not store a body in the traffic log");
}

void TWriteHTTPLogTable::Begin() {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  RequireOpen();
  Run(Db_.get(), Begin_.Get(), "Could not begin writing to the traffic log");
}

void TWriteHTTPLogTable::Commit() {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  RequireOpen();
  Run(Db_.get(), Commit_.Get(), "Could not save rows in the traffic log");
}

void TWriteHTTPLogTable::Rollback() {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  if (Db_ && !sqlite3_get_autocommit(Db_.get())) {
    sqlite3_exec(Db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

bool TWriteHTTPLogTable::InTransaction() const {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  return Db_ && !sqlite3_get_autocommit(Db_.get());
}

void TWriteHTTPLogTable::Checkpoint() {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  if (!Db_) return;
  sqlite3_wal_checkpoint_v2(Db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void TWriteHTTPLogTable::AddRow() {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  RequireOpen();
  Building_.emplace();
}

void TWriteHTTPLogTable::SetFieldValue(const QString& AName, const QVariant& AValue) {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  RequireOpen();
  if (!Building_) throw TStoreError("No row is being built: call AddRow first", SQLITE_MISUSE);
  const THTTPLogColumn column = HTTPLogColumnByName(AName);
  (*Building_)[static_cast<std::size_t>(column)] = HTTPLogStoredValue(column, AValue);
}

void TWriteHTTPLogTable::Save() {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  RequireOpen();
  if (!Building_) throw TStoreError("No row is being built: call AddRow first", SQLITE_MISUSE);
  const THTTPLogRow row = std::move(*Building_);
  Building_.reset();
  Insert(row);
}

void TWriteHTTPLogTable::SetMaxPageCount(int APages) {
  const std::lock_guard<std::recursive_mutex> lock(Lock_);
  RequireOpen();
  Exec(Db_.get(), "PRAGMA max_page_count=" + std::to_string(APages),
       "Could not limit the traffic log's size");
}
