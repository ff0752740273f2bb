/*
 * Turns SQLite result codes into TStoreError, and wraps opening and preparing so that each failure
 * throws with this program's wording and SQLite's reason.
 */
#include "log/SqliteUtil.h"

namespace {

constexpr int kBusyTimeoutMs = 5000;

}  // namespace

bool TStoreError::IsDamage() const {
  return Code_ == SQLITE_CORRUPT || Code_ == SQLITE_NOTADB;
}

namespace sqlite_util {

void Check(sqlite3* ADb, int ACode, const std::string& AWhat) {
  if (ACode == SQLITE_OK || ACode == SQLITE_ROW || ACode == SQLITE_DONE) return;
  // Extended codes keep the primary code in the low byte: SQLITE_IOERR_READ (266) becomes 10,
  // SQLITE_IOERR.
  const int primary = ACode & 0xFF;
  // The connection's message is the more precise one when it belongs to this failure.
  const char* reason =
      ADb && (sqlite3_errcode(ADb) & 0xFF) == primary ? sqlite3_errmsg(ADb) : sqlite3_errstr(ACode);
  throw TStoreError(AWhat + " (" + reason + ", SQLite code " + std::to_string(primary) + ")",
                    primary);
}

void Exec(sqlite3* ADb, const std::string& ASql, const std::string& AWhat) {
  Check(ADb, sqlite3_exec(ADb, ASql.c_str(), nullptr, nullptr, nullptr), AWhat);
}

TConnection Open(const std::string& APath, int AFlags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(APath.c_str(), &raw, AFlags, nullptr);
  // Wrapped before the check, because sqlite3_open_v2 can hand back a handle even when it fails;
  // the unique_ptr then closes it when Check throws.
  TConnection db(raw);
  Check(db.get(), rc, "Could not open the traffic log " + APath);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  return db;
}

TStatement::TStatement(sqlite3* ADb, const std::string& ASql) : Db_(ADb) {
  Check(ADb, sqlite3_prepare_v2(ADb, ASql.c_str(), -1, &Stmt_, nullptr),
        "Could not prepare a query of the traffic log");
}

bool TStatement::Step(const char* AWhat) {
  const int rc = sqlite3_step(Stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Check(Db_, rc, AWhat);
  // Reached only for a code that Check lets pass without throwing.
  return false;
}

}  // namespace sqlite_util
