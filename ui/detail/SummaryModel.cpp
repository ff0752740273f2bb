/*
 * Fills a fixed array of display texts from the current row of the log table and serves it as one
 * column, with the captions in the vertical header. Refresh is the only writer: it clears every
 * text and phase time, reads each column through Table_.CurrentValue when the table is active and
 * on a row, and formats it with the free display functions. data and headerData only read Texts_,
 * Phases_ and kCaptions, so they show stale values until Refresh runs again. The query and cookie
 * rows are built from the raw bytes of the URL and the request header, so their escapes are
 * decoded from bytes.
 */
#include "ui/detail/SummaryModel.h"

#include <QDateTime>
#include <QFont>
#include <QLocale>

#include "log/HTTPLogColumns.h"
#include "log/HTTPLogTable.h"
#include "ui/detail/RequestDecoding.h"

namespace {

// Indexed by TRow, so the order must follow the enum.
const char* const kCaptions[TSummaryModel::RowCount] = {
    "Vantrel IP",   "Client IP",    "Request Time",   "Time to Load",
    "Timings",      "Content-Type", "Size",           "Decoded Size",
    "Wire Size",    "Operation",    "Status Code",    "URL",
    "Query String", "Cookies",      "Request Header", "Response Header"};

// Indexed by phase number; Refresh fills Phases_ in this order.
constexpr THTTPLogColumn kPhaseColumns[kTimingPhaseCount] = {
    THTTPLogColumn::TimeBlocked, THTTPLogColumn::TimeDNS,  THTTPLogColumn::TimeConnect,
    THTTPLogColumn::TimeTLS,     THTTPLogColumn::TimeSend, THTTPLogColumn::TimeWait,
    THTTPLogColumn::TimeReceive};

// Stored text is single-byte; line breaks become plain new lines for display.
QString FieldText(const QVariant& AValue) {
  if (AValue.isNull()) return {};
  // A byte array is read as Latin-1, one character per byte.
  QString text = AValue.typeId() == QMetaType::QByteArray
                     ? QString::fromLatin1(AValue.toByteArray())
                     : AValue.toString();
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // CR LF must be replaced before lone CR; the other order would turn each CR LF into two line
  // breaks.
  text.replace(u'\r', u'\n');
  // The line break that ends the last header line would show as an empty line.
  while (text.endsWith(u'\n')) text.chop(1);
  return text;
}

// The bytes of a stored text (each character one byte).
QByteArray FieldBytes(const QVariant& AValue) {
  // The query and cookie decoders need the stored bytes, because they do percent and UTF-8
  // decoding themselves.
  return AValue.typeId() == QMetaType::QByteArray ? AValue.toByteArray()
                                                  : AValue.toString().toLatin1();
}

}  // namespace

QString ElapsedDisplayText(const QVariant& AElapsed) {
  if (AElapsed.isNull()) return {};
  const qlonglong elapsed = AElapsed.toLongLong();
  // Zero and negative times show nothing; 250 shows as "250ms".
  return elapsed > 0 ? QString::number(elapsed) + QLatin1String("ms") : QString();
}

QString ContentLengthDisplayText(const QVariant& AContentLength) {
  return AContentLength.isNull() ? QString() : QString::number(AContentLength.toLongLong());
}

QString StatusCodeDisplayText(const QVariant& AStatusCode) {
  return AStatusCode.isNull() ? QString() : QString::number(AStatusCode.toLongLong());
}

QString DateTimeDisplayText(const QVariant& ADateTime) {
  if (ADateTime.isNull()) return {};
  QDateTime when = ADateTime.toDateTime();
  // A value that is not a date-time is read as text in the stored format, then as ISO 8601 with
  // milliseconds; text neither can parse is shown as it is.
  if (!when.isValid()) {
    QString text = FieldText(ADateTime);
    when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!when.isValid()) when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid()) return text;
  }
  // Short date, then the long time format without its time zone and with milliseconds, so the
  // requests of one page do not all share a second.
  const QLocale locale = QLocale::system();
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  // Removing 't' drops the time-zone part of the locale's time format.
  timeFormat.remove(u't');
  timeFormat = timeFormat.trimmed();
  if (!timeFormat.contains(QLatin1String("zzz"))) {
    // "h:mm:ss AP" becomes "h:mm:ss.zzz AP"; a format without seconds gets ".zzz" at its end.
    const qsizetype seconds = timeFormat.lastIndexOf(QLatin1String("ss"));
    if (seconds >= 0)
      timeFormat.insert(seconds + 2, QLatin1String(".zzz"));
    else
      timeFormat += QLatin1String(".zzz");
  }
  return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
         locale.toString(when.time(), timeFormat);
}

TSummaryModel::TSummaryModel(THTTPLogTable& ATable, QObject* AParent)
    : QAbstractTableModel(AParent), Table_(ATable) {}

int TSummaryModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : RowCount;
}

int TSummaryModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : 1;
}

QVariant TSummaryModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.row() >= RowCount) return {};
  // The tooltip shows the same text, so long header values can be read in full.
  if (ARole == Qt::DisplayRole || ARole == Qt::ToolTipRole) return Texts_[AIndex.row()];
  if (ARole == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignTop);
  // The phase list is offered only when the Timings text is non-empty, so a row without timings
  // draws no waterfall.
  if (ARole == kPhaseTimesRole && AIndex.row() == TimingsRow && !Texts_[TimingsRow].isEmpty()) {
    QVariantList times;
    for (qint64 ms : Phases_) times << QVariant(static_cast<qlonglong>(ms));
    return times;
  }
  return {};
}

QVariant TSummaryModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  // Only the vertical header has captions; horizontal sections show nothing.
  if (AOrientation != Qt::Vertical || ASection < 0 || ASection >= RowCount) return {};
  if (ARole == Qt::DisplayRole) return QString::fromLatin1(kCaptions[ASection]);
  if (ARole == Qt::FontRole) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    font.setBold(true);
    return font;
  }
  if (ARole == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignTop);
  return {};
}

Qt::ItemFlags TSummaryModel::flags(const QModelIndex& AIndex) const {
  // Cells can be selected, but not edited.
  return AIndex.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TSummaryModel::Refresh() {
  // Resetting the model around all changes makes views read every row again, including rows that
  // became empty.
  beginResetModel();
  // Everything is cleared first, so a closed table or a table with no current row shows empty
  // values.
  for (QString& text : Texts_) text.clear();
  Phases_.fill(-1);
  if (Table_.Active() && Table_.RowNumber() >= 0) {
    auto value = [this](THTTPLogColumn AColumn) { return Table_.CurrentValue(AColumn); };
    Texts_[VantrelIPRow] = FieldText(value(THTTPLogColumn::VantrelIP));
    Texts_[ClientIPRow] = FieldText(value(THTTPLogColumn::ClientIP));
    Texts_[DateTimeRow] = DateTimeDisplayText(value(THTTPLogColumn::DateTime));
    Texts_[ElapsedRow] = ElapsedDisplayText(value(THTTPLogColumn::Elapsed));
    Texts_[ContentTypeRow] = FieldText(value(THTTPLogColumn::ContentType));
    for (int phase = 0; phase < kTimingPhaseCount; ++phase) {
      const QVariant ms = value(kPhaseColumns[phase]);
      // A null column means the phase did not happen and is stored as -1.
      Phases_[static_cast<std::size_t>(phase)] = ms.isNull() ? -1 : ms.toLongLong();
    }
    // Built after the loop because the text is derived from the phase times just read.
    Texts_[TimingsRow] = PhaseTimesText(Phases_);
    Texts_[ContentLengthRow] = ContentLengthDisplayText(value(THTTPLogColumn::ContentLength));
    Texts_[DecodedLengthRow] = ContentLengthDisplayText(value(THTTPLogColumn::DecodedLength));
    Texts_[WireLengthRow] = ContentLengthDisplayText(value(THTTPLogColumn::WireLength));
    Texts_[HTTPRow] = FieldText(value(THTTPLogColumn::HTTP));
    Texts_[StatusCodeRow] = StatusCodeDisplayText(value(THTTPLogColumn::StatusCode));
    Texts_[URLRow] = FieldText(value(THTTPLogColumn::URL));
    // The query text is rebuilt from the URL's bytes, not from the Latin-1 text shown in the URL
    // row.
    Texts_[QueryRow] = QueryParameterLines(FieldBytes(value(THTTPLogColumn::URL))).join(u'\n');
    Texts_[CookiesRow] =
        RequestCookieLines(FieldBytes(value(THTTPLogColumn::RequestHeader))).join(u'\n');
    Texts_[RequestHeaderRow] = FieldText(value(THTTPLogColumn::RequestHeader));
    Texts_[ResponseHeaderRow] = FieldText(value(THTTPLogColumn::ResponseHeader));
  }
  endResetModel();
}
