#pragma once
// Small RAII helpers over the SQLite C interface, private to the store. Every failure throws
// TStoreError carrying SQLite's result code.
#include <sqlite3.h>

#include <memory>
#include <string>

#include "log/StoreError.h"

namespace sqlite_util {

struct TCloseConnection {
  void operator()(sqlite3* ADb) const { sqlite3_close_v2(ADb); }
};
// An open connection, closed when it goes.
using TConnection = std::unique_ptr<sqlite3, TCloseConnection>;

// Throws TStoreError("<AWhat> (<SQLite's reason>, code N)") unless ACode is OK, ROW or DONE.
void Check(sqlite3* ADb, int ACode, const std::string& AWhat);
// Runs statements that return no rows; throws TStoreError with AWhat on failure.
void Exec(sqlite3* ADb, const std::string& ASql, const std::string& AWhat);
// Opens a file with the settings every connection uses (busy timeout, WAL as set in the file).
TConnection Open(const std::string& APath, int AFlags);

// A prepared statement, finalized on destruction. Step() returns true while rows come.
class TStatement {
 public:
  TStatement() = default;
  TStatement(sqlite3* ADb, const std::string& ASql);
  ~TStatement() { sqlite3_finalize(Stmt_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  TStatement(TStatement&& AOther) noexcept : Db_(AOther.Db_), Stmt_(AOther.Stmt_) {
    AOther.Stmt_ = nullptr;
  }
  TStatement& operator=(TStatement&& AOther) noexcept {
    if (this != &AOther) {
      sqlite3_finalize(Stmt_);
      Db_ = AOther.Db_;
      Stmt_ = AOther.Stmt_;
      AOther.Stmt_ = nullptr;
    }
    return *this;
  }

  sqlite3_stmt* Get() const { return Stmt_; }
  explicit operator bool() const { return Stmt_ != nullptr; }

  bool Step(const char* AWhat = "Could not read the traffic log");
  void Reset() {
    sqlite3_reset(Stmt_);
    sqlite3_clear_bindings(Stmt_);
  }
  std::string Text(int ACol) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(Stmt_, ACol));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(Stmt_, ACol)))
             : std::string();
  }

 private:
  sqlite3* Db_ = nullptr;
  sqlite3_stmt* Stmt_ = nullptr;
};

// Resets a statement when the scope ends, also when a step throws, so that no read transaction
// stays open (an open one would keep the journal from being checkpointed).
class TResetGuard {
 public:
  explicit TResetGuard(TStatement& AStatement) : Statement_(AStatement) { Statement_.Reset(); }
  ~TResetGuard() { Statement_.Reset(); }
  TResetGuard(const TResetGuard&) = delete;
  TResetGuard& operator=(const TResetGuard&) = delete;

 private:
  TStatement& Statement_;
};

// Reads through a memory map for as long as it lives: a check that reads the whole file then
// costs page faults instead of a read call per page. Mapped pages count as the process's
// resident memory, so the map is dropped again at the end.
class TMappedReads {
 public:
  explicit TMappedReads(sqlite3* ADb) : Db_(ADb) {
    sqlite3_exec(Db_, "PRAGMA mmap_size=2147418112", nullptr, nullptr, nullptr);
  }
  ~TMappedReads() { sqlite3_exec(Db_, "PRAGMA mmap_size=0", nullptr, nullptr, nullptr); }
  TMappedReads(const TMappedReads&) = delete;
  TMappedReads& operator=(const TMappedReads&) = delete;

 private:
  sqlite3* Db_;
};

}  // namespace sqlite_util
