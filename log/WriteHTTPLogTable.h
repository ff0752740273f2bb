#pragma once
// TWriteHTTPLogTable: the writer handle on HTTPLog, with its own read-write connection. The log
// writer uses it from its thread, one batch per transaction; tests use it to seed rows (the one
// way rows are put into a test table). Each call holds the handle's lock, so a Close from another
// thread (a Disconnect of the database) waits for the call in progress, and later calls fail
// with "closed" instead of touching a closed connection.
//
// Insert stores a row (values as HTTPLogStoredValue gives them; a Content given as TSpooledContent
// is streamed from its file); AddRow/SetFieldValue/Save build a row column by column and store
// it. A failed Insert or Save throws TStoreError with SQLite's
// code and leaves nothing pending. Begin/Commit/Rollback group inserts in one transaction.
#include <QString>
#include <QVariant>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "log/Database.h"
#include "log/HTTPLogColumns.h"
#include "log/SpoolFile.h"
#include "log/WalCheckpointer.h"

class TWriteHTTPLogTable : public TTableHandle {
 public:
  explicit TWriteHTTPLogTable(TDatabase& ADatabase);
  ~TWriteHTTPLogTable() override;

  // Opens the connection; throws when the database is not connected or the file is read-only.
  void Open() override;
  void Close() override;  // rolls back an open transaction, discards a row being built

  void Insert(const THTTPLogRow& ARow);
  // Inserts ARows in their order, as row ids in that order. Runs of rows without a body to
  // stream go in one statement each (up to kStatementRows[0] rows), so the table's and the
  // indexes' cursors stay open from row to row instead of being opened, positioned from the root
  // and closed for every row. Throws TStoreError; rows before the one that failed may be
  // stored (inside the caller's transaction, which it rolls back), the rest are not.
  void InsertRows(std::span<const THTTPLogRow* const> ARows);
  void Begin();  // BEGIN IMMEDIATE (waits up to the busy timeout for another writer)
  void Commit();
  void Rollback();  // never throws
  bool InTransaction() const;
  // Whether the connection is open, read under the handle's lock: for the writer thread, while
  // another thread may close the handle (Active() is for the thread that opens and closes it).
  bool IsOpen() const;
  // Copies what it can of the journal into the file without waiting for readers, after syncing
  // the journal. Without it, a commit that leaves the journal at 4,000 pages has the
  // checkpointer thread copy it.
  void Checkpoint();
  // The thread that copies the journal for the commits (null while closed); for tests.
  const TWalCheckpointer* Checkpointer() const { return Checkpointer_.get(); }

  void AddRow();  // begins a blank row; throws when closed
  void SetFieldValue(const QString& AName, const QVariant& AValue);
  void Save();

  // While another program holds the write lock, a call waits up to the busy timeout (5 s), in
  // short steps, and gives up at once (SQLITE_BUSY) when AGiveUp returns true. Set before Open;
  // AGiveUp runs on the thread that writes.
  void SetGiveUp(std::function<bool()> AGiveUp) { GiveUp_ = std::move(AGiveUp); }

  // Test hook: the largest number of pages the file may have (PRAGMA max_page_count), so a
  // test can make the disk "full".
  void SetMaxPageCount(int APages);

 private:
  // The sizes of the multi-row inserts, largest first: a run takes the largest that fits.
  static constexpr std::size_t kStatementRows[] = {64, 16, 4};
  void RequireOpen() const;  // with Lock_ held
  // The statement inserting kStatementRows[ASize] rows, prepared on first use.
  sqlite3_stmt* InsertMany(std::size_t ASize);
  // Inserts the kStatementRows[ASize] rows from ARows (no streamed bodies among them) with one
  // statement.
  void InsertRun(const THTTPLogRow* const* ARows, std::size_t ASize);
  // Writes ABytes into AColumn of the row just inserted (reserved there as a zero-filled blob);
  // with Lock_ held. Throws TStoreError.
  void WriteBlob(THTTPLogColumn AColumn, const QByteArray& ABytes);
  void WriteBlob(THTTPLogColumn AColumn, const TSpoolFile& AFile);  // in pieces from the file
  mutable std::recursive_mutex Lock_;
  sqlite_util::TConnection Db_;
  sqlite_util::TStatement Insert_;
  sqlite_util::TStatement InsertMany_[std::size(kStatementRows)];  // one per size
  std::vector<QByteArray> Held_;  // bytes bound without a copy, until the step
  std::size_t MostRows_ = 0;      // rows the connection's parameter limit allows
  sqlite_util::TStatement Begin_;
  sqlite_util::TStatement Commit_;
  std::optional<THTTPLogRow> Building_;
  std::function<bool()> GiveUp_;
  std::unique_ptr<TWalCheckpointer> Checkpointer_;  // with the connection
};
