#pragma once
// Two cheap questions a reader asks the store while its list is live. Reader thread only.
// Both answer 0 when the database is not connected.
class TDatabase;

// A number that moves whenever HTTPLog changed, through this connection or another: the list
// looks for new rows only when it moved.
long long HTTPLogChanges(const TDatabase& ADatabase);
// The number of rows in HTTPLog, whatever the list's filter; throws std::runtime_error when the
// count fails.
long long HTTPLogTotalRows(const TDatabase& ADatabase);
