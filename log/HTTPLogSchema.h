#pragma once
// The stored structure of HTTPLog, private to the store: the table and its order indexes, and
// the fixed filter texts the browse handle accepts.
#include <QString>
#include <optional>
#include <string>

namespace httplog_schema {

inline constexpr const char* kTableName = "HTTPLog";

// Column declarations in table order; sized texts carry no length here, the writer cuts them.
inline constexpr const char* kCreateTable =
    "CREATE TABLE HTTPLog ("
    "VantrelIP TEXT, ClientIP TEXT, DateTime TEXT NOT NULL, Elapsed INTEGER, HTTP TEXT, "
    "RequestHeader TEXT, ResponseHeader TEXT, PostParameters TEXT, URL TEXT, Content BLOB, "
    "ContentType TEXT, ContentFileExtension TEXT, ContentEncoding TEXT, StatusCode INTEGER, "
    "ContentLength INTEGER)";

// Declared type of each column, in table order (checked by Verify).
inline constexpr const char* kColumnTypes[] = {"TEXT", "TEXT", "TEXT", "INTEGER", "TEXT",
                                               "TEXT", "TEXT", "TEXT", "TEXT",    "BLOB",
                                               "TEXT", "TEXT", "TEXT", "INTEGER", "INTEGER"};

struct TIndex {
  const char* Name;
  const char* Sql;
};

// The orders ("" default, "Elapsed", "Size"); SQLite appends the row id to every index entry,
// so each order breaks ties by row id without refusing repeated values. HTTPLogKind covers the
// filter columns so a filtered list never touches the rows themselves (and their Content).
inline constexpr TIndex kIndexes[] = {
    {"HTTPLogDateTime", "CREATE INDEX HTTPLogDateTime ON HTTPLog (DateTime)"},
    {"HTTPLogElapsed", "CREATE INDEX HTTPLogElapsed ON HTTPLog (Elapsed DESC)"},
    {"HTTPLogSize", "CREATE INDEX HTTPLogSize ON HTTPLog (ContentLength DESC)"},
    {"HTTPLogKind",
     "CREATE INDEX HTTPLogKind ON HTTPLog (HTTP, ContentFileExtension, DateTime, Elapsed, "
     "ContentLength)"},
};

// ORDER BY clause of an order name; nullopt for an unknown name.
std::optional<std::string> OrderClause(const QString& AIndexName);
// SQL condition of a fixed filter text ("" gives ""); nullopt for any other text.
std::optional<std::string> FilterClause(const QString& AFilter);

}  // namespace httplog_schema
