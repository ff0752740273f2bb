/*
 * Keeps a contentless FTS5 trigram index over the traffic log and builds the texts a search binds
 * against it. The httplog_search functions create or empty the index and its one-row state table.
 * They also turn stored bytes into the UTF-8 text the index holds, and turn a typed search into a
 * quoted MATCH text and an escaped LIKE pattern. THTTPLogIndexer prepares three statements on its
 * own read-write connection: Read_ takes up to 32 rows above IndexedTo, Insert_ adds each row to
 * the index, and Mark_ moves IndexedTo to the last row added. Step repeats such batches inside one
 * immediate transaction until the budget is spent or a batch comes back short.
 */
#include "log/HTTPLogSearch.h"

#include <QByteArrayList>
#include <QtGlobal>

#include "log/HTTPLogColumns.h"

using sqlite_util::Exec;
using sqlite_util::TStatement;

namespace httplog_search {

void CreateSchema(sqlite3* ADb) {
  const char* what = "Could not create the search index of the traffic log";
  Exec(ADb,
       "CREATE VIRTUAL TABLE IF NOT EXISTS HTTPLogSearch USING fts5(URL, RequestHeader, "
       "ResponseHeader, PostParameters, Content, content='', tokenize='trigram')",
       what);
  // CHECK (Id = 1) keeps the state to a single row. INSERT OR IGNORE seeds it once at 0 and never
  // overwrites later progress.
  Exec(ADb,
       "CREATE TABLE IF NOT EXISTS HTTPLogSearchState (Id INTEGER PRIMARY KEY CHECK (Id = 1), "
       "IndexedTo INTEGER NOT NULL)",
       what);
  Exec(ADb, "INSERT OR IGNORE INTO HTTPLogSearchState (Id, IndexedTo) VALUES (1, 0)", what);
}

void Empty(sqlite3* ADb) {
  const char* what = "Could not empty the search index of the traffic log";
  CreateSchema(ADb);  // a file no writer has opened yet has none
  // 'delete-all' clears a contentless FTS5 table. Setting the mark back to 0 makes the indexer
  // start again from the first row.
  Exec(ADb, "INSERT INTO HTTPLogSearch (HTTPLogSearch) VALUES ('delete-all')", what);
  Exec(ADb, "UPDATE HTTPLogSearchState SET IndexedTo = 0", what);
}

bool IsTextType(const QByteArray& AContentType) {
  // Parameters and letter case are dropped: "Text/HTML; charset=utf-8" becomes "text/html".
  const QByteArray type = AContentType.split(';').front().trimmed().toLower();
  if (type.startsWith("text/")) return true;
  if (type.startsWith("image/") || type.startsWith("audio/") || type.startsWith("video/") ||
      type.startsWith("font/")) {
    return false;
  }
  static const QByteArrayList kTypes = {"application/javascript",
                                        "application/x-javascript",
                                        "application/ecmascript",
                                        "application/json",
                                        "application/xml",
                                        "application/xhtml+xml",
                                        "application/x-www-form-urlencoded"};
  // The media prefixes are tested first, so "image/svg+xml" is refused while "application/ld+json"
  // is accepted.
  return kTypes.contains(type) || type.endsWith("+json") || type.endsWith("+xml");
}

QByteArray IndexText(const QByteArray& ABytes) {
  return ABytes.isValidUtf8() ? ABytes : Latin1ToUtf8(ABytes);
}

std::string MatchText(const QString& AText) {
  std::string text = AText.toUtf8().toStdString();
  std::string quoted = "\"";
  // Doubling each quote keeps the text as one FTS5 string: typed a"b becomes "a""b", and no
  // operator in it is parsed.
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string LikePattern(const QString& AText) {
  // The column holds each byte as Latin-1 in UTF-8: the typed text's UTF-8 bytes are brought to
  // that form, so a typed "é" finds the raw bytes of a UTF-8 "é" in a URL.
  const QByteArray stored = Latin1ToUtf8(AText.toUtf8());
  std::string pattern = "%";
  for (const char c : stored) {
    // The escapes pair with ESCAPE '\' in the queries: "50%_off" becomes "%50\%\_off%".
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

TProgress Progress(sqlite3* ADb) {
  TStatement st(ADb, kProgressSql);
  return Progress(st);
}

TProgress Progress(TStatement& AStatement) {
  const sqlite_util::TResetGuard reset(AStatement);
  TProgress progress;
  // On an empty log max(rowid) is NULL, which reads as 0.
  if (AStatement.Step()) {
    progress.IndexedTo = sqlite3_column_int64(AStatement.Get(), 0);
    progress.LastRowId = sqlite3_column_int64(AStatement.Get(), 1);
  }
  return progress;
}

}  // namespace httplog_search

namespace {

// The stored text column's bytes, in the form the index holds.
QByteArray ColumnText(sqlite3_stmt* AStmt, int ACol) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(AStmt, ACol));
  const int size = sqlite3_column_bytes(AStmt, ACol);
  // An empty result is bound as NULL by BindText, so the column adds no tokens.
  if (data == nullptr || size == 0) return QByteArray();
  if (sqlite3_column_type(AStmt, ACol) == SQLITE_BLOB) {
    return httplog_search::IndexText(QByteArray(data, size));
  }
  const QByteArray stored(data, size);
  const QByteArray bytes = Utf8ToLatin1(data, size);
  // Text values hold each byte as Latin-1 in UTF-8. They are brought back to bytes, and those
  // bytes are used when they form valid UTF-8; otherwise the stored text is used as it is.
  return bytes.isValidUtf8() ? bytes : stored;
}

// The first AMost bytes of a row's Content, read through a blob handle (no copy of the rest).
QByteArray ContentHead(sqlite3* ADb, int64_t ARowId, int AMost) {
  sqlite3_blob* blob = nullptr;
  QByteArray head;
  // Flag 0 opens the handle read-only. A row with no blob to open leaves head empty.
  if (sqlite3_blob_open(ADb, "main", "HTTPLog", "Content", ARowId, 0, &blob) == SQLITE_OK) {
    const int size = std::min(sqlite3_blob_bytes(blob), AMost);
    head.resize(size);
    // A failed read clears head, so a partial body is never indexed.
    if (size > 0 && sqlite3_blob_read(blob, head.data(), size, 0) != SQLITE_OK) head.clear();
  }
  // Closing a null handle is a no-op in SQLite, so this also covers a failed open.
  sqlite3_blob_close(blob);
  return head;
}

void BindText(sqlite3_stmt* AStmt, int AIndex, const QByteArray& AText) {
  if (AText.isEmpty()) {
    sqlite3_bind_null(AStmt, AIndex);
  } else {
    sqlite3_bind_text64(AStmt, AIndex, AText.constData(), static_cast<sqlite3_uint64>(AText.size()),
                        SQLITE_TRANSIENT, SQLITE_UTF8);
  }
}

}  // namespace

void THTTPLogIndexer::OpenConnection() {
  // The connection is opened once; Close empties Db_ so the next Step opens it again.
  if (Db_) return;
  auto db = sqlite_util::Open(FileName_, SQLITE_OPEN_READWRITE);
  // Indexing is idle work: while another connection holds the write lock it gives up soon and
  // is tried again later, so the writer (and its shutdown deadline) never waits on it long.
  sqlite3_busy_timeout(db.get(), 100);
  Exec(db.get(), "PRAGMA synchronous=NORMAL", "Could not set up the search index");
  httplog_search::CreateSchema(db.get());
  // Read_ reads the mark inside its own query, so each batch starts where the previous Mark_
  // update in this transaction left it.
  Read_ = TStatement(db.get(),
                     "SELECT rowid, URL, RequestHeader, ResponseHeader, PostParameters, "
                     "ContentType FROM HTTPLog WHERE rowid > (SELECT IndexedTo FROM "
                     "HTTPLogSearchState) ORDER BY rowid LIMIT 32");
  Insert_ = TStatement(db.get(),
                       "INSERT INTO HTTPLogSearch (rowid, URL, RequestHeader, ResponseHeader, "
                       "PostParameters, Content) VALUES (?, ?, ?, ?, ?, ?)");
  Mark_ = TStatement(db.get(), "UPDATE HTTPLogSearchState SET IndexedTo = ?");
  // Db_ is set only after every statement is prepared; a throw leaves it empty, so the next call
  // tries the whole setup again.
  Db_ = std::move(db);
}

void THTTPLogIndexer::Close() {
  // Statements are finalized before the connection they run on is closed.
  Read_ = TStatement();
  Insert_ = TStatement();
  Mark_ = TStatement();
  Db_.reset();
}

bool THTTPLogIndexer::Disabled() {
  static const bool disabled = qEnvironmentVariableIsSet("VANTREL_BENCH_NO_INDEX");
  return disabled;
}

bool THTTPLogIndexer::Step(std::chrono::milliseconds ABudget) {
  if (Disabled()) return false;
  OpenConnection();
  sqlite3* db = Db_.get();
  const auto deadline = std::chrono::steady_clock::now() + ABudget;
  // The write lock is taken up front. With the 100 ms busy timeout, a busy writer makes this
  // throw, and the step is tried again later.
  Exec(db, "BEGIN IMMEDIATE", "Could not update the search index");
  bool more = true;
  try {
    while (more) {
      // last stays -1 only when the batch had no rows, and then Mark_ is skipped.
      int64_t last = -1;
      int rows = 0;
      {
        const sqlite_util::TResetGuard reset(Read_);
        while (Read_.Step()) {
          ++rows;
          sqlite3_stmt* row = Read_.Get();
          last = sqlite3_column_int64(row, 0);
          const sqlite_util::TResetGuard insertReset(Insert_);
          sqlite3_stmt* insert = Insert_.Get();
          sqlite3_bind_int64(insert, 1, last);
          for (int col = 1; col <= 4; ++col) BindText(insert, col + 1, ColumnText(row, col));
          // The content type is stored as Latin-1 in UTF-8, so it is brought back to bytes before
          // the type test.
          const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(row, 5));
          if (type != nullptr &&
              httplog_search::IsTextType(Utf8ToLatin1(type, sqlite3_column_bytes(row, 5)))) {
            BindText(insert, 6, httplog_search::IndexText(ContentHead(db, last, kMaxIndexedBody)));
          }
          Insert_.Step("Could not update the search index");
        }
      }
      if (rows > 0) {
        const sqlite_util::TResetGuard reset(Mark_);
        sqlite3_bind_int64(Mark_.Get(), 1, last);
        Mark_.Step("Could not update the search index");
      }
      more = rows == 32;
      // The deadline is checked after a batch, so at least one batch runs even with a zero budget.
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
    // One commit covers every batch, so the index entries and the mark advance together.
    Exec(db, "COMMIT", "Could not update the search index");
  } catch (...) {
    // Rollback undoes the inserts and the mark update together before the error is rethrown.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return more;
}

void THTTPLogIndexer::CatchUp() {
  // Each pass is its own transaction of about 500 ms, so other connections can take the write lock
  // between passes.
  while (Step(std::chrono::milliseconds(500))) {
  }
}
