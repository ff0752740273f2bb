#pragma once
// Small RAII helpers over the SQLite C interface, private to the store. Every failure throws
// std::runtime_error carrying the engine's message.
#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace sqlite_util {

// Throws with the connection's last message when ACode is not one of the accepted codes.
inline void Check(sqlite3* ADb, int ACode, const char* AWhat) {
  if (ACode == SQLITE_OK || ACode == SQLITE_ROW || ACode == SQLITE_DONE) return;
  std::string message = AWhat;
  message += ": ";
  message += ADb ? sqlite3_errmsg(ADb) : sqlite3_errstr(ACode);
  throw std::runtime_error(message);
}

// Runs one or more statements that return no rows.
inline void Exec(sqlite3* ADb, const char* ASql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(ADb, ASql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// A prepared statement, finalized on destruction. Step() returns true while rows come.
class TStatement {
 public:
  TStatement() = default;
  TStatement(sqlite3* ADb, const std::string& ASql) : Db_(ADb) {
    Check(ADb, sqlite3_prepare_v2(ADb, ASql.c_str(), -1, &Stmt_, nullptr), "prepare");
  }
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

  bool Step() {
    const int rc = sqlite3_step(Stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Check(Db_, rc, "step");
    return false;
  }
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
// costs page faults instead of a read call per page (three times faster on a large log). Mapped
// pages count as the process's resident memory, so the map is dropped again at the end rather
// than kept while the list walks its indexes. Without memory mapping the reads use the file.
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
