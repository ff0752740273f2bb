/*
 * Supplies the traffic list's cells: stored rows are read through THTTPLogTable by row index and
 * turned into display text, alignment, colours and tooltips, and the in-flight rows from TLiveRows
 * follow them. Model rows below StoredRowCount() are table rows; the rest index Live_ after that
 * count is subtracted. The table's open, close and refresh signals reset the model, while its
 * append signals and TLiveListener wrap each insertion and removal in begin/end calls, so the view
 * keeps its selection and scroll place. data() catches std::exception from the store, so a failed
 * read paints an empty cell.
 */
#include "ui/TrafficListModel.h"

#include <QColor>
#include <exception>

#include "log/HTTPLogTable.h"
#include "ui/detail/SummaryModel.h"
#include "ui/detail/TextDecoding.h"

namespace {

// One list column: the log field it shows, its header title, its default width (0 for URL, which
// is fitted) and whether its text aligns right.
struct TColumn {
  THTTPLogColumn Field;
  const char* Title;
  int Width;
  bool Numeric;
};

// The order of these entries is the column order; kStatusCodeColumn (4) in the header must stay
// equal to the StatusCode entry's position.
constexpr TColumn kColumns[] = {
    {THTTPLogColumn::DateTime, "Request Time", 120, false},
    {THTTPLogColumn::Elapsed, "Time to Load", 90, true},
    {THTTPLogColumn::ContentLength, "Size", 60, true},
    {THTTPLogColumn::HTTP, "Operation", 80, false},
    {THTTPLogColumn::StatusCode, "Status Code", 80, true},
    {THTTPLogColumn::URL, "URL", 0, false},
};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

// Background of a highlighted Status Code cell; its text is painted black.
const QColor kSilver(192, 192, 192);
// Text of a row whose exchange has an outcome (cut short, cut at the limit, stored as received).
constexpr QRgb kOutcomeColour = 0xB00000;
// Text of an exchange still in flight.
constexpr QRgb kLiveColour = 0x606060;
// The Status Code shown for every in-flight row, a single ellipsis character.
const QString kLiveStatus = QStringLiteral("\u2026");

// A positive number as text, or empty.
QString PositiveText(const QVariant& AValue, const char* ASuffix) {
  bool ok = false;
  const qlonglong value = AValue.toLongLong(&ok);
  // A failed conversion, zero or a negative value gives empty text; 1234 gives "1234" followed by
  // the suffix.
  if (!ok || value <= 0) return QString();
  return QString::number(value) + QLatin1String(ASuffix);
}

}  // namespace

QString HTTPLogFieldText(const QVariant& AValue) {
  // Each byte becomes one character, so no byte sequence can fail to decode.
  if (AValue.typeId() == QMetaType::QByteArray) return QString::fromLatin1(AValue.toByteArray());
  return AValue.toString();
}

QString HTTPLogTableDateTimeGetText(const QVariant& AValue) {
  return DateTimeDisplayText(AValue);
}

QString HTTPLogTableElapsedGetText(const QVariant& AValue) {
  return ElapsedDisplayText(AValue);
}

QString HTTPLogTableContentLengthGetText(const QVariant& AValue) {
  return PositiveText(AValue, "");
}

QString HTTPLogTableStatusCodeGetText(const QVariant& AValue) {
  return PositiveText(AValue, "");
}

QString HTTPLogTableURLGetText(const QVariant& AValue) {
  // A URL is bytes as the browser sent them: UTF-8 when they are valid UTF-8, else Latin-1.
  if (AValue.typeId() == QMetaType::QByteArray) return DecodeFieldText(AValue.toByteArray());
  return AValue.toString();
}

bool StatusCodeHighlighted(const QVariant& AStatusCode) {
  bool ok = false;
  const int status = AStatusCode.toInt(&ok);
  // 404 or 302 are highlighted; 200, 0 and a value that is not a number are not.
  return ok && status > 0 && status != 200;
}

THTTPLogTableModel::THTTPLogTableModel(THTTPLogTable& ATable, QObject* AParent)
    : QAbstractTableModel(AParent), Table_(ATable) {
  connect(&Table_, &THTTPLogTable::AfterOpen, this, &THTTPLogTableModel::Reset);
  connect(&Table_, &THTTPLogTable::AfterClose, this, &THTTPLogTableModel::Reset);
  connect(&Table_, &THTTPLogTable::AfterRefresh, this, &THTTPLogTableModel::Reset);
  // The table's own row indexes are used as model rows, so new stored rows land after the stored
  // rows and ahead of any in-flight rows.
  connect(&Table_, &THTTPLogTable::BeforeAppend, this,
          [this](int AFirst, int ALast) { beginInsertRows(QModelIndex(), AFirst, ALast); });
  connect(&Table_, &THTTPLogTable::AfterAppend, this, [this] { endInsertRows(); });
}

int THTTPLogTableModel::AppendNewRows() {
  // A closed table appends nothing and is never read.
  if (!Table_.Active()) return 0;
  try {
    return Table_.AppendNewRows();
  } catch (const std::exception&) {
    // A read the store refused (say, another program holds the file): the next refresh tries
    // again; the rows shown stay.
    return 0;
  }
}

// Turns TLiveRows' indexes into model rows by adding the stored row count, and counts the removals
// so RefreshLive can tell how many earlier rows stayed.
class THTTPLogTableModel::TLiveListener : public TLiveRows::TListener {
 public:
  // The offset is taken once, so the stored row count must not change while one update runs.
  explicit TLiveListener(THTTPLogTableModel& AModel)
      : Model_(AModel), Offset_(AModel.StoredRowCount()) {}
  void BeforeRemove(int AIndex) override {
    Model_.beginRemoveRows(QModelIndex(), Offset_ + AIndex, Offset_ + AIndex);
  }
  void AfterRemove() override {
    Model_.endRemoveRows();
    ++Removed;
  }
  void BeforeAppend(int AFirst, int ALast) override {
    Model_.beginInsertRows(QModelIndex(), Offset_ + AFirst, Offset_ + ALast);
  }
  void AfterAppend() override { Model_.endInsertRows(); }

  int Removed = 0;

 private:
  THTTPLogTableModel& Model_;
  const int Offset_;
};

int THTTPLogTableModel::StoredRowCount() const {
  return Table_.Active() ? Table_.RecordCount() : 0;
}

// Worked case: 3 live rows, Update removes 1 and appends 2, so Removed is 1, kept is 2, the two
// rows after the stored ones get a dataChanged, and the result is 4 - 2 = 2 appended.
int THTTPLogTableModel::RefreshLive(bool AStoredArrived, bool ARunning) {
  TLiveListener listener(*this);
  if (!Table_.Active()) {
    // Nothing is shown without the table: the rows go without notice.
    Live_ = TLiveRows();
    return 0;
  }
  if (!ARunning || !LiveSource_) {
    // Without a running engine or a source, each live row is removed with its own notice.
    Live_.Clear(listener);
    return 0;
  }
  const int before = Live_.Count();
  Live_.Update(LiveSource_(), AStoredArrived, TLiveRows::TClock::now(), listener);
  const int kept = before - listener.Removed;
  // Time to Load and Size of the rows that stayed move on.
  if (kept > 0) {
    const int first = StoredRowCount();
    // Columns 1 and 2 are Time to Load and Size in kColumns; the kept rows are taken to sit first
    // among the live rows.
    emit dataChanged(index(first, 1), index(first + kept - 1, 2), {Qt::DisplayRole});
  }
  return Live_.Count() - kept;
}

void THTTPLogTableModel::Reset() {
  // An empty reset pair makes the view ask again for the row count and every cell.
  beginResetModel();
  endResetModel();
}

THTTPLogColumn THTTPLogTableModel::Field(int AColumn) {
  // No bounds check: AColumn must be 0 to 5.
  return kColumns[AColumn].Field;
}

int THTTPLogTableModel::DefaultWidth(int AColumn) {
  return kColumns[AColumn].Width;
}

int THTTPLogTableModel::rowCount(const QModelIndex& AParent) const {
  // While the table is closed the count is 0, even if Live_ still holds rows.
  return AParent.isValid() || !Table_.Active() ? 0 : Table_.RecordCount() + Live_.Count();
}

int THTTPLogTableModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : kColumnCount;
}

QVariant THTTPLogTableModel::data(const QModelIndex& AIndex, int ARole) const {
  try {
    return CellData(AIndex, ARole);
  } catch (const std::exception&) {
    // A row the store cannot read shows empty rather than ending the paint.
    return QVariant();
  }
}

bool THTTPLogTableModel::HasOutcome(int ARow) const {
  // Any non-empty Outcome bytes count as an outcome.
  return !Table_.FieldValue(ARow, THTTPLogColumn::Outcome).toByteArray().isEmpty();
}

QVariant THTTPLogTableModel::CellData(const QModelIndex& AIndex, int ARole) const {
  // Invalid indexes and rows at or past rowCount() get an empty value.
  if (!AIndex.isValid() || AIndex.row() >= rowCount()) return QVariant();
  const int stored = StoredRowCount();
  if (AIndex.row() >= stored)
    return LiveCellData(Live_.Row(AIndex.row() - stored), AIndex.column(), ARole);
  const TColumn& column = kColumns[AIndex.column()];
  switch (ARole) {
    case Qt::DisplayRole: {
      const QVariant value = Table_.FieldValue(AIndex.row(), column.Field);
      switch (column.Field) {
        case THTTPLogColumn::DateTime:
          return HTTPLogTableDateTimeGetText(value);
        case THTTPLogColumn::Elapsed:
          return HTTPLogTableElapsedGetText(value);
        case THTTPLogColumn::ContentLength: {
          // The size as the user sees the body: decoded, where the row knows it.
          const QVariant decoded = Table_.FieldValue(AIndex.row(), THTTPLogColumn::DecodedLength);
          // DecodedLength wins whenever it is not null; otherwise the stored ContentLength is
          // shown.
          return HTTPLogTableContentLengthGetText(decoded.isNull() ? value : decoded);
        }
        case THTTPLogColumn::StatusCode:
          return HTTPLogTableStatusCodeGetText(value);
        case THTTPLogColumn::URL:
          return HTTPLogTableURLGetText(value);
        default:
          return HTTPLogFieldText(value);
      }
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue((column.Numeric ? Qt::AlignRight : Qt::AlignLeft) |
                                 Qt::AlignVCenter);
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
      // Only the Status Code column of a highlighted row gets silver and black; that black also
      // overrides the outcome colour in that cell.
      if (AIndex.column() == kStatusCodeColumn &&
          StatusCodeHighlighted(Table_.FieldValue(AIndex.row(), THTTPLogColumn::StatusCode))) {
        return ARole == Qt::BackgroundRole ? QVariant(kSilver) : QVariant(QColor(Qt::black));
      }
      // An exchange that did not end complete is never shown as a plain success.
      if (ARole == Qt::ForegroundRole && HasOutcome(AIndex.row())) return QColor(kOutcomeColour);
      return QVariant();
    case Qt::ToolTipRole:
      if (HasOutcome(AIndex.row())) {
        // The tooltip is the outcome text itself, read as Latin-1.
        return QString::fromLatin1(
            Table_.FieldValue(AIndex.row(), THTTPLogColumn::Outcome).toByteArray());
      }
      return QVariant();
    default:
      return QVariant();
  }
}

QVariant THTTPLogTableModel::LiveCellData(const TLiveRow& ARow, int AColumn, int ARole) const {
  const TColumn& column = kColumns[AColumn];
  switch (ARole) {
    case Qt::DisplayRole:
      switch (column.Field) {
        case THTTPLogColumn::DateTime:
          return HTTPLogTableDateTimeGetText(ARow.Began);
        case THTTPLogColumn::Elapsed:
          // A negative elapsed time shows as "0ms"; stored rows format theirs through
          // ElapsedDisplayText instead.
          return QString::number(std::max<qint64>(ARow.ElapsedMs, 0)) + QLatin1String("ms");
        case THTTPLogColumn::ContentLength:
          // Zero bytes so far leaves the Size cell empty.
          return ARow.Bytes > 0 ? QString::number(ARow.Bytes) : QString();
        case THTTPLogColumn::HTTP:
          return ARow.Method;
        case THTTPLogColumn::StatusCode:
          return kLiveStatus;
        case THTTPLogColumn::URL:
          return HTTPLogTableURLGetText(ARow.URL);
        default:
          return QVariant();
      }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue((column.Numeric ? Qt::AlignRight : Qt::AlignLeft) |
                                 Qt::AlignVCenter);
    case Qt::ForegroundRole:
      return QColor(kLiveColour);
    case Qt::ToolTipRole:
      return QStringLiteral("In progress");
    default:
      return QVariant();
  }
}

QVariant THTTPLogTableModel::headerData(int ASection, Qt::Orientation AOrientation,
                                        int ARole) const {
  // Only horizontal sections 0 to 5 get a title or alignment.
  if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= kColumnCount) {
    return QVariant();
  }
  if (ARole == Qt::DisplayRole) return QString::fromLatin1(kColumns[ASection].Title);
  if (ARole == Qt::TextAlignmentRole) {
    // The URL title is left-aligned over its left-aligned text; every other title is centred.
    return QVariant::fromValue(
        (kColumns[ASection].Field == THTTPLogColumn::URL ? Qt::AlignLeft : Qt::AlignHCenter) |
        Qt::AlignVCenter);
  }
  return QVariant();
}

void TStatusCodeDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                const QModelIndex& AIndex) const {
  // Only highlighted Status Code cells return a background, so every other cell paints the normal
  // way.
  if (!AIndex.data(Qt::BackgroundRole).isValid()) {
    QStyledItemDelegate::paint(APainter, AOption, AIndex);
    return;
  }
  // The cell's own colours win over the selection's.
  QStyleOptionViewItem option(AOption);
  // Clearing the selected state lets the silver background and black text paint in a selected row
  // instead of the selection colours.
  option.state &= ~QStyle::State_Selected;
  QStyledItemDelegate::paint(APainter, option, AIndex);
}
