#include "log/HTTPLogCounts.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "log/Database.h"

namespace {

// Runs ASql (one row of two integers, the first bound to AParam when it has a parameter) and
// returns both; throws std::runtime_error when it fails.
void TwoIntegers(sqlite3* ADb, const char* ASql, int64_t AParam, long long* VFirst,
                 long long* VSecond) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(ADb, ASql, -1, &statement, nullptr);
  if (code == SQLITE_OK) {
    if (sqlite3_bind_parameter_count(statement) > 0) sqlite3_bind_int64(statement, 1, AParam);
    code = sqlite3_step(statement);
    if (code == SQLITE_ROW) {
      *VFirst = sqlite3_column_int64(statement, 0);
      *VSecond = sqlite3_column_int64(statement, 1);  // 0 for null (no rows)
    }
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_ROW) {
    throw std::runtime_error(std::string("Cannot count the recorded rows: ") +
                             sqlite3_errstr(code));
  }
}

}  // namespace

long long HTTPLogChanges(const TDatabase& ADatabase) {
  if (!ADatabase.Connected() || ADatabase.Handle() == nullptr) return 0;
  // data_version moves with commits of other connections (a writer of its own), the total
  // with this connection's own changes.
  sqlite3_stmt* statement = nullptr;
  long long version = 0;
  if (sqlite3_prepare_v2(ADatabase.Handle(), "PRAGMA data_version", -1, &statement, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    version = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return (version << 32) + sqlite3_total_changes64(ADatabase.Handle());
}

void THTTPLogTotal::Know(long long ACount, int64_t AUpTo) {
  Known_ = true;
  Count_ = ACount;
  UpTo_ = AUpTo;
}

long long THTTPLogTotal::Count(const TDatabase& ADatabase) {
  if (!ADatabase.Connected() || ADatabase.Handle() == nullptr) return 0;
  sqlite3* db = ADatabase.Handle();
  // Both numbers from one read, so a row committed in between is in neither or in both.
  long long added = 0;
  long long last = 0;
  if (Known_) {
    TwoIntegers(db,
                "SELECT (SELECT count(*) FROM HTTPLog WHERE rowid > ?1), (SELECT max(rowid) FROM "
                "HTTPLog)",
                UpTo_, &added, &last);
    if (last >= UpTo_) {
      Know(Count_ + added, last > UpTo_ ? last : UpTo_);
      return Count_;
    }
  }
  long long count = 0;
  TwoIntegers(db, "SELECT (SELECT count(*) FROM HTTPLog), (SELECT max(rowid) FROM HTTPLog)", 0,
              &count, &last);
  Know(count, last);
  return Count_;
}
