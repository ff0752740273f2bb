#pragma once
// Cheap questions a reader asks the store while its list is live. Reader thread only. Each
// answers 0 when the database is not connected.
#include <cstdint>

class TDatabase;

// A number that moves whenever HTTPLog changed, through this connection or another: the list
// looks for new rows only when it moved.
long long HTTPLogChanges(const TDatabase& ADatabase);
// The number of rows in HTTPLog, whatever the list's filter, kept up by counting only the rows
// above those counted before: a count of every row reads a whole index (0.2 s on a cold file of
// a million rows). While a handle is open on it the table only grows (emptying and repair need
// every handle closed: Forget() then); a table with fewer rows than were known, emptied by
// another program, is counted anew.
class THTTPLogTotal {
 public:
  // The rows up to row id AUpTo are ACount in number (say, a list that hides none read them).
  void Know(long long ACount, int64_t AUpTo);
  void Forget() { Known_ = false; }
  // The rows now: those known plus the rows above them, or every row when none are known.
  // Throws std::runtime_error when the count fails.
  long long Count(const TDatabase& ADatabase);

 private:
  bool Known_ = false;
  long long Count_ = 0;
  int64_t UpTo_ = 0;
};
