#pragma once
// The stored structure of HTTPLog beyond its columns, private to the store: the format version,
// the order indexes and the fixed filter texts the browse handle accepts.
#include <sqlite3.h>

#include <QString>
#include <optional>
#include <string>

namespace httplog_schema {

// PRAGMA user_version of a file in this format, converted on first open from: 0 (texts as raw
// bytes, PostParameters as text, columns in the described order) and 2 (without the timing, size
// and outcome columns).
inline constexpr int kFormatVersion = 3;

struct TIndex {
  const char* Name;
  const char* Sql;
};

// The orders ("" default, "Elapsed", "Size"); SQLite appends the row id to every index entry,
// so each order breaks ties by row id without refusing repeated values. HTTPLogKind covers the
// filter columns so a filtered list never touches the rows themselves.
inline constexpr TIndex kIndexes[] = {
    {"HTTPLogDateTime", "CREATE INDEX HTTPLogDateTime ON HTTPLog (DateTime)"},
    {"HTTPLogElapsed", "CREATE INDEX HTTPLogElapsed ON HTTPLog (Elapsed DESC)"},
    {"HTTPLogSize", "CREATE INDEX HTTPLogSize ON HTTPLog (ContentLength DESC)"},
    {"HTTPLogKind",
     "CREATE INDEX HTTPLogKind ON HTTPLog (HTTP, ContentFileExtension, DateTime, Elapsed, "
     "ContentLength)"},
    // The list's other columns, so every title orders without sorting the table; the URL's also
    // finds a host's rows by prefix.
    {"HTTPLogMethod", "CREATE INDEX HTTPLogMethod ON HTTPLog (HTTP)"},
    {"HTTPLogStatus", "CREATE INDEX HTTPLogStatus ON HTTPLog (StatusCode)"},
    {"HTTPLogURL", "CREATE INDEX HTTPLogURL ON HTTPLog (URL)"},
};

// Builds what a file made by an earlier version lacks: the orders added since, the search
// index. Run by the writer handle's open, after start-up has checked (or repaired) the file, so
// a damaged file is never written to before it is set aside. Throws TStoreError.
void CompleteStructure(sqlite3* ADb);
// SQL condition of a fixed filter text ("" gives ""); nullopt for any other text.
std::optional<std::string> FilterClause(const QString& AFilter);
// Whether a fixed filter reads only columns of HTTPLogKind (a walk of that index answers it).
bool FilterUsesKindIndex(const QString& AFilter);

}  // namespace httplog_schema
