#pragma once
// THTTPLogTable: the browse handle on HTTPLog, reading through its own read-only connection, so
// every change through it is refused by SQLite itself. A cursor with a filter (one of the fixed
// Show Me texts, never user text), an order by name ("", "Elapsed", "Size"), a current row and a
// row count. It keeps only the row ids of its rows; the list's six columns (DateTime, Elapsed,
// ContentLength, HTTP, StatusCode, URL) are read lazily per row and cached; the other columns of
// a row are read when asked (the selected row), Content only through CurrentContent(). Rows written
// since are added by AppendNewRows(). GUI thread only; failures throw TStoreError.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <vector>

#include "log/Database.h"
#include "log/HTTPLogColumns.h"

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
  QString Filter() const { return Filter_; }
  // Order by name: "" (DateTime ascending), "Elapsed" or "Size" (descending); row id breaks ties.
  void SetIndexName(const QString& AName);
  QString IndexName() const { return IndexName_; }

  // Rows: count, current row (0-based; -1 when there are none), moves. MoveTo clamps to the rows
  // and emits CurrentRowChanged when the row changes; MoveToFirst always emits it.
  int RecordCount() const { return static_cast<int>(RowIds_.size()); }
  int RowNumber() const { return RowNumber_; }
  void MoveTo(int ARow);
  void MoveToFirst();
  // Adds the rows written since the last read (row id above every one read so far) that pass
  // the filter, in the current order, after the rows shown: BeforeAppend, then AfterAppend.
  // Returns how many. The current row stays. Refresh() is the same.
  int AppendNewRows();
  void Refresh() { AppendNewRows(); }
  // Re-reads every row id (as a filter or order change does): AfterRefresh, CurrentRowChanged.
  void Reload();

  // Column value of a row (QVariant() for null, a closed table or a row out of range): texts as
  // QByteArray (the bytes as received), DateTime as a local QDateTime, Elapsed and ContentLength
  // as qlonglong, StatusCode as int. Never reads Content (always QVariant()): use CurrentContent().
  QVariant FieldValue(int ARow, THTTPLogColumn AColumn) const;
  QVariant CurrentValue(THTTPLogColumn AColumn) const { return FieldValue(RowNumber_, AColumn); }
  QByteArray CurrentContent() const;  // the current row's Content, empty when null or no row
  int64_t RowId(int ARow) const { return RowIds_.at(static_cast<std::size_t>(ARow)); }

 signals:
  void AfterOpen();
  void AfterClose();
  void AfterRefresh();       // the whole row set was read again (open, filter, order): views reset
  void CurrentRowChanged();  // the current row moved (or the row set changed)
  void BeforeAppend(int AFirst, int ALast);  // rows AFirst..ALast are about to be added
  void AfterAppend();

 private:
  // Row ids above AAfter (0: all) in the current order and filter; moves LastRowId_.
  std::vector<int64_t> ReadRowIds(int64_t AAfter);
  struct TReader;
  std::unique_ptr<TReader> Reader_;
  std::vector<int64_t> RowIds_;
  int64_t LastRowId_ = 0;  // the highest row id read so far
  int RowNumber_ = -1;
  QString Filter_;
  QString IndexName_;
};
