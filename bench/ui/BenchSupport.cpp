/*
 * Helpers shared by the benchmarks. Check turns SQLite return codes into exceptions, and SeedRows
 * bulk-inserts rows in batched transactions through a binder the caller supplies. TBareQuery keeps
 * one read-only connection open for its whole life. Its Ms and RowsMs both run through the
 * template Timed, which times a statement from prepare to finalize and hands each row to a lambda;
 * the two differ only in what that lambda reads.
 */
#include "BenchSupport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <stdexcept>

#include "log/Database.h"

namespace bench {

void Check(int ARc, sqlite3* ADb, int AExpected) {
  if (ARc != AExpected) throw std::runtime_error(sqlite3_errmsg(ADb));
}

long ResidentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // A line such as "VmRSS:    123456 kB" gives 123456: the label is cut off, then the first
    // space-separated field is parsed.
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
  }
  return -1;
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  // With an even count the upper middle value is taken, so {1, 2, 3, 4} gives 3.
  return AValues[AValues.size() / 2];
}

QByteArray SeedStamp(int AIndex) {
  // Static, so the start is built once and every stamp counts from it; index 1000 lands 37 s after
  // it.
  static const QDateTime start(QDate(2024, 1, 1), QTime(0, 0));
  return start.addMSecs(qint64(AIndex) * 37)
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
      .toLatin1();
}

void SeedRows(const QString& AAppDir, int ARows, const char* AInsertSql,
              const std::function<void(sqlite3_stmt*, int)>& ABind) {
  TDatabase database;  // creates the table with its orders
  database.SetDirectory(AAppDir + QStringLiteral("Database"));
  database.Connect();
  sqlite3* db = database.Handle();
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, AInsertSql, -1, &st, nullptr), db);
  try {
    for (int i = 0; i < ARows; ++i) {
      ABind(st, i);
      Check(sqlite3_step(st), db, SQLITE_DONE);
      // Reset does not clear bindings, so any parameter ABind leaves unbound keeps the previous
      // row's value.
      sqlite3_reset(st);
      // Commits after i = 49999, 99999 and so on, then opens a new transaction for the following
      // rows.
      if (i % 50000 == 49999)
        Check(sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr), db);
    }
  } catch (...) {
    // The statement is finalized before the exception leaves, so it is not left prepared on the
    // connection.
    sqlite3_finalize(st);
    throw;
  }
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  database.Disconnect();
}

TBareQuery::TBareQuery(const QString& AFile) {
  const int rc =
      sqlite3_open_v2(QFile::encodeName(AFile).constData(), &Db_, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    // The message is copied before close because it belongs to the handle; open_v2 hands back a
    // handle even when it fails.
    const std::string message = sqlite3_errmsg(Db_);
    sqlite3_close(Db_);
    throw std::runtime_error(message);
  }
}

TBareQuery::~TBareQuery() {
  sqlite3_close(Db_);
}

template <typename TEachRow>
double TBareQuery::Timed(const std::string& ASql, const char* AParam, TEachRow&& AEachRow) {
  QElapsedTimer timer;
  timer.start();
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(Db_, ASql.c_str(), -1, &st, nullptr), Db_);
  // SQLITE_TRANSIENT makes SQLite take its own copy of AParam.
  if (AParam) sqlite3_bind_text(st, 1, AParam, -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) AEachRow(st);
  sqlite3_finalize(st);
  // Prepare, bind, every step and finalize all fall inside the timed span.
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double TBareQuery::Ms(const std::string& ASql, std::size_t* VCount, const char* AParam) {
  std::vector<int64_t> ids;
  const double ms = Timed(ASql, AParam, [&](sqlite3_stmt* AStatement) {
    // Storing each id makes the measured cost include keeping the ids, as the list keeps its own.
    ids.push_back(sqlite3_column_int64(AStatement, 0));
  });
  *VCount = ids.size();
  return ms;
}

double TBareQuery::RowsMs(const std::string& ASql, std::size_t* VCount, const char* AParam) {
  std::size_t rows = 0, bytes = 0;
  const double ms = Timed(ASql, AParam, [&](sqlite3_stmt* AStatement) {
    ++rows;
    for (int col = 0; col < sqlite3_column_count(AStatement); ++col) {
      if (sqlite3_column_type(AStatement, col) == SQLITE_INTEGER) {
        // Only the low bit is added: this is enough to force the value to be read, without summing
        // large numbers.
        bytes += static_cast<std::size_t>(sqlite3_column_int64(AStatement, col) & 1);
      } else {
        (void)sqlite3_column_text(AStatement, col);
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(AStatement, col));
      }
    }
  });
  static volatile std::size_t sink = 0;  // the cells are read, not thrown away unread
  sink = sink + bytes;
  *VCount = rows;
  return ms;
}

}  // namespace bench
