#pragma once
// THTTPLogMatches: the row ids matching a search (three characters or more), read in pieces so
// that no single call runs long: rows the index has reached come from the index, the rows above
// its mark are matched by their URL, a bounded run of rows per call (from the table by row id
// when they are few, from the URL order's index when they are many: a fraction of the table's
// pages). Runs on the caller's read-only connection; one search at a time; failures throw
// TStoreError.
#include <sqlite3.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "log/SqliteUtil.h"

class THTTPLogMatches {
 public:
  explicit THTTPLogMatches(sqlite3* ADb);

  // Starts a search over the rows up to ALast: those up to AIndexedTo by the index, the others
  // by URL (through the URL's index when AByURLIndex). Ends any search in progress.
  void Start(const QString& ASearch, int64_t AIndexedTo, int64_t ALast, bool AByURLIndex);
  // Appends the next matches (possibly none) after one bounded piece of work, stopping early
  // once VIds holds AUpTo ids; false once every match has been given.
  bool Next(std::vector<int64_t>* VIds, std::size_t AUpTo = SIZE_MAX);
  // Ends the search: the open statement lets go of its read.
  void Stop();

  int64_t IndexedTo() const { return IndexedTo_; }
  // Every match up to this row id has been given (the ids come in ascending order, except
  // those read through the URL's index).
  int64_t KnownTo() const;

 private:
  enum class TPhase { Index, URL, Done };
  bool NextByTable(std::vector<int64_t>* VIds);
  bool NextByURLIndex(std::vector<int64_t>* VIds);
  sqlite_util::TStatement Index_;
  sqlite_util::TStatement ByTable_;
  sqlite_util::TStatement URLIndexScan_;
  TPhase Phase_ = TPhase::Done;
  bool ByURLIndex_ = false;
  int64_t IndexedTo_ = 0;
  int64_t Last_ = 0;
  int64_t LastIndexId_ = 0;  // the last row id the index gave
  std::string Like_;
  // Where the URL scan goes on: the next row id (by table), or the last (URL, row id) read (by
  // the URL's index).
  int64_t NextRowId_ = 0;
  std::string LastURL_;
  int64_t LastURLRowId_ = 0;
};
