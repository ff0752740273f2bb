#pragma once
// TDatabase: the traffic log's file, AppDir + "Database/HTTPLog.db" (WAL journal, busy timeout, no
// exclusive locking, so other programs may read it while Vantrel records). It holds a maintenance
// connection (connect, verify, repair, empty); each table handle opens its own connection. The
// folder is kept 0700 and the files 0600: they hold cookies and credentials.
// GUI thread only, except Connected(), which any thread may test, and the static maintenance
// functions, which any thread may run on a connection of their own. Failures throw TStoreError.
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

#include "log/SqliteUtil.h"

class TTableHandle;

class TDatabase {
 public:
  // Called now and then, on the thread doing the work, while a check or an emptying runs: from
  // inside SQLite's progress handler, so it must neither use SQLite nor process window events
  // (it may emit a queued signal or set a flag).
  using TProgress = std::function<void()>;

  TDatabase() = default;
  ~TDatabase();  // disconnects
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  // The folder in which HTTPLog.db lives; set while disconnected.
  void SetDirectory(const QString& ADirectory);
  QString Directory() const { return Directory_; }
  QString FileName() const;  // Directory/HTTPLog.db

  // Opens the file: creates the folder and the table when missing, sets aside a file that is not
  // a database (renamed, never deleted) and makes a fresh one, converts a file of the previous
  // format (after setting a copy aside), and throws when the file cannot be written.
  void Connect();
  // Closes every open handle first, then the file; marks the run as closed cleanly.
  void Disconnect();
  bool Connected() const { return Connected_.load(std::memory_order_acquire); }

  // Whether the run before this Connect ended without Disconnect (crash, kill): start-up then
  // checks the file. False for a file made by this Connect.
  bool UncleanClose() const { return UncleanClose_; }
  // The name a foreign or damaged file was renamed to by the last Connect or Repair ("" if none),
  // and the copy set aside before a conversion.
  QString SetAsideName() const { return SetAsideName_; }
  QString ConversionCopyName() const { return ConversionCopyName_; }

  // Table maintenance. Verify may run while handles are open (it only reads); Repair and Empty
  // need every handle closed (they throw otherwise). Verify reports whether HTTPLog's
  // pages and structure are sound: AFull runs integrity_check, else quick_check. Only damage
  // (SQLITE_CORRUPT, SQLITE_NOTADB, or a failed check) gives false; busy, I/O and memory errors
  // throw. Repair mends indexes in place when the pages are sound, else sets the file aside and
  // salvages every readable row into a fresh one. Empty removes every row, keeps the columns and
  // orders and gives the space back (on a disconnected database it opens the file for the call).
  bool Verify(bool AFull = true, const TProgress& AProgress = {});
  // The number of rows, and whether there is any (throws when disconnected).
  qint64 RowCount();
  bool HasRows();
  void Repair();
  void Empty(const TProgress& AProgress = {});

  // Long maintenance for a worker thread. Each opens the file in ADirectory on a connection of
  // its own for the call, so it never enters a connection another thread uses. VerifyFile is
  // Verify (a missing file is sound: Connect makes it); EmptyFile is Empty, and needs every handle
  // on the file closed and the database disconnected.
  static bool VerifyFile(const QString& ADirectory, bool AFull, const TProgress& AProgress = {});
  static void EmptyFile(const QString& ADirectory, const TProgress& AProgress = {});

  // For the table handles and the writer: the maintenance connection, and the bookkeeping of
  // which handles are open (the handles are owned elsewhere; the list only refers to them).
  sqlite3* Handle() const { return Db_.get(); }
  void Register(TTableHandle* AHandle);
  void Unregister(TTableHandle* AHandle);
  bool AnyHandleOpen() const;

 private:
  sqlite_util::TConnection OpenStore(bool ARenameForeign);
  QString SetAside();  // renames the file (and its journal files) aside; returns the new name
  void ConvertPreviousFormat(sqlite3* ADb);
  void RequireNoHandleOpen(const char* AWhat) const;
  QString MarkerName() const;

  QString Directory_;
  sqlite_util::TConnection Db_;
  std::atomic<bool> Connected_{false};
  bool UncleanClose_ = false;
  QString SetAsideName_;
  QString ConversionCopyName_;
  std::vector<TTableHandle*> Handles_;  // not owned
};

// Common base of the two table handles: open/close bound to the database.
class TTableHandle {
 public:
  explicit TTableHandle(TDatabase& ADatabase);
  virtual ~TTableHandle();
  TTableHandle(const TTableHandle&) = delete;
  TTableHandle& operator=(const TTableHandle&) = delete;
  virtual void Open() = 0;   // throws when the database is not connected
  virtual void Close() = 0;  // never throws
  bool Active() const { return Active_; }
  TDatabase& Database() const { return Database_; }
  // Empties HTTPLog through this (closed) handle; works on a disconnected database too, opening
  // the file only for the call. Throws when another handle is open or the file is held.
  void EmptyTable();

 protected:
  TDatabase& Database_;
  bool Active_ = false;
};
