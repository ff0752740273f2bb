/*
 * Builds the SQL statements that read the log list's row ids from a typed view (filter, host rule,
 * search text, order), and carries every user value as a bound parameter. HTTPLogViewQuery joins
 * several parts into one statement: the narrowing conditions, an optional window of newly written
 * rows, a search condition chosen by the search's length and source, an index hint, and an ORDER
 * BY that follows the order's index. HTTPLogSearchMatchesQuery and HTTPLogSearchByRowIdQuery read
 * a search's matches directly. Bind attaches Params in vector order, so every builder pushes
 * parameters in the same order as their placeholders appear in Sql.
 */
#include "log/HTTPLogView.h"

#include <sqlite3.h>

#include <stdexcept>

#include "log/HTTPLogSchema.h"
#include "log/HTTPLogSearch.h"

namespace {

using TParam = THTTPLogQuery::TParam;

// Marked as text, so Bind binds it with sqlite3_bind_text64 as UTF-8.
TParam Text(std::string AText) {
  TParam param;
  param.IsText = true;
  param.Text = std::move(AText);
  return param;
}

// IsText stays false, so Bind binds it as a 64-bit integer.
TParam Integer(int64_t AValue) {
  TParam param;
  param.Integer = AValue;
  return param;
}

// Columns whose index is declared descending (the orders "Elapsed" and "Size").
bool IndexDescending(THTTPLogColumn AColumn) {
  return AColumn == THTTPLogColumn::Elapsed || AColumn == THTTPLogColumn::ContentLength;
}

// ORDER BY text that walks the column's index one way or the other, ties broken by row id, so
// no order needs a sort of the whole table.
std::string OrderBy(const THTTPLogOrder& AOrder) {
  const std::string column = HTTPLogColumnInfo(AOrder.Column).Name;
  // When the requested direction differs from the index's own direction, the row id tiebreak is
  // reversed. Examples: Elapsed descending gives "Elapsed DESC, rowid"; Elapsed ascending gives
  // "Elapsed, rowid DESC"; DateTime ascending gives "DateTime, rowid".
  const bool backwards = AOrder.Descending != IndexDescending(AOrder.Column);
  return column + (AOrder.Descending ? " DESC" : "") + (backwards ? ", rowid DESC" : ", rowid");
}

// A GLOB pattern matching AText literally.
std::string GlobLiteral(const QByteArray& AText) {
  std::string literal;
  for (const char c : Latin1ToUtf8(AText)) {
    // GLOB's special characters become one-character classes that match only themselves, e.g.
    // "a*b" becomes "a[*]b". The Latin-1 bytes are converted to UTF-8 first, because parameters
    // are bound as UTF-8.
    if (c == '*' || c == '?' || c == '[') {
      literal += '[';
      literal += c;
      literal += ']';
    } else {
      literal += c;
    }
  }
  return literal;
}

}  // namespace

bool HTTPLogOrderable(THTTPLogColumn AColumn) {
  using C = THTTPLogColumn;
  return AColumn == C::DateTime || AColumn == C::Elapsed || AColumn == C::ContentLength ||
         AColumn == C::HTTP || AColumn == C::StatusCode || AColumn == C::URL;
}

// VOrder may be null; the call then only tests whether the name is known.
bool HTTPLogOrderOfName(const QString& AName, THTTPLogOrder* VOrder) {
  THTTPLogOrder order;
  if (AName.isEmpty()) {
    order = {THTTPLogColumn::DateTime, false};
  } else if (AName == QLatin1String("Elapsed")) {
    order = {THTTPLogColumn::Elapsed, true};
  } else if (AName == QLatin1String("Size")) {
    order = {THTTPLogColumn::ContentLength, true};
  } else {
    return false;
  }
  if (VOrder) *VOrder = order;
  return true;
}

QString HTTPLogOrderName(const THTTPLogOrder& AOrder) {
  // Looks a name up by trying each known name and comparing its order, so DateTime descending, for
  // example, has no name.
  for (const QString& name :
       {QString(QLatin1String("")), QStringLiteral("Elapsed"), QStringLiteral("Size")}) {
    THTTPLogOrder named;
    HTTPLogOrderOfName(name, &named);
    if (named == AOrder) return name;
  }
  return QString();
}

QByteArray HTTPLogHostOfURL(const QByteArray& AURL) {
  QByteArray rest = AURL;
  const qsizetype scheme = rest.indexOf("://");
  const bool tunnel = scheme < 0;
  if (!tunnel) rest = rest.mid(scheme + 3);
  qsizetype end = rest.size();
  for (const char stop : {'/', '?', '#'}) {
    const qsizetype at = rest.indexOf(stop);
    if (at >= 0 && at < end) end = at;
  }
  rest.truncate(end);
  const qsizetype user = rest.lastIndexOf('@');
  if (user >= 0) rest = rest.mid(user + 1);
  // A bracketed IPv6 host keeps its brackets: "[::1]:443" gives "[::1]". Without a closing bracket
  // the result is empty.
  if (rest.startsWith('[')) {
    const qsizetype close = rest.indexOf(']');
    return close > 0 ? rest.left(close + 1) : QByteArray();
  }
  const qsizetype colon = rest.indexOf(':');
  return colon >= 0 ? rest.left(colon) : rest;
}

void THTTPLogQuery::Bind(sqlite3_stmt* AStmt) const {
  for (std::size_t i = 0; i < Params.size(); ++i) {
    // SQLite numbers its parameters from 1.
    const int index = static_cast<int>(i) + 1;
    if (Params[i].IsText) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so this query may be destroyed once the
      // statement is bound.
      sqlite3_bind_text64(AStmt, index, Params[i].Text.data(), Params[i].Text.size(),
                          SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      sqlite3_bind_int64(AStmt, index, Params[i].Integer);
    }
  }
}

namespace {

// The first branch takes matches from the full-text table; the second takes rows above IndexedTo
// whose URL matches LIKE. The first ? is the MATCH text and the second is the LIKE pattern.
constexpr const char* kMatchesSql =
    "SELECT rowid FROM HTTPLogSearch WHERE HTTPLogSearch MATCH ? UNION ALL SELECT rowid FROM "
    "HTTPLog WHERE rowid > (SELECT IndexedTo FROM HTTPLogSearchState) AND URL LIKE ? ESCAPE '\\'";

// The index that holds a list column in order.
const char* OrderIndex(THTTPLogColumn AColumn) {
  switch (AColumn) {
    case THTTPLogColumn::Elapsed:
      return "HTTPLogElapsed";
    case THTTPLogColumn::ContentLength:
      return "HTTPLogSize";
    case THTTPLogColumn::HTTP:
      return "HTTPLogMethod";
    case THTTPLogColumn::StatusCode:
      return "HTTPLogStatus";
    case THTTPLogColumn::URL:
      return "HTTPLogURL";
    default:
      // Any other column falls back to the DateTime index; HTTPLogViewQuery rejects unorderable
      // columns before it gets here.
      return "HTTPLogDateTime";
  }
}

}  // namespace

THTTPLogQuery HTTPLogSearchMatchesQuery(const QString& ASearch, bool AByURLIndex) {
  THTTPLogQuery query;
  query.Sql = kMatchesSql;
  if (AByURLIndex) {
    query.Sql =
        "SELECT rowid FROM HTTPLogSearch WHERE HTTPLogSearch MATCH ? UNION ALL SELECT rowid "
        "FROM HTTPLog INDEXED BY HTTPLogURL WHERE rowid > (SELECT IndexedTo FROM "
        "HTTPLogSearchState) AND URL LIKE ? ESCAPE '\\'";
  }
  // Pushed in placeholder order: MATCH first, then LIKE.
  query.Params.push_back(Text(httplog_search::MatchText(ASearch)));
  query.Params.push_back(Text(httplog_search::LikePattern(ASearch)));
  return query;
}

namespace {

// The conditions of the view's filter and host rule (the search aside), their parameters
// appended to AQuery's. Throws std::invalid_argument for an unknown filter text.
std::vector<std::string> NarrowingConditions(const THTTPLogView& AView, THTTPLogQuery* AQuery) {
  // An empty optional means an unknown filter text; an empty string means no filter at all.
  const auto filter = httplog_schema::FilterClause(AView.Filter);
  if (!filter) {
    throw std::invalid_argument("The list cannot show the filter \"" + AView.Filter.toStdString() +
                                "\"");
  }
  std::vector<std::string> conditions;
  if (!filter->empty()) conditions.push_back("(" + *filter + ")");
  if (AView.HostRule.Active()) {
    // The forms a URL of that host takes: scheme://host followed by nothing, a path, a query or a
    // port; a tunnel's host:port.
    const std::string host = GlobLiteral(AView.HostRule.Host);
    std::string any;
    for (const char* scheme : {"http://", "https://", ""}) {
      for (const char* after : {"", "/*", ":*", "[?]*"}) {
        if (*scheme == '\0' && (*after == '/' || *after == '[')) continue;
        if (!any.empty()) any += " OR ";
        any += "URL GLOB ?";
        AQuery->Params.push_back(Text(scheme + host + after));
      }
    }
    // For Hide, coalesce turns a NULL result (a row with no URL) into 0, so NOT keeps that row
    // instead of letting WHERE reject it.
    conditions.push_back(AView.HostRule.Only ? "(" + any + ")" : "NOT coalesce(" + any + ", 0)");
  }
  return conditions;
}

}  // namespace

THTTPLogQuery HTTPLogViewQuery(const THTTPLogView& AView, int64_t AAfter, int64_t ALast,
                               TSearchSource ASource) {
  // Checked first, so OrderBy and OrderIndex only ever see orderable columns.
  if (!HTTPLogOrderable(AView.Order.Column)) {
    throw std::invalid_argument("The list cannot be ordered by that column");
  }
  THTTPLogQuery query;
  std::vector<std::string> conditions = NarrowingConditions(AView, &query);
  // Cannot be empty here, because NarrowingConditions has already thrown for an unknown filter.
  const std::string filter = *httplog_schema::FilterClause(AView.Filter);
  // AAfter 0 reads the whole view. A positive AAfter limits it to AAfter < rowid ≤ ALast, binding
  // AAfter and then ALast.
  if (AAfter > 0) {
    conditions.emplace_back("rowid > ? AND rowid <= ?");
    query.Params.push_back(Integer(AAfter));
    query.Params.push_back(Integer(ALast));
  }
  const bool searching = !AView.Search.isEmpty();
  // Searches shorter than kMinIndexedQuery cannot use the index and match the URL only, through
  // LIKE.
  const bool indexed = AView.Search.size() >= httplog_search::kMinIndexedQuery;
  // The caller has already filled temp.SearchHits, so the statement only tests membership.
  const bool hits = indexed && ASource != TSearchSource::Subquery;
  if (hits) {
    conditions.emplace_back("rowid IN (SELECT Id FROM temp.SearchHits)");
  } else if (searching) {
    if (!indexed) {
      conditions.emplace_back("URL LIKE ? ESCAPE '\\'");
      query.Params.push_back(Text(httplog_search::LikePattern(AView.Search)));
    } else if (AAfter > 0) {
      // Rows written since: the index and the URLs asked about those rows only, not every
      // match of the table.
      conditions.emplace_back(
          "rowid IN (SELECT rowid FROM HTTPLogSearch WHERE HTTPLogSearch MATCH ? AND rowid > ? "
          "AND rowid <= ? UNION ALL SELECT rowid FROM HTTPLog WHERE rowid > max(?, (SELECT "
          "IndexedTo FROM HTTPLogSearchState)) AND rowid <= ? AND URL LIKE ? ESCAPE '\\')");
      query.Params.push_back(Text(httplog_search::MatchText(AView.Search)));
      // Binding order: MATCH, then AAfter and ALast for the index branch, then AAfter (inside max)
      // and ALast for the URL branch, then LIKE.
      for (int i = 0; i < 2; ++i) {
        query.Params.push_back(Integer(AAfter));
        query.Params.push_back(Integer(ALast));
      }
      query.Params.push_back(Text(httplog_search::LikePattern(AView.Search)));
    } else {
      // Indexed rows by the index; rows the index has not reached yet by their URL.
      conditions.push_back(std::string("rowid IN (") + kMatchesSql + ")");
      query.Params.push_back(Text(httplog_search::MatchText(AView.Search)));
      query.Params.push_back(Text(httplog_search::LikePattern(AView.Search)));
    }
  }
  query.Sql = "SELECT rowid FROM HTTPLog";
  const THTTPLogColumn column = AView.Order.Column;
  if (hits && ASource == TSearchSource::HitsMany) {
    // Many matches: a walk of the order's index picks them, no sort.
    query.Sql += std::string(" INDEXED BY ") + OrderIndex(column);
  } else if (searching && indexed) {
    // Few matches: each is looked up by row id and the few are sorted.
    query.Sql += " NOT INDEXED";
  } else if (!filter.empty() && AAfter == 0 && !AView.HostRule.Active() && !searching &&
             httplog_schema::FilterUsesKindIndex(AView.Filter) &&
             (column == THTTPLogColumn::DateTime || column == THTTPLogColumn::Elapsed ||
              column == THTTPLogColumn::ContentLength)) {
    // Used only for an unwindowed, unsearched read with no host rule, a filter that
    // FilterUsesKindIndex accepts, and a DateTime, Elapsed or ContentLength order.
    query.Sql += " INDEXED BY HTTPLogKind";
  }
  // The first condition opens the WHERE clause and each later one is joined with AND, keeping the
  // order in which their parameters were pushed.
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    query.Sql += i == 0 ? " WHERE " : " AND ";
    query.Sql += conditions[i];
  }
  query.Sql += " ORDER BY " + OrderBy(AView.Order);
  return query;
}

THTTPLogQuery HTTPLogSearchByRowIdQuery(const THTTPLogView& AView, bool AIndexed,
                                        int64_t AIndexedTo, int64_t ALast, int64_t AResumeAfter) {
  THTTPLogQuery query;
  const char* const direction = AView.Order.Descending ? " DESC" : "";
  // Resuming continues past AResumeAfter in the direction of reading: above it when ascending,
  // below it when descending.
  const std::string resume =
      AResumeAfter > 0 ? (AView.Order.Descending ? " AND rowid < ?" : " AND rowid > ?") : "";
  if (AIndexed) {
    // The index gives its matches in row id order either way; each is joined to its row only
    // when a filter or host rule asks about the row's columns.
    query.Params.push_back(Text(httplog_search::MatchText(AView.Search)));
    // Only rows up to AIndexedTo are taken from the full-text table; the URL branch below covers
    // the rows above it.
    query.Params.push_back(Integer(AIndexedTo));
    if (AResumeAfter > 0) query.Params.push_back(Integer(AResumeAfter));
    const std::string matches =
        "SELECT rowid FROM HTTPLogSearch WHERE HTTPLogSearch MATCH ? AND rowid <= ?" + resume;
    const std::vector<std::string> conditions = NarrowingConditions(AView, &query);
    // With no filter and no host rule, HTTPLog is never read; the index alone gives the ids.
    if (conditions.empty()) {
      query.Sql = matches + " ORDER BY rowid" + direction;
      return query;
    }
    // In SQLite a CROSS JOIN keeps the left side as the outer loop, so the matches drive the read,
    // each one looked up in HTTPLog by row id, and their row id order survives.
    query.Sql =
        "SELECT m.rowid FROM (" + matches + ") AS m CROSS JOIN HTTPLog ON HTTPLog.rowid = m.rowid";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      query.Sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    }
    query.Sql += std::string(" ORDER BY m.rowid") + direction;
    return query;
  }
  // Rows the index has not reached yet (AIndexedTo < rowid ≤ ALast) are matched by URL only.
  query.Sql = "SELECT rowid FROM HTTPLog WHERE rowid > ? AND rowid <= ?" + resume +
              " AND URL LIKE ? ESCAPE '\\'";
  query.Params.push_back(Integer(AIndexedTo));
  query.Params.push_back(Integer(ALast));
  if (AResumeAfter > 0) query.Params.push_back(Integer(AResumeAfter));
  query.Params.push_back(Text(httplog_search::LikePattern(AView.Search)));
  // The narrowing conditions come last in the SQL, so their parameters, appended after the LIKE
  // pattern, line up with their placeholders.
  for (const std::string& condition : NarrowingConditions(AView, &query)) {
    query.Sql += " AND " + condition;
  }
  query.Sql += std::string(" ORDER BY rowid") + direction;
  return query;
}
