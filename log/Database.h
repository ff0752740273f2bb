#pragma once
// TDatabase: the database object bound to the folder AppDir + "Database", holding the SQLite file
// HTTPLog.db (WAL journal, busy timeout, no exclusive locking). Both table handles belong to it.
// GUI thread only, except Connected(), which any thread may test without a lock.
// Failures throw std::runtime_error with the engine's message.
#include <QString>
#include <atomic>
#include <vector>

struct sqlite3;
class TTableHandle;

class TDatabase {
 public:
  TDatabase() = default;
  ~TDatabase();  // disconnects
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  // The folder in which HTTPLog.db lives; set while disconnected.
  void SetDirectory(const QString& ADirectory);
  QString Directory() const { return Directory_; }
  QString FileName() const;  // Directory/HTTPLog.db

  // Opens the file (creating the folder and the table when they are missing; a file that is not a
  // database is renamed aside with a time stamp and a fresh table is created). Throws when the
  // file cannot be opened.
  void Connect();
  // Closes every open handle first (a writer's unsaved row is discarded), then the file.
  void Disconnect();
  bool Connected() const { return Connected_.load(std::memory_order_acquire); }

  // Table maintenance, with no handle open (throws otherwise): Verify reports whether HTTPLog's
  // stored structures are sound (integrity check, columns, order indexes); Repair mends them
  // (missing or altered indexes made again, REINDEX, VACUUM) and renames aside a file it cannot
  // mend, creating a fresh table; Empty removes every row and keeps the columns and the orders
  // (on a disconnected database it opens the file only for the call).
  bool Verify();
  void Repair();
  void Empty();

  // For the table handles.
  sqlite3* Handle() const { return Db_; }
  void Register(TTableHandle* AHandle);
  void Unregister(TTableHandle* AHandle);
  bool AnyHandleOpen() const;

 private:
  sqlite3* OpenStore(bool ARenameForeign);
  QString SetAside();  // renames the file (and its journal files) aside; returns the new name
  void RequireNoHandleOpen(const char* AWhat) const;

  QString Directory_;
  sqlite3* Db_ = nullptr;
  std::atomic<bool> Connected_{false};
  std::vector<TTableHandle*> Handles_;
};

// Common base of the two table handles: open/close bound to the database.
class TTableHandle {
 public:
  explicit TTableHandle(TDatabase& ADatabase);
  virtual ~TTableHandle();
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
