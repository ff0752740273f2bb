#pragma once
// What the list's benchmarks share: seeding HTTPLog with many rows, the bare SQLite query they
// are measured against, the median of repeated runs and the process's resident memory.
#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Throws std::runtime_error with the connection's message unless ARc is AExpected.
void Check(int ARc, sqlite3* ADb, int AExpected = SQLITE_OK);

// Resident memory of this process in KiB (-1 when unknown).
long ResidentKiB();

double Median(std::vector<double> AValues);

// "yyyy-MM-dd HH:mm:ss.zzz" of the AIndex-th seeded row: 37 ms apart from 2024-01-01 00:00.
QByteArray SeedStamp(int AIndex);

// Fills HTTPLog in AAppDir's Database folder (the table made as the program makes it) with
// ARows rows: AInsertSql once prepared, ABind binding the values of row i before each step, a
// commit every 50,000 rows.
void SeedRows(const QString& AAppDir, int ARows, const char* AInsertSql,
              const std::function<void(sqlite3_stmt*, int)>& ABind);

// The reference: a statement's row ids read into a vector on a read-only connection of its own,
// kept open across runs so that its page cache is as warm as the list's.
class TBareQuery {
 public:
  explicit TBareQuery(const QString& AFile);
  ~TBareQuery();
  TBareQuery(const TBareQuery&) = delete;
  TBareQuery& operator=(const TBareQuery&) = delete;
  // Milliseconds to prepare ASql, bind AParam (when given) as its one text parameter and read
  // every row id; VCount gets how many.
  double Ms(const std::string& ASql, std::size_t* VCount, const char* AParam = nullptr);
  // The same, reading every column of each row (as a list reads its cells) instead of the first.
  double RowsMs(const std::string& ASql, std::size_t* VCount, const char* AParam = nullptr);

 private:
  // Milliseconds to prepare ASql, bind AParam and hand every row to AEachRow (inlined: the
  // reference pays no call per row).
  template <typename TEachRow>
  double Timed(const std::string& ASql, const char* AParam, TEachRow&& AEachRow);
  sqlite3* Db_ = nullptr;
};

}  // namespace bench
