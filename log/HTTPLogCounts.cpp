#include "log/HTTPLogCounts.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "log/Database.h"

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

long long HTTPLogTotalRows(const TDatabase& ADatabase) {
  if (!ADatabase.Connected() || ADatabase.Handle() == nullptr) return 0;
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(ADatabase.Handle(), "SELECT count(*) FROM HTTPLog", -1, &statement,
                                nullptr);
  long long count = 0;
  if (code == SQLITE_OK) {
    code = sqlite3_step(statement);
    if (code == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_ROW)
    throw std::runtime_error(std::string("Cannot count the recorded rows: ") +
                             sqlite3_errstr(code));
  return count;
}
