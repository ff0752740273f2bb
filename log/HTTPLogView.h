#pragma once
// A view of HTTPLog as the list shows it, typed: the kind filter (one of the fixed Show Me
// texts), a host rule, the search text and the order. HTTPLogViewQuery turns it into the one
// statement that reads the view's row ids; every value from the user is a bound parameter.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "log/HTTPLogColumns.h"

// Only This Host / Hide This Host; an empty host is no rule.
struct THTTPLogHostRule {
  QByteArray Host;  // as the row's URL spells it (Latin-1 bytes)
  bool Only = true;
  bool Active() const { return !Host.isEmpty(); }
  bool operator==(const THTTPLogHostRule&) const = default;
};

// The list's order: one of its six columns, either way; the row id breaks ties.
struct THTTPLogOrder {
  THTTPLogColumn Column = THTTPLogColumn::DateTime;
  bool Descending = false;
  bool operator==(const THTTPLogOrder&) const = default;
};

struct THTTPLogView {
  QString Filter;  // "" or a fixed Show Me text
  THTTPLogHostRule HostRule;
  QString Search;  // "" for none; shorter than three characters: the URL only
  THTTPLogOrder Order;
};

// The columns the list can be ordered by (the six it shows).
bool HTTPLogOrderable(THTTPLogColumn AColumn);
// The named orders: "" (Request Time: DateTime ascending), "Elapsed" and "Size" (descending).
// False for an unknown name.
bool HTTPLogOrderOfName(const QString& AName, THTTPLogOrder* VOrder);
// The name of an order that has one, else a null QString.
QString HTTPLogOrderName(const THTTPLogOrder& AOrder);

// The host of a stored URL ("http://a.example:8080/x" -> "a.example", a tunnel's
// "a.example:443" -> "a.example"); empty when there is none.
QByteArray HTTPLogHostOfURL(const QByteArray& AURL);

// One statement and its parameters, in order (texts bound as UTF-8 text, integers as integers).
struct THTTPLogQuery {
  struct TParam {
    bool IsText = false;
    std::string Text;
    int64_t Integer = 0;
  };
  std::string Sql;
  std::vector<TParam> Params;
  void Bind(struct sqlite3_stmt* AStmt) const;
};

// Where a search's matches come from: the statement's own subquery, or the row ids the caller
// put into temp.SearchHits (HTTPLogSearchHitsSql) - looked up one by one and sorted when they
// are few, picked from a walk of the order's index when they are many.
enum class TSearchSource { Subquery, HitsFew, HitsMany };

// SELECT rowid of the view's rows in its order; with AAfter > 0 only rows with AAfter < rowid <=
// ALast (the rows written since the last read). Throws std::invalid_argument for an unknown
// filter text.
THTTPLogQuery HTTPLogViewQuery(const THTTPLogView& AView, int64_t AAfter = 0, int64_t ALast = 0,
                               TSearchSource ASource = TSearchSource::Subquery);
// The statement that makes temp.SearchHits, and the one that reads the row ids matching ASearch
// (three characters or more) in ascending order: indexed rows by the index, rows not indexed yet
// by their URL.
inline constexpr const char* kSearchHitsCreateSql =
    "CREATE TEMP TABLE IF NOT EXISTS SearchHits (Id INTEGER PRIMARY KEY)";
// AByURLIndex: the rows not indexed yet are many, and their URLs are read from the URL order's
// index (a fraction of the table's pages; the ids then come in URL order, not ascending).
THTTPLogQuery HTTPLogSearchMatchesQuery(const QString& ASearch, bool AByURLIndex = false);
// A search's view (three characters or more) in row id order, ascending or descending as the
// view's order goes: the rows up to AIndexedTo matched by the index (AIndexed), or those above
// it up to ALast by their URL; the filter and host rule applied. The list uses it when its
// DateTime order is known to follow the row ids: the first matches then come straight from the
// index, without reading every match first. AResumeAfter > 0 goes on after that row id (rows
// above it ascending, below it descending).
THTTPLogQuery HTTPLogSearchByRowIdQuery(const THTTPLogView& AView, bool AIndexed,
                                        int64_t AIndexedTo, int64_t ALast,
                                        int64_t AResumeAfter = 0);
