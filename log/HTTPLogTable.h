#pragma once
// THTTPLogTable: the browse handle on HTTPLog. A read-only cursor with a filter (one of the fixed
// Show Me texts, never user text), an order by name ("", "Elapsed", "Size"), a current row and a
// row count. It keeps only the row ids of its rows; column values are read lazily per row and
// cached, and Content is read only for the current row when asked. Rows written through the
// writer handle appear only after Refresh(). GUI thread only; failures throw std::runtime_error.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Database.h"
#include "HTTPLogColumns.h"

class THTTPLogTable : public QObject, public TTableHandle {
  Q_OBJECT
 public:
  explicit THTTPLogTable(TDatabase& ADatabase, QObject* AParent = nullptr);
  ~THTTPLogTable() override;

  // Reads the row ids in the current order and filter; current row = first (AfterScroll when
  // there is one).
  void Open() override;
  void Close() override;  // emits AfterClose

  // Set while closed; every later change through the handle is refused.
  void SetReadOnly(bool AValue);
  bool ReadOnly() const { return ReadOnly_; }

  // Filter: "" (none) or one of the fixed texts, e.g. "HTTP = 'GET'",
  // "(ContentFileExtension = '.gif') OR (ContentFileExtension = '.jpg') OR ...".
  // Throws std::invalid_argument for any other text. Re-reads the rows when open.
  void SetFilter(const QString& AFilter);
  QString Filter() const { return Filter_; }
  // Order by name: "" (DateTime ascending), "Elapsed" or "Size" (descending); row id breaks ties.
  void SetIndexName(const QString& AName);
  QString IndexName() const { return IndexName_; }

  // Rows: count, current row (0-based; -1 when there are none), moves. MoveTo clamps to the rows
  // and emits AfterScroll when the row changes; First always emits it.
  int RecordCount() const { return static_cast<int>(RowIds_.size()); }
  int RecNo() const { return RecNo_; }
  void MoveTo(int ARow);
  void First();
  // Re-reads the row ids, keeps the current row on the same row id when it is still there
  // (else the nearest position), emits AfterRefresh, and AfterScroll only when the current row
  // changed.
  void Refresh();

  // Column value of a row (QVariant() for null, a closed table or a row out of range): texts as
  // QByteArray (single-byte), DateTime as a local QDateTime, Elapsed and ContentLength as
  // qlonglong, StatusCode as int. Never reads Content (always QVariant()): use CurrentContent().
  QVariant FieldValue(int ARow, THTTPLogColumn AColumn) const;
  QVariant CurrentValue(THTTPLogColumn AColumn) const { return FieldValue(RecNo_, AColumn); }
  QByteArray CurrentContent() const;  // the current row's Content, empty when null or no row
  int64_t RowId(int ARow) const { return RowIds_.at(static_cast<std::size_t>(ARow)); }

 signals:
  void AfterOpen();
  void AfterClose();
  void AfterRefresh();  // the row set changed (open, filter, order, refresh): views reset
  void AfterScroll();   // the current row moved (or the row set changed)

 private:
  void LoadRowIds();  // row ids in the current order and filter
  void Reload();      // LoadRowIds, current row = first, signals
  struct TCache;
  std::vector<int64_t> RowIds_;
  int RecNo_ = -1;
  bool ReadOnly_ = false;
  QString Filter_;
  QString IndexName_;
  mutable TCache* Cache_ = nullptr;
};
