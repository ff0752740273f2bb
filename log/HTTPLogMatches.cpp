/*
 * Gathers the row ids matching a search in bounded pieces, over three phases. The full-text index
 * answers for rows up to the indexed mark, a URL LIKE scan answers for the rows above it, and then
 * the search is done. Start resets the cursors and binds the index statement. Each Next call runs
 * one piece of the current phase and moves Phase_ on once that phase runs dry. Between calls, the
 * URL phase keeps its place in NextRowId_ (walking row ids in windows) or in LastURL_ and
 * LastURLRowId_ (walking the URL index). KnownTo derives from the phase the row id below which
 * every match has been given.
 */
#include "log/HTTPLogMatches.h"

#include <algorithm>
#include <limits>

#include "log/HTTPLogSearch.h"

using sqlite_util::TResetGuard;
using sqlite_util::TStatement;

namespace {

// The work of one piece: index matches given, table rows or URL index entries looked at. Each
// takes a few milliseconds at most, also with cold pages.
constexpr int kIndexRows = 256;
constexpr int64_t kTableRows = 256;
constexpr int kURLIndexEntries = 2048;

const char* const kWhat = "Could not search the traffic log";

}  // namespace

THTTPLogMatches::THTTPLogMatches(sqlite3* ADb)
    : Index_(ADb, "SELECT rowid FROM HTTPLogSearch WHERE HTTPLogSearch MATCH ?1 AND rowid <= ?2"),
      ByTable_(ADb,
               "SELECT rowid FROM HTTPLog WHERE rowid >= ?1 AND rowid <= ?2 AND URL LIKE ?3 "
               "ESCAPE '\\'"),
      // Every entry of the piece comes back, matching or not, so a piece is bounded by entries
      // looked at, not by matches found; the last one is where the next piece starts.
      URLIndexScan_(
          ADb,
          "SELECT rowid, URL, rowid > ?3 AND rowid <= ?4 AND URL LIKE ?5 ESCAPE '\\' "
          "FROM HTTPLog INDEXED BY HTTPLogURL WHERE (URL, rowid) > (?1, ?2) ORDER BY URL, "
          "rowid LIMIT ?6") {}

void THTTPLogMatches::Start(const QString& ASearch, int64_t AIndexedTo, int64_t ALast,
                            bool AByURLIndex) {
  Stop();
  IndexedTo_ = AIndexedTo;
  Last_ = ALast;
  ByURLIndex_ = AByURLIndex;
  Like_ = httplog_search::LikePattern(ASearch);
  LastIndexId_ = 0;
  // The table scan starts just above the mark, so it covers exactly the rows the index cannot
  // answer.
  NextRowId_ = AIndexedTo + 1;
  LastURL_.clear();
  LastURLRowId_ = std::numeric_limits<int64_t>::min();
  const std::string match = httplog_search::MatchText(ASearch);
  sqlite3_bind_text64(Index_.Get(), 1, match.data(), match.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // Index hits above ALast are kept out, so the results stay within the snapshot whose highest row
  // id the caller read.
  sqlite3_bind_int64(Index_.Get(), 2, std::min(AIndexedTo, ALast));
  Phase_ = TPhase::Index;
}

bool THTTPLogMatches::Next(std::vector<int64_t>* VIds, std::size_t AUpTo) {
  if (Phase_ == TPhase::Index) {
    try {
      // If VIds already holds AUpTo ids, no row is read and the phase stays as it is.
      for (int i = 0; i < kIndexRows && VIds->size() < AUpTo; ++i) {
        if (!Index_.Step(kWhat)) {
          Index_.Reset();
          // The URL phase runs only when rows lie above the mark: IndexedTo 500 with Last 500 goes
          // straight to Done.
          Phase_ = IndexedTo_ < Last_ ? TPhase::URL : TPhase::Done;
          break;
        }
        LastIndexId_ = sqlite3_column_int64(Index_.Get(), 0);
        VIds->push_back(LastIndexId_);
      }
    } catch (...) {
      // Resetting releases the failed statement's read before the error goes on to the caller.
      Stop();
      throw;
    }
    return Phase_ != TPhase::Done;
  }
  if (Phase_ == TPhase::URL) {
    const bool more = ByURLIndex_ ? NextByURLIndex(VIds) : NextByTable(VIds);
    if (!more) Phase_ = TPhase::Done;
  }
  return Phase_ != TPhase::Done;
}

bool THTTPLogMatches::NextByTable(std::vector<int64_t>* VIds) {
  // Worked example: NextRowId_ 501 and Last_ 600 give min(600, 756) = 600, so this piece ends the
  // scan (NextRowId_ becomes 601).
  const int64_t last = std::min(Last_, NextRowId_ + kTableRows - 1);
  {
    const TResetGuard reset(ByTable_);
    sqlite3_bind_int64(ByTable_.Get(), 1, NextRowId_);
    sqlite3_bind_int64(ByTable_.Get(), 2, last);
    sqlite3_bind_text64(ByTable_.Get(), 3, Like_.data(), Like_.size(), SQLITE_STATIC, SQLITE_UTF8);
    while (ByTable_.Step(kWhat)) VIds->push_back(sqlite3_column_int64(ByTable_.Get(), 0));
  }
  NextRowId_ = last + 1;
  return NextRowId_ <= Last_;
}

bool THTTPLogMatches::NextByURLIndex(std::vector<int64_t>* VIds) {
  TStatement& st = URLIndexScan_;
  const TResetGuard reset(st);
  // The first piece starts before every URL (a null URL matches nothing).
  sqlite3_bind_text64(st.Get(), 1, LastURL_.data(), LastURL_.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_int64(st.Get(), 2, LastURLRowId_);
  sqlite3_bind_int64(st.Get(), 3, IndexedTo_);
  sqlite3_bind_int64(st.Get(), 4, Last_);
  sqlite3_bind_text64(st.Get(), 5, Like_.data(), Like_.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_int(st.Get(), 6, kURLIndexEntries);
  int entries = 0;
  while (st.Step(kWhat)) {
    ++entries;
    LastURLRowId_ = sqlite3_column_int64(st.Get(), 0);
    LastURL_ = st.Text(1);
    // Column 2 is the match test computed in SQL: the row lies in (IndexedTo, Last] and its URL
    // matches the pattern. Other entries only move the cursor on.
    if (sqlite3_column_int(st.Get(), 2) != 0) VIds->push_back(LastURLRowId_);
  }
  // A full piece may have more entries after it; a short one means the URL index is exhausted.
  return entries == kURLIndexEntries;
}

int64_t THTTPLogMatches::KnownTo() const {
  switch (Phase_) {
    case TPhase::Index:
      return LastIndexId_;
    case TPhase::URL:
      // The URL index does not give rows in row id order, so until that phase ends only the
      // indexed rows are known complete.
      return ByURLIndex_ ? IndexedTo_ : NextRowId_ - 1;
    case TPhase::Done:
      break;
  }
  // Before any Start, Phase_ is Done and this returns Last_, which is 0.
  return Last_;
}

void THTTPLogMatches::Stop() {
  // Only Index_ can stay open between calls; the other two statements are reset by their guards at
  // the end of each piece.
  Index_.Reset();
  Phase_ = TPhase::Done;
}
