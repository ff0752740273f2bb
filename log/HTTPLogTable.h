#pragma once
// THTTPLogTable: the browse handle on HTTPLog, reading through its own read-only connection, so
// every change through it is refused by SQLite itself. A cursor over a typed view (a filter of
// the fixed Show Me texts, a host rule, a search text, an order by any list column either way;
// see HTTPLogView.h), a current row and a row count. It keeps only the row ids of its rows; the
// list's six columns (DateTime, Elapsed, ContentLength, HTTP, StatusCode, URL) are read lazily per
// row and cached; the other columns of a row are read when asked (the selected row), Content only
// through CurrentContent(). Rows written since are added by AppendNewRows(). GUI thread only;
// failures throw TStoreError.
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <vector>

#include "log/Database.h"
#include "log/HTTPLogColumns.h"
#include "log/HTTPLogSearch.h"
#include "log/HTTPLogView.h"

// How a search with many matches is read when reading in two goes is on: the first screen of
// the view at once, the rest of its rows (and so the count) in short slices from the event loop.
struct THTTPLogTwoGoes {
  bool On = false;
  int ManyMatches = 2048;  // a search with more matches than this is read in two goes
  int FirstScreen = 100;   // rows read at once...
  int FirstScreenMs = 40;  // ...or as many as this time finds
  int SliceMs = 12;        // the time of each later slice
};

// A stored DateTime text ("yyyy-MM-dd HH:mm:ss.zzz", local time) as a local QDateTime, as
// QDateTime::fromString gives it with that format (an invalid one for other text), read by hand:
// Qt's general parser costs several times the conversion to local time.
QDateTime HTTPLogStoredDateTime(const char* AText, int ASize);

class THTTPLogTable : public QObject, public TTableHandle {
  Q_OBJECT
 public:
  explicit THTTPLogTable(TDatabase& ADatabase, QObject* AParent = nullptr);
  ~THTTPLogTable() override;

  // Reads the row ids in the current order and filter; current row = first (CurrentRowChanged when
  // there is one).
  void Open() override;
  void Close() override;  // emits AfterClose

  // The handle cannot change rows; asking for a writable browse handle throws. ReadOnly() asks
  // SQLite whether the open connection is read-only (true while closed: nothing can write).
  void SetReadOnly(bool AValue);
  bool ReadOnly() const;

  // Filter: "" (none) or one of the fixed texts, e.g. "HTTP = 'GET'",
  // "(ContentFileExtension = '.gif') OR (ContentFileExtension = '.jpg') OR ...".
  // Throws std::invalid_argument for any other text. Re-reads the rows when open.
  void SetFilter(const QString& AFilter);
  QString Filter() const { return View_.Filter; }
  // Order by name: "" (DateTime ascending), "Elapsed" or "Size" (descending); row id breaks ties.
  // IndexName() is the name of the order in force, a null text when it has none.
  void SetIndexName(const QString& AName);
  QString IndexName() const;
  // Order by any of the list's six columns either way; std::invalid_argument for another column.
  void SetOrder(const THTTPLogOrder& AOrder);
  THTTPLogOrder Order() const { return View_.Order; }
  // Only This Host / Hide This Host (an empty host clears the rule).
  void SetHostRule(const THTTPLogHostRule& ARule);
  THTTPLogHostRule HostRule() const { return View_.HostRule; }
  // Rows whose URL, headers, POST data or text body hold AText, any case; under three characters
  // the URL only. Rows the index has not reached yet are matched by their URL.
  void SetSearch(const QString& AText);
  QString Search() const { return View_.Search; }
  const THTTPLogView& View() const { return View_; }
  // Whether a filter, host rule or search may hide rows.
  bool Narrowed() const {
    return !View_.Filter.isEmpty() || View_.HostRule.Active() || !View_.Search.isEmpty();
  }
  // How far the search index has come (zeros while closed).
  httplog_search::TProgress SearchProgress() const;
  // Every row id of the view, in its order (the HAR export reads them); while RowsComplete() is
  // false only the first ones.
  const std::vector<int64_t>& RowIds() const { return RowIds_; }

  // Reading in two goes (off unless set: every read is then complete when it returns). With it
  // on, a search with many matches shows its first screen at once; RowsComplete() is false until
  // the rest of the rows have followed as an append (BeforeAppend/AfterAppend) and RowsCompleted
  // was emitted. Rows written meanwhile are appended after them. RowsError() is the reason when
  // the rest could not be read (the first rows stay), else empty.
  void SetTwoGoes(const THTTPLogTwoGoes& AValue) { TwoGoes_ = AValue; }
  bool RowsComplete() const;
  QString RowsError() const { return RowsError_; }
  // Reads the rest of the rows now (say, before an export of every row in view).
  void FinishRows();
  // Whether the DateTime order is known to be the row id order (learnt from a read of the
  // whole unnarrowed DateTime order): a search in that order then reads its first screen
  // straight from the index.
  bool OrderFollowsRowIds() const { return OrderKnown_; }

  // Rows: count, current row (0-based; -1 when there are none), moves. MoveTo clamps to the rows
  // and emits CurrentRowChanged when the row changes; MoveToFirst always emits it.
  int RecordCount() const { return static_cast<int>(RowIds_.size()); }
  int RowNumber() const { return RowNumber_; }
  void MoveTo(int ARow);
  void MoveToFirst();
  // Adds the rows written since the last read (row id above every one read so far) that pass
  // the filter, in the current order, after the rows shown: BeforeAppend, then AfterAppend.
  // Returns how many. The current row stays.
  int AppendNewRows();
  // What the window's Refresh View does: AppendNewRows, but under a search the search runs
  // again, so that rows appended while the index had not reached them (matched by their URL
  // alone) are found by their text too. The current row stays when the search still shows it.
  void Refresh();
  // Re-reads every row id (as a filter or order change does): AfterRefresh, CurrentRowChanged.
  void Reload();

  // Column value of a row (QVariant() for null, a closed table or a row out of range): texts as
  // QByteArray (the bytes as received), DateTime as a local QDateTime, Elapsed and ContentLength
  // as qlonglong, StatusCode as int. Never reads Content (always QVariant()): use CurrentContent().
  QVariant FieldValue(int ARow, THTTPLogColumn AColumn) const;
  QVariant CurrentValue(THTTPLogColumn AColumn) const { return FieldValue(RowNumber_, AColumn); }
  QByteArray CurrentContent() const;  // the current row's Content, empty when null or no row
  int64_t RowId(int ARow) const { return RowIds_.at(static_cast<std::size_t>(ARow)); }
  // The highest row id read so far: every row up to it that the view shows is in RowIds() once
  // RowsComplete().
  int64_t ReadTo() const { return LastRowId_; }

 signals:
  void AfterOpen();
  void AfterClose();
  void AfterRefresh();       // the whole row set was read again (open, filter, order): views reset
  void CurrentRowChanged();  // the current row moved (or the row set changed)
  void BeforeAppend(int AFirst, int ALast);  // rows AFirst..ALast are about to be added
  void AfterAppend();
  void RowsCompleted();  // the rest of a view read in two goes has arrived (or failed)

 private:
  struct TReader;
  struct TRest;
  // Row ids above AAfter (0: all) in the current order and filter; moves LastRowId_.
  std::vector<int64_t> ReadRowIds(int64_t AAfter);
  // The row ids matching the search (three characters or more) up to AProgress.LastRowId,
  // ascending, read on the search's own connection. With AMost >= 0 it stops after more than
  // AMost of them, leaving the statement open on the next, and returns false; true when all were
  // read.
  bool SearchMatches(const httplog_search::TProgress& AProgress, int AMost,
                     std::vector<int64_t>* VIds);
  // Puts AIds into the reader's temp.SearchHits, in place of what it held.
  void FillSearchHits(const std::vector<int64_t>& AIds);
  // The first screen of a search with many matches (AMatches: the first of them, the search's
  // statement left open on the next); the rest is left to ReadRest.
  std::vector<int64_t> ReadFirstScreen(int64_t ALast, const std::vector<int64_t>& AMatches);
  // Reads on in the rest of the rows for at most ABudgetMs (no bound when negative); at the end
  // appends them. Returns whether rows remain.
  bool ReadRest(int ABudgetMs);
  // Leaves ARest to be read in the event loop's slices (ReadRest).
  void KeepRest(std::unique_ptr<TRest> ARest);
  void DropRest();
  // Appends AIds to the rows shown, announced to the list; the first row becomes current if
  // there was none.
  void AppendRows(const std::vector<int64_t>& AIds);
  void OpenSearch();  // the search's own connection and statements, on first use
  // Whether the DateTime order of the rows up to ALast is known to be their row id order;
  // rows added since it was last known are checked when they are at most AMostAdded.
  bool FollowsRowIds(int64_t ALast, int64_t AMostAdded);
  // A search of a view in row id order: its first screen straight from the index (the rest
  // left to ReadRest). False, with nothing read, when too many rows are not indexed yet.
  bool ReadByRowId(int64_t ALast, int64_t AIndexedTo, std::vector<int64_t>* VIds);
  std::unique_ptr<TReader> Reader_;
  std::vector<int64_t> RowIds_;
  int64_t LastRowId_ = 0;  // the highest row id read so far
  int RowNumber_ = -1;
  THTTPLogView View_;
  THTTPLogTwoGoes TwoGoes_;
  QString RowsError_;
  QTimer RestTimer_;                // the slices of the rest
  QElapsedTimer FirstScreenTimer_;  // since the search's first read began
  // Whether the rows up to SortedTo_ lie in DateTime order by row id (DateTime never goes down
  // as the row id goes up): learnt from each read of the whole unnarrowed DateTime order, kept
  // up as rows are added. Recording stores a request when it ends but times it when it starts,
  // so overlapping requests make it false.
  bool OrderKnown_ = false;
  int64_t SortedTo_ = 0;
  // The rows of the view a search narrowed, kept while the search is typed: clearing it gives
  // them back with the rows written since appended, instead of reading every row again.
  struct TBeforeSearch {
    THTTPLogView View;
    std::vector<int64_t> RowIds;
    int64_t LastRowId = 0;
  };
  std::unique_ptr<TBeforeSearch> BeforeSearch_;
};
