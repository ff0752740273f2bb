#pragma once
// THTTPLogTableModel: the traffic list's data source, a table model over the browse handle
// HTTPLogTable. It holds no rows of its own: row count and cell values come from the handle,
// which reads a row's list columns lazily when the view asks for them, and never reads Content.
// The model resets when the handle's whole row set changes (open, close, filter, order); rows
// written since are appended (beginInsertRows), never by a reset. data() never throws.
// After the stored rows come the exchanges in flight (TLiveRows), refreshed by RefreshLive:
// status "…", Time to Load counting, bytes so far; they are inserted and removed one by one.
// TStatusCodeDelegate keeps the Status Code cell black on silver in selected rows too.
#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <vector>

#include "log/HTTPLogColumns.h"
#include "ui/LiveRows.h"

class THTTPLogTable;

// Display texts of the list's fields (also used wherever these fields are shown).
QString HTTPLogTableDateTimeGetText(const QVariant& AValue);
QString HTTPLogTableElapsedGetText(const QVariant& AValue);        // "250ms"; empty for <= 0
QString HTTPLogTableContentLengthGetText(const QVariant& AValue);  // empty for <= 0
QString HTTPLogTableStatusCodeGetText(const QVariant& AValue);     // empty for <= 0
QString HTTPLogTableURLGetText(const QVariant& AValue);            // the whole text
// Single-byte text of a text or byte field.
QString HTTPLogFieldText(const QVariant& AValue);
// Whether a row with this status gets the black-on-silver Status Code cell.
bool StatusCodeHighlighted(const QVariant& AStatusCode);

class THTTPLogTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int kStatusCodeColumn = 4;

  explicit THTTPLogTableModel(THTTPLogTable& ATable, QObject* AParent = nullptr);

  // Columns left to right: DateTime, Elapsed, ContentLength, HTTP, StatusCode, URL.
  static THTTPLogColumn Field(int AColumn);
  static int DefaultWidth(int AColumn);  // 120, 90, 60, 80, 80; 0 for URL (fitted)

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation,
                      int ARole = Qt::DisplayRole) const override;

  THTTPLogTable& Table() const { return Table_; }

  // Appends the rows written since the last read (row id above the last one read) that pass the
  // current filter, in the current order, after the rows shown; returns how many (0 when the
  // table is closed or a read fails). Refresh View, window activation and the live list use it.
  int AppendNewRows();

  // Where the exchanges in flight come from (the engine's snapshot); none without a source.
  using TLiveSource = std::function<std::vector<TLiveExchangeView>()>;
  void SetLiveSource(TLiveSource ASource) { LiveSource_ = std::move(ASource); }
  // Brings the in-flight rows up to date: AStoredArrived when stored rows came in this look (they
  // replace the exchanges that ended); with ARunning false every in-flight row goes. Returns the
  // rows appended.
  int RefreshLive(bool AStoredArrived, bool ARunning);
  int StoredRowCount() const;
  int LiveRowCount() const { return Live_.Count(); }
  bool IsLiveRow(int ARow) const { return ARow >= StoredRowCount() && ARow < rowCount(); }

 private:
  class TLiveListener;
  void Reset();
  QVariant LiveCellData(const TLiveRow& ARow, int AColumn, int ARole) const;
  QVariant CellData(const QModelIndex& AIndex, int ARole) const;
  bool HasOutcome(int ARow) const;  // the row's exchange did not end complete

  THTTPLogTable& Table_;
  TLiveSource LiveSource_;
  TLiveRows Live_;
};

class TStatusCodeDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override;
};
