#pragma once
// The fifteen columns of the table HTTPLog, in table order.
#include <QString>

enum class THTTPLogColumn {
  VantrelIP,
  ClientIP,
  DateTime,
  Elapsed,
  HTTP,
  RequestHeader,
  ResponseHeader,
  PostParameters,
  URL,
  Content,
  ContentType,
  ContentFileExtension,
  ContentEncoding,
  StatusCode,
  ContentLength,
};
inline constexpr int kHTTPLogColumnCount = 15;

// The column's one-word name ("VantrelIP", ...).
QString HTTPLogColumnName(THTTPLogColumn AColumn);
// The column with that name (exact case); throws std::invalid_argument for an unknown name.
THTTPLogColumn HTTPLogColumnByName(const QString& AName);
// Size of a sized text column (15, 15, 10, 100, 5, 10), 0 for every other column.
int HTTPLogColumnSize(THTTPLogColumn AColumn);
