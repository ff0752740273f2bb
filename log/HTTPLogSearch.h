#pragma once
// The search index of HTTPLog: an FTS5 table with the trigram tokenizer (substrings, any letter
// case) over each row's URL, request and response headers, POST data and decoded text body
// (HTML, CSS, JavaScript, JSON, XML, plain text; pictures and binary bodies are left out). It
// holds no copy of the text (contentless); HTTPLogSearchState.IndexedTo is the highest row id
// indexed, so rows above it are known to be missing from the index. The table is append-only and
// the index follows it in row id order.
//
// THTTPLogIndexer fills the index on its own read-write connection; the log writer runs it when
// its queue is empty, vantrel-proxy before a search. One thread at a time; failures throw
// TStoreError.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <string>

#include "log/SqliteUtil.h"

namespace httplog_search {

// Creates the index and its state when missing (the maintenance connection, at connect).
void CreateSchema(sqlite3* ADb);
// Empties the index, as the emptying of the table does.
void Empty(sqlite3* ADb);

// Whether a body of this Content-Type value is indexed as text.
bool IsTextType(const QByteArray& AContentType);
// The UTF-8 text the index holds for stored bytes: the bytes themselves when they are valid
// UTF-8, else each byte read as Latin-1.
QByteArray IndexText(const QByteArray& ABytes);

// Queries shorter than this many characters search the URL only (a trigram needs three).
inline constexpr int kMinIndexedQuery = 3;
// The FTS5 query text matching AText as one substring: quoted, inner quotes doubled.
std::string MatchText(const QString& AText);
// The LIKE pattern matching AText anywhere in a stored text column (escape character '\').
std::string LikePattern(const QString& AText);

// How far the index has come: the highest row id indexed and the highest in the table.
struct TProgress {
  int64_t IndexedTo = 0;
  int64_t LastRowId = 0;
  bool Complete() const { return IndexedTo >= LastRowId; }
  int64_t Missing() const { return LastRowId > IndexedTo ? LastRowId - IndexedTo : 0; }
};
TProgress Progress(sqlite3* ADb);
// The same through a statement the caller keeps prepared from kProgressSql (a search asks at
// every key press).
inline constexpr const char* kProgressSql =
    "SELECT (SELECT IndexedTo FROM HTTPLogSearchState), (SELECT max(rowid) FROM HTTPLog)";
TProgress Progress(sqlite_util::TStatement& AStatement);

}  // namespace httplog_search

class THTTPLogIndexer {
 public:
  // Bodies longer than this are indexed up to this many bytes.
  static constexpr int kMaxIndexedBody = 2 * 1024 * 1024;

  explicit THTTPLogIndexer(std::string AFileName) : FileName_(std::move(AFileName)) {}
  THTTPLogIndexer(const THTTPLogIndexer&) = delete;
  THTTPLogIndexer& operator=(const THTTPLogIndexer&) = delete;

  // Indexes the rows above the mark in one transaction, until ABudget has passed (at least one
  // row). Returns whether rows remain. Opens the connection on first use.
  bool Step(std::chrono::milliseconds ABudget);
  // Indexes every row (the command line's search waits for it).
  void CatchUp();
  // True when the environment sets VANTREL_BENCH_NO_INDEX: Step then does nothing, so a
  // benchmark can weigh recording with the index against recording without it. Not for use.
  static bool Disabled();
  void Close();  // closes the connection; the next Step opens it again

 private:
  void OpenConnection();
  std::string FileName_;
  sqlite_util::TConnection Db_;
  sqlite_util::TStatement Read_;
  sqlite_util::TStatement Insert_;
  sqlite_util::TStatement Mark_;
};
