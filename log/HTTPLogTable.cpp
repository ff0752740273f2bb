#include "log/HTTPLogTable.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <array>
#include <climits>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "log/HTTPLogMatches.h"
#include "log/HTTPLogSchema.h"
#include "log/HTTPLogSearch.h"

using sqlite_util::TStatement;

namespace httplog_schema {

namespace {

// Lower-cases "OR", drops parentheses and collapses blanks, so the parenthesised spelling of a
// fixed text maps to the same entry. Nothing of the text itself ever reaches SQL.
QString Normalise(const QString& AText) {
  QString text = AText;
  text.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
  text = text.simplified();
  text.replace(QLatin1String(" OR "), QLatin1String(" or "));
  return text;
}

struct TFilter {
  const char* Text;
  const char* Sql;
  bool KindIndex = true;  // reads only columns of HTTPLogKind
};

constexpr TFilter kFilters[] = {
    {"HTTP = 'GET'", "HTTP = 'GET'"},
    {"HTTP = 'POST'", "HTTP = 'POST'"},
    {"ContentFileExtension = '.htm' or ContentFileExtension = '.xml' or "
     "ContentFileExtension = '.css' or ContentFileExtension = '.js'",
     "ContentFileExtension IN ('.htm', '.xml', '.css', '.js')"},
    {"ContentFileExtension = '.gif' or ContentFileExtension = '.jpg' or "
     "ContentFileExtension = '.png'",
     "ContentFileExtension IN ('.gif', '.jpg', '.png')"},
    {"ContentFileExtension = '.gif'", "ContentFileExtension = '.gif'"},
    {"ContentFileExtension = '.jpg'", "ContentFileExtension = '.jpg'"},
    {"ContentFileExtension = '.png'", "ContentFileExtension = '.png'"},
    {"ContentFileExtension = '.ico'", "ContentFileExtension = '.ico'"},
    {"ContentFileExtension = '.swf'", "ContentFileExtension = '.swf'"},
    {"ContentFileExtension = '.json'", "ContentFileExtension = '.json'"},
    {"ContentFileExtension = '.woff2' or ContentFileExtension = '.woff' or "
     "ContentFileExtension = '.ttf' or ContentFileExtension = '.otf'",
     "ContentFileExtension IN ('.woff2', '.woff', '.ttf', '.otf')"},
    // A document that failed has no status (0 or less) or an error status of its own.
    {"StatusCode >= 400 or StatusCode <= 0",
     "StatusCode >= 400 OR StatusCode <= 0 OR StatusCode IS NULL", false},
    {"HTTP <> 'GET' and HTTP <> 'POST'", "HTTP IS NULL OR HTTP NOT IN ('GET', 'POST')"},
    {"HTTP = 'CONNECT'", "HTTP = 'CONNECT'"},
};

const TFilter* FindFilter(const QString& AFilter) {
  const QString text = Normalise(AFilter);
  for (const auto& filter : kFilters) {
    if (text == QLatin1String(filter.Text)) return &filter;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> FilterClause(const QString& AFilter) {
  if (Normalise(AFilter).isEmpty()) return std::string();
  const TFilter* filter = FindFilter(AFilter);
  if (filter == nullptr) return std::nullopt;
  return std::string(filter->Sql);
}

bool FilterUsesKindIndex(const QString& AFilter) {
  const TFilter* filter = FindFilter(AFilter);
  return filter != nullptr && filter->KindIndex;
}

}  // namespace httplog_schema

namespace {

constexpr std::size_t kCacheRows = 1024;
// Rows not indexed yet up to this many are matched by reading them by row id.
constexpr int64_t kFewUnindexed = 1000;
// Rows added since the DateTime order was last known to follow the row ids, checked at a search.
constexpr int64_t kOrderCheckRows = 4096;
using TRowValues = std::array<QVariant, kHTTPLogColumnCount>;

// The columns the traffic list shows, read for every row it paints; every other column but
// Content is read only for a row that is asked about (the selected one).
constexpr THTTPLogColumn kListColumns[] = {THTTPLogColumn::DateTime,      THTTPLogColumn::Elapsed,
                                           THTTPLogColumn::ContentLength, THTTPLogColumn::HTTP,
                                           THTTPLogColumn::StatusCode,    THTTPLogColumn::URL,
                                           THTTPLogColumn::DecodedLength, THTTPLogColumn::Outcome};

bool IsListColumn(THTTPLogColumn AColumn) {
  return std::find(std::begin(kListColumns), std::end(kListColumns), AColumn) !=
         std::end(kListColumns);
}

// Columns in storage order, those of the list or the others (without Content).
std::vector<THTTPLogColumn> ColumnsOf(bool AList) {
  std::vector<THTTPLogColumn> columns;
  for (const THTTPLogColumn column : HTTPLogStorageOrder()) {
    if (column != THTTPLogColumn::Content && IsListColumn(column) == AList) {
      columns.push_back(column);
    }
  }
  return columns;
}

std::string SelectSql(const std::vector<THTTPLogColumn>& AColumns) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < AColumns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += HTTPLogColumnInfo(AColumns[i]).Name;
  }
  return sql + " FROM HTTPLog WHERE rowid = ?";
}

QVariant ColumnValue(sqlite3_stmt* AStmt, int ACol, THTTPLogColumn AColumn) {
  if (sqlite3_column_type(AStmt, ACol) == SQLITE_NULL) return QVariant();
  switch (HTTPLogColumnInfo(AColumn).Kind) {
    case TColumnKind::Integer:
      if (AColumn == THTTPLogColumn::StatusCode) {
        return QVariant::fromValue<int>(sqlite3_column_int(AStmt, ACol));
      }
      return QVariant::fromValue<qlonglong>(sqlite3_column_int64(AStmt, ACol));
    case TColumnKind::DateTime: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(AStmt, ACol));
      return HTTPLogStoredDateTime(text, sqlite3_column_bytes(AStmt, ACol));
    }
    case TColumnKind::Text: {
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(AStmt, ACol));
      return Utf8ToLatin1(data, sqlite3_column_bytes(AStmt, ACol));
    }
    case TColumnKind::Blob: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(AStmt, ACol));
      return QByteArray(data, sqlite3_column_bytes(AStmt, ACol));
    }
  }
  return QVariant();
}

}  // namespace

QDateTime HTTPLogStoredDateTime(const char* AText, int ASize) {
  constexpr qint64 kEpochJulianDay = 2440588;  // 1970-01-01
  constexpr long kNoOffset = LONG_MIN;
  // The fields at their places: digits, and the separators between them.
  constexpr int kSize = 23;
  constexpr struct {
    int At, Digits;
  } kFields[] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}, {20, 3}};
  int values[std::size(kFields)] = {};
  bool shaped = ASize == kSize && AText[4] == '-' && AText[7] == '-' && AText[10] == ' ' &&
                AText[13] == ':' && AText[16] == ':' && AText[19] == '.';
  for (std::size_t f = 0; shaped && f < std::size(kFields); ++f) {
    for (int i = 0; shaped && i < kFields[f].Digits; ++i) {
      const char c = AText[kFields[f].At + i];
      shaped = c >= '0' && c <= '9';
      values[f] = values[f] * 10 + (c - '0');
    }
  }
  if (shaped) {
    const QDate date(values[0], values[1], values[2]);
    const QTime time(values[3], values[4], values[5], values[6]);
    if (date.isValid() && time.isValid() && values[0] > 1970 && values[0] < 9999) {
      // The instant from the C library's offset at the guess, when the clocks keep one offset
      // for half a day either side (no skipped or repeated hour near): a time_t conversion,
      // where building a local time from its fields asks for the zone anew each time.
      const std::time_t wall =
          static_cast<std::time_t>(date.toJulianDay() - kEpochJulianDay) * 86400 +
          values[3] * 3600 + values[4] * 60 + values[5];
      std::tm local{};
      const auto offsetAt = [&local](std::time_t AWhen) -> long {
        return localtime_r(&AWhen, &local) != nullptr ? local.tm_gmtoff : kNoOffset;
      };
      const long offset = offsetAt(wall);
      const std::time_t instant = wall - offset;
      if (offset != kNoOffset && offsetAt(instant - 43200) == offset &&
          offsetAt(instant + 43200) == offset && offsetAt(instant) == offset &&
          local.tm_hour == values[3] && local.tm_min == values[4] && local.tm_sec == values[5] &&
          local.tm_mday == values[2] && local.tm_mon + 1 == values[1] &&
          local.tm_year + 1900 == values[0]) {
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(instant) * 1000 + values[6]);
      }
    }
    if (date.isValid() && time.isValid()) {
      QDateTime local(date, time);
      // A time the clocks skipped is left to Qt's parser, which has its own answer for it.
      if (local.isValid() && local.date() == date && local.time() == time) return local;
    }
  }
  return QDateTime::fromString(QString::fromLatin1(AText, ASize),
                               QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// The rest of a view read in two goes: the walk of the view's order without the search, left
// open after the first screen, and the matches gathered so far.
struct THTTPLogTable::TRest {
  int64_t Last = 0;            // the highest row id of the view's snapshot
  std::vector<bool> Picked;    // whether each row id up to Last matches (known once MatchesRead)
  bool MatchesRead = false;    // the search's statement has given every match
  TStatement Walk;             // the view's order over every row, on the list's connection
  std::vector<int64_t> Found;  // rows of the view after the first screen, in order
  // A view in row id order reads its rows from its streams instead (the index's matches and the
  // rows matched by URL, one after the other in the view's order), going on after the last row
  // id the first screen gave. The rest is read on a connection of its own, so that the search's
  // connection keeps in its cache the index pages a first screen reads (the first of each
  // match list), not the last ones a long rest reads.
  bool ByRowId = false;
  THTTPLogView View;
  int64_t IndexedTo = 0;
  std::vector<bool> StreamIndexed;  // each stream: the index's matches, or rows matched by URL
  std::size_t Stream = 0;
  int64_t After = 0;  // the last row id given (0: none yet)
  TStatement Streaming;
  bool NextStreamed(sqlite3* ADb, int64_t* VId) {
    for (; Stream < StreamIndexed.size(); ++Stream) {
      if (!Streaming) {
        const THTTPLogQuery query =
            HTTPLogSearchByRowIdQuery(View, StreamIndexed[Stream], IndexedTo, Last, After);
        Streaming = TStatement(ADb, query.Sql);
        query.Bind(Streaming.Get());
      }
      if (Streaming.Step("Could not search the traffic log")) {
        *VId = After = sqlite3_column_int64(Streaming.Get(), 0);
        return true;
      }
      Streaming = TStatement();
    }
    return false;
  }
};

// Statements prepared once on a connection, by their SQL. Asking for one may drop the others
// (past 16, the views seen long ago): hold one reference at a time.
class TStatementCache {
 public:
  TStatement& Get(const sqlite_util::TConnection& ADb, const std::string& ASql) {
    auto found = Statements_.find(ASql);
    if (found == Statements_.end()) {
      if (Statements_.size() >= 16) Statements_.clear();
      found = Statements_.emplace(ASql, TStatement(ADb.get(), ASql)).first;
    }
    return found->second;
  }

 private:
  std::unordered_map<std::string, TStatement> Statements_;
};

// The handle's read-only connection, its statements and the values read so far.
struct THTTPLogTable::TReader {
  sqlite_util::TConnection Db;
  std::vector<THTTPLogColumn> Columns = ColumnsOf(true);
  std::vector<THTTPLogColumn> DetailColumns = ColumnsOf(false);
  TStatement Row;
  TStatement Detail;
  TStatement Content;
  std::unordered_map<int64_t, TRowValues> Rows;
  int64_t DetailRowId = -1;
  TRowValues DetailValues;
  // The search's own connection: the index's pages stay in its cache while the list reads the
  // whole table on the other one between two searches.
  sqlite_util::TConnection SearchDb;
  sqlite_util::TConnection RestDb;  // the rest of a search in row id order (see TRest)
  std::unique_ptr<THTTPLogMatches> Matches;
  // Single-row questions on the search's connection, for the first screen of many matches.
  TStatement MatchesRow;
  TStatement URLMatches;
  TStatement SearchProgress;  // httplog_search::kProgressSql
  // The first screen's statements of a search in row id order, by their SQL (the search text
  // is a parameter: a view needs one or two of them whatever is typed).
  TStatementCache SearchStatements;
  TStatement& SearchCached(const std::string& ASql) { return SearchStatements.Get(SearchDb, ASql); }
  // The statements of reading the view, prepared once: a search runs four of them per key
  // press, and preparing them cost more than running them when the matches are few.
  TStatementCache Statements;
  TStatement& Cached(const std::string& ASql) { return Statements.Get(Db, ASql); }
  // Last: its statements go before the connections they run on.
  std::unique_ptr<TRest> Rest;
};

THTTPLogTable::THTTPLogTable(TDatabase& ADatabase, QObject* AParent)
    : QObject(AParent), TTableHandle(ADatabase) {
  RestTimer_.setSingleShot(true);
  RestTimer_.setInterval(0);
  connect(&RestTimer_, &QTimer::timeout, this, [this] {
    if (ReadRest(TwoGoes_.SliceMs)) RestTimer_.start();
  });
}

THTTPLogTable::~THTTPLogTable() {
  Reader_.reset();
  Active_ = false;
}

void THTTPLogTable::Open() {
  if (Active_) return;
  if (!Database_.Connected()) throw TStoreError("The traffic log is not open", 0);
  auto reader = std::make_unique<TReader>();
  reader->Db = sqlite_util::Open(QFile::encodeName(Database_.FileName()).toStdString(),
                                 SQLITE_OPEN_READONLY);
  reader->Row = TStatement(reader->Db.get(), SelectSql(reader->Columns));
  reader->Detail = TStatement(reader->Db.get(), SelectSql(reader->DetailColumns));
  reader->Content = TStatement(reader->Db.get(), "SELECT Content FROM HTTPLog WHERE rowid = ?");
  // The search's matches are gathered in memory, never in a temporary file.
  sqlite_util::Exec(reader->Db.get(), "PRAGMA temp_store=MEMORY", "Could not open the traffic log");
  sqlite_util::Exec(reader->Db.get(), kSearchHitsCreateSql, "Could not open the traffic log");
  Reader_ = std::move(reader);
  try {
    RowIds_ = ReadRowIds(0);
  } catch (...) {
    Reader_.reset();
    throw;
  }
  Active_ = true;
  RowNumber_ = RowIds_.empty() ? -1 : 0;
  emit AfterOpen();
  emit AfterRefresh();
  // Opening on rows puts the handle on its first row; an empty table has no row to scroll to.
  if (RowNumber_ >= 0) emit CurrentRowChanged();
}

void THTTPLogTable::Close() {
  if (!Active_) return;
  DropRest();
  Active_ = false;
  Reader_.reset();
  RowIds_.clear();
  RowIds_.shrink_to_fit();
  LastRowId_ = 0;
  RowNumber_ = -1;
  OrderKnown_ = false;
  SortedTo_ = 0;
  BeforeSearch_.reset();
  emit AfterClose();
}

void THTTPLogTable::SetReadOnly(bool AValue) {
  if (!AValue) throw TStoreError("The list's handle on the traffic log cannot write", 0);
}

bool THTTPLogTable::ReadOnly() const {
  return !Reader_ || sqlite3_db_readonly(Reader_->Db.get(), "main") == 1;
}

std::vector<int64_t> THTTPLogTable::ReadRowIds(int64_t AAfter) {
  // The highest row id is read first and bounds the query: a row committed in between is found
  // by the next read, never skipped. Rows the filter leaves out count as read too.
  int64_t last = AAfter;
  const bool search = AAfter == 0 && View_.Search.size() >= httplog_search::kMinIndexedQuery;
  httplog_search::TProgress progress;
  // A search reads the highest row id with the index's progress, on its own connection; the
  // read stays open until the search's first statement has joined it (one read, not two).
  std::optional<sqlite_util::TResetGuard> progressRead;
  if (search) {
    FirstScreenTimer_.start();
    OpenSearch();
    TStatement& st = Reader_->SearchProgress;
    progressRead.emplace(st);
    if (st.Step("Could not search the traffic log")) {
      progress.IndexedTo = sqlite3_column_int64(st.Get(), 0);
      progress.LastRowId = sqlite3_column_int64(st.Get(), 1);
    }
    last = progress.LastRowId;
  } else {
    TStatement& max = Reader_->Cached("SELECT max(rowid) FROM HTTPLog");
    const sqlite_util::TResetGuard reset(max);
    if (max.Step()) last = std::max(last, static_cast<int64_t>(sqlite3_column_int64(max.Get(), 0)));
  }
  std::vector<int64_t> ids;
  if (last == AAfter && AAfter > 0) return ids;
  TSearchSource source = TSearchSource::Subquery;
  THTTPLogView view = View_;
  std::vector<bool> picked;  // many matches: whether each row id up to last is one
  if (search) {
    // In row id order the index gives the view's first rows by itself.
    if (TwoGoes_.On && View_.Order.Column == THTTPLogColumn::DateTime &&
        FollowsRowIds(last, kOrderCheckRows) && ReadByRowId(last, progress.IndexedTo, &ids)) {
      return ids;
    }
    // The matches are gathered once; how many there are decides how they are ordered.
    std::vector<int64_t> matches;
    if (!SearchMatches(progress, TwoGoes_.On ? TwoGoes_.ManyMatches : -1, &matches)) {
      return ReadFirstScreen(last, matches);
    }
    // A lookup and sort costs about 25 times a step of an index walk.
    if (static_cast<int64_t>(matches.size()) * 25 > last) {
      // Many: the view's own walk of its order, without the search, keeps the matches.
      picked.assign(static_cast<std::size_t>(last) + 1, false);
      for (const int64_t id : matches) picked[static_cast<std::size_t>(id)] = true;
      view.Search.clear();
    } else {
      // Few: each is looked up by row id and the few are sorted.
      FillSearchHits(matches);
      source = TSearchSource::HitsFew;
    }
  }
  const bool pick = !picked.empty();
  const THTTPLogQuery query = HTTPLogViewQuery(view, AAfter, last, source);
  TStatement& st = Reader_->Cached(query.Sql);
  const sqlite_util::TResetGuard reset(st);
  query.Bind(st.Get());
  ids.reserve(AAfter > 0 ? 64 : RowIds_.size() + 1024);
  // The whole unnarrowed DateTime order tells whether it is the row id order.
  const bool checkOrder =
      AAfter == 0 && !Narrowed() && View_.Order.Column == THTTPLogColumn::DateTime;
  const bool descending = View_.Order.Descending;
  bool rowIdOrder = true;
  while (st.Step()) {
    const int64_t id = sqlite3_column_int64(st.Get(), 0);
    // A row written since last was read is left to the next read of new rows.
    if (pick && (id > last || !picked[static_cast<std::size_t>(id)])) continue;
    if (checkOrder && !ids.empty() && (descending ? id > ids.back() : id < ids.back())) {
      rowIdOrder = false;
    }
    ids.push_back(id);
    last = std::max(last, id);
  }
  LastRowId_ = last;
  if (checkOrder) {
    OrderKnown_ = rowIdOrder;
    SortedTo_ = last;
  }
  return ids;
}

void THTTPLogTable::FillSearchHits(const std::vector<int64_t>& AIds) {
  sqlite3* db = Reader_->Db.get();
  sqlite_util::Exec(db, "BEGIN", "Could not search the traffic log");
  try {
    {
      // Each statement is let go before the next is asked for: asking may drop the cached ones.
      TStatement& clear = Reader_->Cached("DELETE FROM temp.SearchHits");
      const sqlite_util::TResetGuard clearReset(clear);
      clear.Step("Could not search the traffic log");
    }
    TStatement& add = Reader_->Cached("INSERT OR IGNORE INTO temp.SearchHits (Id) VALUES (?)");
    for (const int64_t id : AIds) {
      const sqlite_util::TResetGuard reset(add);
      sqlite3_bind_int64(add.Get(), 1, id);
      add.Step("Could not search the traffic log");
    }
    sqlite_util::Exec(db, "COMMIT", "Could not search the traffic log");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

bool THTTPLogTable::FollowsRowIds(int64_t ALast, int64_t AMostAdded) {
  if (!OrderKnown_) return false;
  if (ALast <= SortedTo_) return true;
  if (ALast - SortedTo_ > AMostAdded) return false;
  // The rows added since: each one's DateTime at or after the one before it, from the last row
  // known (a null DateTime comes first in the order).
  TStatement& st = Reader_->Cached(
      "SELECT count(*) FROM (SELECT DateTime AS d, lag(DateTime) OVER (ORDER BY rowid) AS p FROM "
      "HTTPLog WHERE rowid >= ? AND rowid <= ?) WHERE NOT (p IS NULL OR coalesce(d >= p, 0))");
  const sqlite_util::TResetGuard reset(st);
  sqlite3_bind_int64(st.Get(), 1, SortedTo_);
  sqlite3_bind_int64(st.Get(), 2, ALast);
  OrderKnown_ = st.Step() && sqlite3_column_int64(st.Get(), 0) == 0;
  if (OrderKnown_) SortedTo_ = ALast;
  return OrderKnown_;
}

bool THTTPLogTable::ReadByRowId(int64_t ALast, int64_t AIndexedTo, std::vector<int64_t>* VIds) {
  TReader& reader = *Reader_;
  const int64_t indexedTo = std::min(AIndexedTo, ALast);
  // Many rows not indexed yet are matched through the URL's index, not in row id order.
  if (ALast - indexedTo > kFewUnindexed) return false;
  auto rest = std::make_unique<TRest>();
  rest->ByRowId = true;
  rest->View = View_;
  rest->IndexedTo = indexedTo;
  rest->Last = ALast;
  for (const bool indexed : {!View_.Order.Descending, View_.Order.Descending}) {
    if (indexed || indexedTo < ALast) rest->StreamIndexed.push_back(indexed);
  }
  // What is left of the first screen's time, since the search began.
  const auto more = [&] {
    return static_cast<int>(VIds->size()) < TwoGoes_.FirstScreen &&
           FirstScreenTimer_.elapsed() < TwoGoes_.FirstScreenMs;
  };
  for (; rest->Stream < rest->StreamIndexed.size() && more(); ++rest->Stream) {
    const THTTPLogQuery query =
        HTTPLogSearchByRowIdQuery(View_, rest->StreamIndexed[rest->Stream], indexedTo, ALast);
    TStatement& st = reader.SearchCached(query.Sql);
    const sqlite_util::TResetGuard reset(st);
    query.Bind(st.Get());
    bool ended = false;
    while (more()) {
      if (!st.Step("Could not search the traffic log")) {
        ended = true;
        break;
      }
      rest->After = sqlite3_column_int64(st.Get(), 0);
      VIds->push_back(rest->After);
    }
    if (!ended) break;  // the rest goes on in this stream
  }
  LastRowId_ = ALast;
  if (rest->Stream < rest->StreamIndexed.size()) KeepRest(std::move(rest));
  return true;
}

void THTTPLogTable::OpenSearch() {
  TReader& reader = *Reader_;
  if (!reader.SearchDb) {
    reader.SearchDb = sqlite_util::Open(QFile::encodeName(Database_.FileName()).toStdString(),
                                        SQLITE_OPEN_READONLY);
    sqlite3* db = reader.SearchDb.get();
    reader.Matches = std::make_unique<THTTPLogMatches>(db);
    reader.MatchesRow =
        TStatement(db, "SELECT 1 FROM HTTPLogSearch WHERE HTTPLogSearch MATCH ? AND rowid = ?");
    reader.URLMatches =
        TStatement(db, "SELECT 1 FROM HTTPLog WHERE rowid = ? AND URL LIKE ? ESCAPE '\\'");
    reader.SearchProgress = TStatement(db, httplog_search::kProgressSql);
    reader.RestDb = sqlite_util::Open(QFile::encodeName(Database_.FileName()).toStdString(),
                                      SQLITE_OPEN_READONLY);
  }
}

bool THTTPLogTable::SearchMatches(const httplog_search::TProgress& AProgress, int AMost,
                                  std::vector<int64_t>* VIds) {
  TReader& reader = *Reader_;
  // Rows not indexed yet are matched by their URL: a few are read from the table by row id;
  // many (a large file indexed for the first time) from the URL's index, a small fraction of the
  // table's pages.
  const bool byURLIndex =
      AProgress.Missing() > kFewUnindexed && AProgress.Missing() * 32 > AProgress.LastRowId;
  THTTPLogMatches& matches = *reader.Matches;
  matches.Start(View_.Search, AProgress.IndexedTo, AProgress.LastRowId, byURLIndex);
  // Reading in two goes, the matches are read for part of the time the first screen may
  // take; the rest follow in slices. Half the first screen's time at most: the walk of the view's
  // order gets the rest.
  const std::size_t upTo = AMost >= 0 ? static_cast<std::size_t>(AMost) + 1 : SIZE_MAX;
  while (matches.Next(VIds, upTo)) {
    if (AMost >= 0 &&
        (VIds->size() >= upTo || FirstScreenTimer_.elapsed() >= TwoGoes_.FirstScreenMs / 2)) {
      return false;
    }
  }
  return true;
}

std::vector<int64_t> THTTPLogTable::ReadFirstScreen(int64_t ALast,
                                                    const std::vector<int64_t>& AMatches) {
  TReader& reader = *Reader_;
  auto rest = std::make_unique<TRest>();
  rest->Last = ALast;
  rest->Picked.assign(static_cast<std::size_t>(ALast) + 1, false);
  for (const int64_t id : AMatches) rest->Picked[static_cast<std::size_t>(id)] = true;
  // Below knownTo every match has been read; rows above it are asked about one by one.
  const int64_t knownTo = reader.Matches->KnownTo();
  const int64_t indexedTo = reader.Matches->IndexedTo();
  const std::string match = httplog_search::MatchText(View_.Search);
  const std::string like = httplog_search::LikePattern(View_.Search);
  const auto matches = [&](int64_t AId) {
    if (rest->Picked[static_cast<std::size_t>(AId)]) return true;
    if (AId <= knownTo) return false;
    TStatement& st = AId <= indexedTo ? reader.MatchesRow : reader.URLMatches;
    const sqlite_util::TResetGuard reset(st);
    if (AId <= indexedTo) {
      sqlite3_bind_text(st.Get(), 1, match.c_str(), static_cast<int>(match.size()), SQLITE_STATIC);
      sqlite3_bind_int64(st.Get(), 2, AId);
    } else {
      sqlite3_bind_int64(st.Get(), 1, AId);
      sqlite3_bind_text(st.Get(), 2, like.c_str(), static_cast<int>(like.size()), SQLITE_STATIC);
    }
    return st.Step("Could not search the traffic log");
  };
  // The view's own walk of its order without the search: each row is asked about until the
  // first screen is full.
  THTTPLogView view = View_;
  view.Search.clear();
  const THTTPLogQuery query = HTTPLogViewQuery(view);
  rest->Walk = TStatement(reader.Db.get(), query.Sql);
  query.Bind(rest->Walk.Get());
  std::vector<int64_t> ids;
  // What is left of the first screen's time, since the search began.
  bool walked = false;
  try {
    while (static_cast<int>(ids.size()) < TwoGoes_.FirstScreen &&
           FirstScreenTimer_.elapsed() < TwoGoes_.FirstScreenMs) {
      if (!rest->Walk.Step()) {
        walked = true;
        break;
      }
      const int64_t id = sqlite3_column_int64(rest->Walk.Get(), 0);
      if (id <= ALast && matches(id)) ids.push_back(id);
    }
  } catch (...) {
    rest->Walk.Reset();
    reader.Matches->Stop();
    throw;
  }
  LastRowId_ = ALast;
  if (walked) {
    // Every row was asked about: the view is complete.
    rest->Walk.Reset();
    reader.Matches->Stop();
    return ids;
  }
  KeepRest(std::move(rest));
  return ids;
}

bool THTTPLogTable::ReadRest(int ABudgetMs) {
  if (!Active_ || !Reader_->Rest) return false;
  TReader& reader = *Reader_;
  TRest& rest = *reader.Rest;
  QElapsedTimer timer;
  timer.start();
  const auto more = [&] { return ABudgetMs < 0 || timer.elapsed() < ABudgetMs; };
  try {
    bool walked = false;
    while (rest.ByRowId && !walked && more()) {
      int64_t id = 0;
      for (int i = 0; i < 256; ++i) {
        if (!rest.NextStreamed(reader.RestDb.get(), &id)) {
          walked = true;
          break;
        }
        rest.Found.push_back(id);
      }
    }
    std::vector<int64_t> matches;
    while (!rest.MatchesRead && more()) {
      matches.clear();
      rest.MatchesRead = !reader.Matches->Next(&matches);
      for (const int64_t id : matches) rest.Picked[static_cast<std::size_t>(id)] = true;
    }
    while (!rest.ByRowId && rest.MatchesRead && !walked && more()) {
      for (int i = 0; i < 1024; ++i) {
        if (!rest.Walk.Step()) {
          walked = true;
          break;
        }
        const int64_t id = sqlite3_column_int64(rest.Walk.Get(), 0);
        if (id <= rest.Last && rest.Picked[static_cast<std::size_t>(id)]) rest.Found.push_back(id);
      }
    }
    if (!walked) return true;
  } catch (const std::exception& error) {
    // The rows shown stay; the reason is kept for the status bar.
    DropRest();
    RowsError_ = QString::fromUtf8(error.what());
    emit RowsCompleted();
    if (ABudgetMs < 0) throw;
    return false;
  }
  const std::vector<int64_t> found = std::move(rest.Found);
  DropRest();
  AppendRows(found);
  // Rows written while the rest was read follow them.
  AppendNewRows();
  emit RowsCompleted();
  return false;
}

void THTTPLogTable::KeepRest(std::unique_ptr<TRest> ARest) {
  Reader_->Rest = std::move(ARest);
  RowsError_.clear();
  RestTimer_.start();
}

void THTTPLogTable::AppendRows(const std::vector<int64_t>& AIds) {
  if (AIds.empty()) return;
  const int first = RecordCount();
  emit BeforeAppend(first, first + static_cast<int>(AIds.size()) - 1);
  RowIds_.insert(RowIds_.end(), AIds.begin(), AIds.end());
  const bool hadRow = RowNumber_ >= 0;
  if (!hadRow) RowNumber_ = 0;
  emit AfterAppend();
  if (!hadRow) emit CurrentRowChanged();
}

void THTTPLogTable::DropRest() {
  RestTimer_.stop();
  if (!Reader_ || !Reader_->Rest) return;
  Reader_->Rest.reset();
  if (Reader_->Matches) Reader_->Matches->Stop();
}

bool THTTPLogTable::RowsComplete() const {
  return !Reader_ || !Reader_->Rest;
}

void THTTPLogTable::FinishRows() {
  ReadRest(-1);
}

void THTTPLogTable::Reload() {
  if (!Active_) return;
  DropRest();
  RowsError_.clear();
  LastRowId_ = 0;
  RowIds_ = ReadRowIds(0);
  RowNumber_ = RowIds_.empty() ? -1 : 0;
  emit AfterRefresh();
  emit CurrentRowChanged();
}

int THTTPLogTable::AppendNewRows() {
  if (!Active_) throw TStoreError("The traffic log is not open", 0);
  // While the rest of the view is read, new rows wait: they are appended after it.
  if (Reader_->Rest) return 0;
  const std::vector<int64_t> ids = ReadRowIds(LastRowId_);
  // Whether the rows added keep the DateTime order in row id order (a check of them alone).
  FollowsRowIds(LastRowId_, std::numeric_limits<int64_t>::max());
  AppendRows(ids);
  return static_cast<int>(ids.size());
}

void THTTPLogTable::Refresh() {
  if (View_.Search.size() < httplog_search::kMinIndexedQuery) {
    AppendNewRows();
    return;
  }
  const int64_t current = RowNumber_ >= 0 ? RowIds_.at(static_cast<std::size_t>(RowNumber_)) : -1;
  Reload();
  const auto at = std::find(RowIds_.begin(), RowIds_.end(), current);
  if (at != RowIds_.end()) MoveTo(static_cast<int>(at - RowIds_.begin()));
}

void THTTPLogTable::SetFilter(const QString& AFilter) {
  if (!httplog_schema::FilterClause(AFilter)) {
    throw std::invalid_argument("The list cannot show the filter \"" + AFilter.toStdString() +
                                "\"");
  }
  View_.Filter = AFilter;
  Reload();
}

void THTTPLogTable::SetIndexName(const QString& AName) {
  THTTPLogOrder order;
  if (!HTTPLogOrderOfName(AName, &order)) {
    throw std::invalid_argument("The traffic log has no order named \"" + AName.toStdString() +
                                "\"");
  }
  SetOrder(order);
}

QString THTTPLogTable::IndexName() const {
  return HTTPLogOrderName(View_.Order);
}

void THTTPLogTable::SetOrder(const THTTPLogOrder& AOrder) {
  if (!HTTPLogOrderable(AOrder.Column)) {
    throw std::invalid_argument("The list cannot be ordered by " +
                                HTTPLogColumnName(AOrder.Column).toStdString());
  }
  View_.Order = AOrder;
  Reload();
}

void THTTPLogTable::SetHostRule(const THTTPLogHostRule& ARule) {
  View_.HostRule = ARule;
  Reload();
}

void THTTPLogTable::SetSearch(const QString& AText) {
  const auto same = [&](const THTTPLogView& AView) {
    return AView.Filter == View_.Filter && AView.HostRule == View_.HostRule &&
           AView.Order == View_.Order;
  };
  if (Active_ && View_.Search.isEmpty() && !AText.isEmpty() && RowsComplete()) {
    BeforeSearch_ = std::make_unique<TBeforeSearch>();
    BeforeSearch_->View = View_;
    BeforeSearch_->RowIds = std::move(RowIds_);
    BeforeSearch_->LastRowId = LastRowId_;
  }
  View_.Search = AText;
  if (Active_ && AText.isEmpty() && BeforeSearch_ && same(BeforeSearch_->View)) {
    // The table only grows: the rows kept are those a new read would give, up to their last.
    DropRest();
    RowsError_.clear();
    RowIds_ = std::move(BeforeSearch_->RowIds);
    LastRowId_ = BeforeSearch_->LastRowId;
    BeforeSearch_.reset();
    RowNumber_ = RowIds_.empty() ? -1 : 0;
    emit AfterRefresh();
    emit CurrentRowChanged();
    AppendNewRows();
    return;
  }
  if (AText.isEmpty()) BeforeSearch_.reset();
  Reload();
}

httplog_search::TProgress THTTPLogTable::SearchProgress() const {
  if (!Reader_) return {};
  return httplog_search::Progress(Reader_->Cached(httplog_search::kProgressSql));
}

void THTTPLogTable::MoveTo(int ARow) {
  if (!Active_ || RowIds_.empty()) return;
  const int row = std::clamp(ARow, 0, RecordCount() - 1);
  if (row == RowNumber_) return;
  RowNumber_ = row;
  emit CurrentRowChanged();
}

void THTTPLogTable::MoveToFirst() {
  if (!Active_) return;
  RowNumber_ = RowIds_.empty() ? -1 : 0;
  emit CurrentRowChanged();
}

QVariant THTTPLogTable::FieldValue(int ARow, THTTPLogColumn AColumn) const {
  if (!Active_ || ARow < 0 || ARow >= RecordCount()) return QVariant();
  if (AColumn == THTTPLogColumn::Content) return QVariant();
  const int64_t id = RowIds_[static_cast<std::size_t>(ARow)];
  TReader& reader = *Reader_;
  if (!IsListColumn(AColumn)) {
    if (reader.DetailRowId != id) {
      TRowValues values;
      TStatement& st = reader.Detail;
      const sqlite_util::TResetGuard reset(st);
      sqlite3_bind_int64(st.Get(), 1, id);
      if (st.Step()) {
        for (std::size_t c = 0; c < reader.DetailColumns.size(); ++c) {
          values[static_cast<std::size_t>(reader.DetailColumns[c])] =
              ColumnValue(st.Get(), static_cast<int>(c), reader.DetailColumns[c]);
        }
      }
      reader.DetailValues = std::move(values);
      reader.DetailRowId = id;
    }
    return reader.DetailValues[static_cast<std::size_t>(AColumn)];
  }
  auto found = reader.Rows.find(id);
  if (found == reader.Rows.end()) {
    if (reader.Rows.size() >= kCacheRows) reader.Rows.clear();
    TRowValues values;
    TStatement& st = reader.Row;
    const sqlite_util::TResetGuard reset(st);
    sqlite3_bind_int64(st.Get(), 1, id);
    if (st.Step()) {
      for (std::size_t c = 0; c < reader.Columns.size(); ++c) {
        values[static_cast<std::size_t>(reader.Columns[c])] =
            ColumnValue(st.Get(), static_cast<int>(c), reader.Columns[c]);
      }
    }
    found = reader.Rows.emplace(id, std::move(values)).first;
  }
  return found->second[static_cast<std::size_t>(AColumn)];
}

QByteArray THTTPLogTable::CurrentContent() const {
  if (!Active_ || RowNumber_ < 0) return QByteArray();
  const int64_t id = RowIds_[static_cast<std::size_t>(RowNumber_)];
  // A picture or page can be megabytes: read it straight into the result's buffer through a
  // blob handle instead of letting SQLite assemble its own copy first. The handle cannot open a
  // null value or a vanished row; the statement below answers those (and reports real errors).
  sqlite3* db = Reader_->Db.get();
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "HTTPLog", "Content", id, 0, &blob) == SQLITE_OK) {
    const int size = sqlite3_blob_bytes(blob);
    QByteArray content(size, Qt::Uninitialized);
    const int rc = size > 0 ? sqlite3_blob_read(blob, content.data(), size, 0) : SQLITE_OK;
    sqlite3_blob_close(blob);
    if (rc == SQLITE_OK) return size > 0 ? content : QByteArray();
  } else {
    sqlite3_blob_close(blob);
  }
  TStatement& st = Reader_->Content;
  const sqlite_util::TResetGuard reset(st);
  sqlite3_bind_int64(st.Get(), 1, id);
  QByteArray content;
  if (st.Step()) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(st.Get(), 0));
    content = QByteArray(data, sqlite3_column_bytes(st.Get(), 0));
  }
  return content;
}
