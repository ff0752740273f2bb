#pragma once
// TSummaryModel: the current row of the browse handle turned on its side for the Summary page:
// one row per caption (in the vertical header), one column of values. The Timings row also
// gives the phases' milliseconds under kPhaseTimesRole, which the page draws as a waterfall.
// Read-only; it shows empty values when the handle is closed or has no current row. Refresh()
// re-reads the row; the pages call it whenever the handle moves, refreshes, opens or closes. GUI
// thread only.
#include <QAbstractTableModel>
#include <QVariant>

#include "ui/detail/WaterfallBar.h"

class THTTPLogTable;

// Display texts of the three computed rows.
// "Time to Load": Elapsed > 0 as e.g. "250ms", otherwise empty.
QString ElapsedDisplayText(const QVariant& AElapsed);
// "Size" and "Status Code": the decimal number for every value (0 and negatives too); empty when
// the field is null.
QString ContentLengthDisplayText(const QVariant& AContentLength);
QString StatusCodeDisplayText(const QVariant& AStatusCode);
// "Request Time": the system's short date and long time.
QString DateTimeDisplayText(const QVariant& ADateTime);

class TSummaryModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TRow {
    VantrelIPRow,
    ClientIPRow,
    DateTimeRow,
    ElapsedRow,
    TimingsRow,  // the phases that happened, "Wait 30ms, Receive 4ms", drawn as a bar too
    ContentTypeRow,
    ContentLengthRow,
    DecodedLengthRow,  // the body's size after decoding; empty when the row does not know it
    WireLengthRow,     // the body's size as the origin sent it
    HTTPRow,
    StatusCodeRow,
    URLRow,
    QueryRow,    // the query string's parameters, decoded, one a line
    CookiesRow,  // the request's cookies, decoded, one a line
    RequestHeaderRow,
    ResponseHeaderRow,
    RowCount
  };

  // A QVariantList of kTimingPhaseCount milliseconds (-1: did not happen), on the Timings row
  // when the row has any phase; invalid elsewhere.
  static constexpr int kPhaseTimesRole = Qt::UserRole + 1;

  explicit TSummaryModel(THTTPLogTable& ATable, QObject* AParent = nullptr);

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation,
                      int ARole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

  void Refresh();
  QString Text(TRow ARow) const { return Texts_[ARow]; }

 private:
  THTTPLogTable& Table_;
  QString Texts_[RowCount];
  TPhaseTimes Phases_{-1, -1, -1, -1, -1, -1, -1};
};
