/*
 * Builds the five-page tab control that shows the current row of a THTTPLogTable and keeps it in
 * step with that table. The constructor lays out every page and connects the table's row, refresh,
 * open and close signals to RefreshBoundPages, which fills the Summary model and both header
 * memos, and to ClearPreview, which empties the POST Data and Content pages when no row remains.
 * HTTPLogTableCurrentRowChanged drives the heavier pages: it creates the content viewers on first
 * use, fills the POST data, writes the body to a scratch file and hands it to the text, hex,
 * picture or SVG preview. Each preview hides the viewers it does not use and sets the caption that
 * describes the row.
 */
#include "ui/detail/DetailPages.h"

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTableView>
#include <exception>
#include <stdexcept>

#include "log/HTTPLogTable.h"
#include "ui/detail/ContentCaption.h"
#include "ui/detail/ContentImage.h"
#include "ui/detail/ContentMemo.h"
#include "ui/detail/HexView.h"
#include "ui/detail/HighlightSchemes.h"
#include "ui/detail/JsonFormat.h"
#include "ui/detail/JsonPreview.h"
#include "ui/detail/MemoText.h"
#include "ui/detail/SummaryModel.h"
#include "ui/detail/SvgPicture.h"
#include "ui/detail/TextDecoding.h"
#include "ui/detail/WaterfallBar.h"

namespace {

// Fixed pixel width of the Summary grid's vertical header, which holds the bold captions.
constexpr int kCaptionColumnWidth = 122;
// Pixel height of the Content page's caption bar; TContentArea::Place reserves exactly this band
// at the top for its Caption.
constexpr int kCaptionBarHeight = 21;

// Read-only and unwrapped, so each header line stays on one line and a long one scrolls sideways;
// undo is off because only code ever replaces the text.
QPlainTextEdit* NewHeaderMemo(QWidget* AParent) {
  auto* memo = new QPlainTextEdit(AParent);
  memo->setReadOnly(true);
  memo->setUndoRedoEnabled(false);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setFrameShape(QFrame::NoFrame);
  return memo;
}

// A null value gives an empty string; a byte array is decoded by DecodeFieldText like the header
// pages, and any other type goes through QVariant::toString.
QString CurrentText(const THTTPLogTable& ATable, THTTPLogColumn AColumn) {
  const QVariant value = ATable.CurrentValue(AColumn);
  if (value.isNull()) return {};
  return value.typeId() == QMetaType::QByteArray ? DecodeFieldText(value.toByteArray())
                                                 : value.toString();
}

// A byte array is returned as stored; any other value goes through toString and toLatin1, so a
// null value yields an empty array.
QByteArray CurrentBytes(const THTTPLogTable& ATable, THTTPLogColumn AColumn) {
  const QVariant value = ATable.CurrentValue(AColumn);
  return value.typeId() == QMetaType::QByteArray ? value.toByteArray()
                                                 : value.toString().toLatin1();
}

// Summary values wrap anywhere (a URL has no blanks) and the row grows to the wrapped height.
class TWrapDelegate : public QStyledItemDelegate {
 public:
  explicit TWrapDelegate(QTableView* AView) : QStyledItemDelegate(AView), View_(AView) {}

  // The width is the column width less both margins, at least 20 px, measured against a 2^20 px
  // tall rectangle so the text is never cut short while measuring. Example: a 300 px column gives
  // 296 px; text wrapping to three 15 px lines on a row with phases gives 45 + 4 + 10 = 59 px.
  QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    const int width = std::max(20, View_->columnWidth(AIndex.column()) - 2 * kMargin);
    const QRect bounds = AOption.fontMetrics.boundingRect(QRect(0, 0, width, 1 << 20), Flags(),
                                                          AIndex.data().toString());
    return {width + 2 * kMargin, std::max(bounds.height(), AOption.fontMetrics.height()) +
                                     2 * kMargin + BarHeight(AIndex)};
  }

  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override {
    // save and restore keep the pen set below from leaking into the next cell the view paints.
    APainter->save();
    QRect area = AOption.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // A row with phases shows them as a waterfall bar above their numbers.
    const QVariantList phases = AIndex.data(TSummaryModel::kPhaseTimesRole).toList();
    // Only a list of exactly kTimingPhaseCount entries draws a bar; any other row uses the whole
    // area for text.
    if (phases.size() == kTimingPhaseCount) {
      TPhaseTimes times{};
      for (int phase = 0; phase < kTimingPhaseCount; ++phase)
        times[static_cast<std::size_t>(phase)] = phases[phase].toLongLong();
      PaintWaterfall(*APainter, QRect(area.left(), area.top(), area.width(), kBarHeight), times);
      // The text starts one margin below the bar, matching the kBarHeight + kMargin that BarHeight
      // adds in sizeHint.
      area.setTop(area.top() + kBarHeight + kMargin);
    }
    APainter->setPen(AOption.palette.color(QPalette::Text));
    APainter->drawText(area, Flags(), AIndex.data().toString());
    APainter->restore();
  }

 private:
  static constexpr int kMargin = 2;
  static constexpr int kBarHeight = 8;
  // The band is reserved whenever the row has any value in the phase role, whatever its length.
  static int BarHeight(const QModelIndex& AIndex) {
    return AIndex.data(TSummaryModel::kPhaseTimesRole).isValid() ? kBarHeight + kMargin : 0;
  }
  // The same flags serve measuring and painting, so the measured height matches the drawn text.
  static int Flags() { return Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere; }
  // Read in sizeHint for the current column width; the view is also the delegate's parent, so it
  // outlives it.
  QTableView* View_;
};

// A row counts only when the table is open and its row number is zero or more.
bool HasCurrentRow(const THTTPLogTable& ATable) {
  return ATable.Active() && ATable.RowNumber() >= 0;
}

// Places its children itself rather than through a layout: an optional caption bar on top and
// every other child over the rest. With layouts, each new caption text and each swap of the
// viewer travelled up to the tab control, which then repainted whole, twice, before the picture
// showed.
class TContentArea : public QWidget {
 public:
  explicit TContentArea(QWidget* AParent) : QWidget(AParent) {}

  // When set, Place gives it the top kCaptionBarHeight band; when null, the other children start
  // at the top.
  QLabel* Caption = nullptr;

  // Every widget child but the caption and top-level windows gets the same rectangle, so the
  // viewers overlap and only the shown one is seen. Example: a 400 x 300 area with a caption puts
  // the caption at 400 x 21 and the rest at y 21, 400 x 279; the height is clamped at 0 when the
  // area is shorter than the bar. It must run again after a child is added.
  void Place() {
    int top = 0;
    if (Caption) {
      Caption->setGeometry(0, 0, width(), kCaptionBarHeight);
      top = kCaptionBarHeight;
    }
    for (QObject* child : children()) {
      auto* widget = qobject_cast<QWidget*>(child);
      if (widget && widget != Caption && !widget->isWindow())
        widget->setGeometry(0, top, width(), std::max(0, height() - top));
    }
  }

 protected:
  // Re-places the children on every resize, since no layout does it.
  void resizeEvent(QResizeEvent*) override { Place(); }
};

}  // namespace

// The header is capped at 16 384 characters through MemoText. Example: operation "GET", URL "/a"
// and header "Host: x" give "GET /a\nHost: x"; a header starting "GET /a HTTP/1.1" is returned
// unchanged, and an empty header gives just "GET /a".
QString RequestHeaderPageText(const QByteArray& AOperation, const QByteArray& AURL,
                              const QByteArray& AHeader) {
  // Header lines are short by nature (the proxy bounds them); a long one stays whole up to 16 KB.
  QString text = MemoText(DecodeFieldText(AHeader), 16384).Text;
  // A header block that already starts with its request line is shown as it is.
  if ((AOperation.isEmpty() && AURL.isEmpty()) || AHeader.startsWith(AOperation + ' ')) return text;
  const QString line = DecodeFieldText(AOperation) + u' ' + DecodeFieldText(AURL);
  return text.isEmpty() ? line : line + u'\n' + text;
}

TDetailPages::TDetailPages(THTTPLogTable& ATable, QWidget* AParent)
    : QTabWidget(AParent), HTTPLogTable_(ATable) {
  // Summary: the current row on its side, captions in a fixed bold column.
  SummaryModel_ = new TSummaryModel(ATable, this);
  // Rows are the model's fields; the vertical header holds their captions and the single stretched
  // column their values.
  SummaryDBVerticalGrid_ = new QTableView(this);
  SummaryDBVerticalGrid_->setObjectName(QStringLiteral("SummaryDBVerticalGrid"));
  SummaryDBVerticalGrid_->setModel(SummaryModel_);
  SummaryDBVerticalGrid_->setFrameShape(QFrame::NoFrame);
  SummaryDBVerticalGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SummaryDBVerticalGrid_->setSelectionMode(QAbstractItemView::NoSelection);
  SummaryDBVerticalGrid_->setWordWrap(true);
  SummaryDBVerticalGrid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  SummaryDBVerticalGrid_->horizontalHeader()->hide();
  SummaryDBVerticalGrid_->horizontalHeader()->setStretchLastSection(true);
  QHeaderView* captions = SummaryDBVerticalGrid_->verticalHeader();
  captions->setFixedWidth(kCaptionColumnWidth);
  // Each row takes the height the wrap delegate asks for, so a long URL shows whole.
  captions->setSectionResizeMode(QHeaderView::ResizeToContents);
  captions->setSectionsMovable(false);
  captions->setSectionsClickable(false);
  captions->setDefaultAlignment(Qt::AlignLeft | Qt::AlignTop);
  SummaryDBVerticalGrid_->setItemDelegate(new TWrapDelegate(SummaryDBVerticalGrid_));
  // The wrapped height depends on the column width, so every width change recomputes all row
  // heights.
  connect(SummaryDBVerticalGrid_->horizontalHeader(), &QHeaderView::sectionResized,
          SummaryDBVerticalGrid_, &QTableView::resizeRowsToContents);
  // The delegate is parented to the grid, which owns and deletes it.
  addTab(SummaryDBVerticalGrid_, QStringLiteral("Summary"));

  RequestHeaderDBMemo_ = NewHeaderMemo(this);
  RequestHeaderDBMemo_->setObjectName(QStringLiteral("RequestHeaderDBMemo"));
  addTab(RequestHeaderDBMemo_, QStringLiteral("Request Header"));
  ResponseHeaderDBMemo_ = NewHeaderMemo(this);
  ResponseHeaderDBMemo_->setObjectName(QStringLiteral("ResponseHeaderDBMemo"));
  addTab(ResponseHeaderDBMemo_, QStringLiteral("Response Header"));

  // The memo and the hex view share the page; the hex view stays hidden until a binary body
  // arrives.
  auto* postPage = new TContentArea(this);
  postPage->setObjectName(QStringLiteral("POSTDataSheet"));
  ParametersMemo_ = new TContentMemo(false, postPage);
  ParametersMemo_->setObjectName(QStringLiteral("ParametersMemo"));
  ParametersMemo_->setFrameShape(QFrame::NoFrame);
  // Coloured lazily like the content viewer: an uploaded file can make a POST body large.
  ParametersMemo_->SetScheme(&ParametersXMLMemoStyler());
  ParametersHex_ = new THexView(postPage);
  ParametersHex_->setObjectName(QStringLiteral("ParametersHex"));
  ParametersHex_->setFrameShape(QFrame::NoFrame);
  ParametersHex_->hide();
  // Placed once both children exist; without it they would keep their default geometry until the
  // first resize.
  postPage->Place();
  addTab(postPage, QStringLiteral("POST Data"));

  // The Content page nests a second TContentArea, ContentBody_, below the caption; the viewers
  // created by CreateContentViewers go into it.
  auto* panel = new TContentArea(this);
  ContentPanel_ = panel;
  ContentPanel_->setObjectName(QStringLiteral("ContentPanel"));
  ContentCaption_ = new QLabel(ContentPanel_);
  ContentCaption_->setObjectName(QStringLiteral("PanelCaption"));
  ContentCaption_->setFixedHeight(kCaptionBarHeight);
  panel->Caption = ContentCaption_;
  ContentBody_ = new TContentArea(ContentPanel_);
  panel->Place();
  addTab(ContentPanel_, QStringLiteral("Content"));
  setCurrentIndex(0);

  // Each of these signals refreshes Summary and both headers, so those pages always mirror the
  // table's state.
  connect(&ATable, &THTTPLogTable::CurrentRowChanged, this, &TDetailPages::RefreshBoundPages);
  connect(&ATable, &THTTPLogTable::AfterRefresh, this, &TDetailPages::RefreshBoundPages);
  connect(&ATable, &THTTPLogTable::AfterOpen, this, &TDetailPages::RefreshBoundPages);
  connect(&ATable, &THTTPLogTable::AfterClose, this, &TDetailPages::RefreshBoundPages);
  // No page keeps showing a row that is gone (a reset empties the table and reopens it).
  connect(&ATable, &THTTPLogTable::AfterClose, this, &TDetailPages::ClearPreview);
  // After open or refresh a current row is left to the row-change handler; only an empty table
  // clears the previews.
  const auto clearWithoutRow = [this] {
    if (!HasCurrentRow(HTTPLogTable_)) ClearPreview();
  };
  connect(&ATable, &THTTPLogTable::AfterOpen, this, clearWithoutRow);
  connect(&ATable, &THTTPLogTable::AfterRefresh, this, clearWithoutRow);
}

TDetailPages::~TDetailPages() = default;

// Each viewer is created once, guarded by its null pointer, so the call on every row change costs
// nothing after the first. JsonPreview_ is built with ContentMemo_ because it drives that memo and
// the caption. Place runs last to give the new viewers their geometry.
bool TDetailPages::CreateContentViewers() {
  if (!ContentMemo_) {
    ContentMemo_ = new TContentMemo(true, ContentBody_);
    ContentMemo_->setObjectName(QStringLiteral("ContentMemo"));
    ContentMemo_->setFrameShape(QFrame::Box);
    ContentMemo_->setFrameShadow(QFrame::Plain);
    ContentMemo_->setLineWidth(1);
    ContentMemo_->hide();
    JsonPreview_ = new TJsonPreview(*ContentMemo_, *ContentCaption_);
  }
  if (!ContentImage_) {
    ContentImage_ = new TContentImage(ContentBody_);
    ContentImage_->setObjectName(QStringLiteral("ContentImage"));
    ContentImage_->hide();
    // A click on a picture larger than the page toggles actual size and fitted; the caption
    // shows which.
    connect(ContentImage_, &TContentImage::ModeChanged, this, [this] {
      // Rewrites the caption only while the picture is shown and a caption is set, so a mode
      // change never overwrites another viewer's caption or a cleared page.
      if (!ContentImage_->isHidden() && !ContentCaption_->text().isEmpty())
        ContentCaption_->setText(PictureCaption_ + ContentImage_->SizeText());
    });
  }
  if (!ContentHex_) {
    ContentHex_ = new THexView(ContentBody_);
    ContentHex_->setObjectName(QStringLiteral("ContentHex"));
    ContentHex_->hide();
  }
  static_cast<TContentArea*>(ContentBody_)->Place();
  // No Flash control exists on this platform.
  return false;
}

void TDetailPages::SetAppDir(const QString& AAppDir) {
  AppDir_ = AAppDir;
}

QString TDetailPages::ContentCaption() const {
  return ContentCaption_->text();
}

// Plain concatenation, so AppDir_ must end in a separator; "/opt/app/" and ".png" give
// "/opt/app/Temp/Temp.png". Each extension has one file, reused by every row.
QString TDetailPages::ScratchFileName(const QString& AExtension) const {
  return AppDir_ + QStringLiteral("Temp/Temp") + AExtension;
}

// JSON is tested first, then exact case-insensitive matches for HTML, XML and CSS, then any type
// containing "javascript"; every other type, "text/plain" included, gets the HTML scheme.
const THighlightScheme& TDetailPages::SchemeForContentType(const QString& AContentType) {
  if (IsJsonContentType(AContentType.toLatin1())) return ContentJSONMemoStyler();
  if (AContentType.compare(QLatin1String("text/html"), Qt::CaseInsensitive) == 0)
    return ContentHTMLMemoStyler();
  if (AContentType.compare(QLatin1String("text/xml"), Qt::CaseInsensitive) == 0)
    return ContentXMLMemoStyler();
  if (AContentType.compare(QLatin1String("text/css"), Qt::CaseInsensitive) == 0)
    return ContentCSSMemoStyler();
  if (AContentType.contains(QLatin1String("javascript"), Qt::CaseInsensitive))
    return ContentJSMemoStyler();
  return ContentHTMLMemoStyler();
}

// Summary always refreshes; without a current row both header memos end up empty.
void TDetailPages::RefreshBoundPages() {
  SummaryModel_->Refresh();
  const bool row = HasCurrentRow(HTTPLogTable_);
  QString request;
  QString response;
  if (row) {
    // The HTTP column supplies the operation for the request line.
    request = RequestHeaderPageText(CurrentBytes(HTTPLogTable_, THTTPLogColumn::HTTP),
                                    CurrentBytes(HTTPLogTable_, THTTPLogColumn::URL),
                                    CurrentBytes(HTTPLogTable_, THTTPLogColumn::RequestHeader));
    // The response header is capped at 16 384 characters like the request header.
    response =
        MemoText(DecodeFieldText(CurrentBytes(HTTPLogTable_, THTTPLogColumn::ResponseHeader)),
                 16384)
            .Text;
  }
  // Setting an equal text would reset the scroll position for nothing.
  if (RequestHeaderDBMemo_->toPlainText() != request) RequestHeaderDBMemo_->setPlainText(request);
  if (ResponseHeaderDBMemo_->toPlainText() != response)
    ResponseHeaderDBMemo_->setPlainText(response);
}

// With no current row the body is empty and the page shows an empty memo.
void TDetailPages::FillPOSTData() {
  const QByteArray body = HasCurrentRow(HTTPLogTable_)
                              ? CurrentBytes(HTTPLogTable_, THTTPLogColumn::PostParameters)
                              : QByteArray();
  // Stripping only decides emptiness; a body with content is shown whole.
  bool blank = true;
  // Blank means every byte is 32 or less (the blank and control bytes); "\r\n  " is blank and
  // loads an empty memo.
  for (char c : body)
    if (static_cast<unsigned char>(c) > 32) {
      blank = false;
      break;
    }
  // The Content-Type header is read only for a body that will be shown.
  const QByteArray type =
      blank ? QByteArray()
            : HeaderFieldValue(CurrentBytes(HTTPLogTable_, THTTPLogColumn::RequestHeader),
                               "Content-Type");
  // The memo is emptied before hiding so it does not keep the last text body behind the hex view.
  if (!blank && IsBinaryBody(type, body)) {
    ParametersMemo_->LoadDecoded(QString());
    ParametersMemo_->hide();
    ParametersHex_->SetBytes(body);
    ParametersHex_->show();
    return;
  }
  // The hex view is emptied so it drops its shared copy of an earlier binary body.
  ParametersHex_->hide();
  ParametersHex_->SetBytes(QByteArray());
  ParametersMemo_->LoadField(blank ? QByteArray() : body);
  ParametersMemo_->show();
}

// Returns the POST page to a visible empty memo. The content viewers are null before
// CreateContentViewers, hence the checks.
void TDetailPages::ClearPreview() {
  ParametersHex_->hide();
  ParametersHex_->SetBytes(QByteArray());
  ParametersMemo_->LoadDecoded(QString());
  ParametersMemo_->show();
  HideViewers();
  if (ContentMemo_) ContentMemo_->LoadDecoded(QString());
  if (ContentHex_) ContentHex_->SetBytes(QByteArray());
  if (ContentImage_) ContentImage_->Clear();
  ContentCaption_->clear();
}

// ReadWrite creates a missing file and keeps an existing one without truncating it. Permissions
// are set before any body byte is written.
void TDetailPages::WriteScratchFile(const QString& AFileName, const QByteArray& AContent) const {
  QFile file(AFileName);
  // Overwritten in place and then cut to size: the scratch file usually keeps its size from one
  // selection of a row to the next, and rewriting its pages is cheaper than freeing them.
  if (!file.open(QIODevice::ReadWrite))
    throw std::runtime_error(QStringLiteral("Cannot create file \"%1\". %2")
                                 .arg(AFileName, file.errorString())
                                 .toStdString());
  // The body may hold anything the user received: readable by the user alone.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    throw std::runtime_error(QStringLiteral("Cannot make file \"%1\" private. %2")
                                 .arg(AFileName, file.errorString())
                                 .toStdString());
  // The write overwrites from the start and resize cuts off the tail: a 10 000 byte file given 4
  // 000 bytes ends at 4 000. Any failed step throws with the file name and Qt's error text.
  if (file.write(AContent) != AContent.size() || !file.resize(AContent.size()) || !file.flush())
    throw std::runtime_error(QStringLiteral("Cannot write file \"%1\". %2")
                                 .arg(AFileName, file.errorString())
                                 .toStdString());
}

// Any viewer may still be null here, because ClearPreview can run before CreateContentViewers; the
// JSON preview is stopped before its memo is hidden.
void TDetailPages::HideViewers() {
  if (JsonPreview_) JsonPreview_->Stop();
  if (ContentImage_) ContentImage_->hide();
  if (ContentMemo_) ContentMemo_->hide();
  if (ContentHex_) ContentHex_->hide();
}

// Dereferences the viewers unchecked, so CreateContentViewers must have run. An SVG body that
// renders is shown as a picture; one that does not falls through to text or hex.
void TDetailPages::TextPreview(const QByteArray& AContent, const QByteArray& AContentType,
                               const QString& ACaption) {
  if (IsSvgContentType(AContentType) && SvgPreview(AContent, ACaption)) return;
  JsonPreview_->Stop();
  ContentImage_->hide();
  // A body judged binary for its Content-Type goes to the hex view instead of the memo.
  if (IsBinaryBody(AContentType, AContent)) {
    HexPreview(AContent, ACaption);
    return;
  }
  ContentHex_->hide();
  ContentHex_->SetBytes(QByteArray());
  // The scheme is set before the text loads, so the new text is coloured with it.
  ContentMemo_->SetScheme(&SchemeForContentType(QString::fromLatin1(AContentType)));
  // The bytes just written to the scratch file, decoded in their character set.
  if (IsJsonContentType(AContentType))
    JsonPreview_->Show(AContent, AContentType);
  else
    ContentMemo_->LoadText(AContent, AContentType);
  ContentMemo_->show();
  ContentCaption_->setText(ACaption);
}

// Leaves the memo's text in place and only hides it.
void TDetailPages::HexPreview(const QByteArray& AContent, const QString& ACaption) {
  JsonPreview_->Stop();
  ContentImage_->hide();
  ContentMemo_->hide();
  ContentHex_->SetBytes(AContent);
  ContentHex_->show();
  ContentCaption_->setText(ACaption);
}

// The viewers are switched only after LoadFromFile succeeds; PictureCaption_ keeps the caption
// without the size so the ModeChanged handler can rebuild it.
void TDetailPages::PicturePreview(const QString& APath, const QByteArray& AContent,
                                  const QString& ACaption) {
  try {
    ContentImage_->LoadFromFile(APath);
    JsonPreview_->Stop();
    ContentMemo_->hide();
    ContentHex_->hide();
    ContentImage_->show();
    PictureCaption_ = ACaption;
    ContentCaption_->setText(ACaption + ContentImage_->SizeText());
  } catch (const std::exception&) {
    // Never the previous row's picture under this row's caption: the bytes themselves.
    HexPreview(AContent, ACaption + QStringLiteral(", not a readable picture"));
  }
}

// A null rendered image means the bytes are not valid SVG: it returns false with every viewer left
// untouched.
bool TDetailPages::SvgPreview(const QByteArray& AContent, const QString& ACaption) {
  QImage picture = RenderSvg(AContent);
  if (picture.isNull()) return false;
  JsonPreview_->Stop();
  ContentMemo_->hide();
  ContentHex_->hide();
  ContentImage_->ShowPicture(std::move(picture));
  ContentImage_->show();
  PictureCaption_ = ACaption;
  ContentCaption_->setText(ACaption + ContentImage_->SizeText());
  return true;
}

// The viewers are created first because every preview dereferences them; POST data is filled even
// without a row, which leaves it empty.
void TDetailPages::HTTPLogTableCurrentRowChanged() {
  CreateContentViewers();
  FillPOSTData();
  if (!HasCurrentRow(HTTPLogTable_)) {
    HideViewers();
    ContentCaption_->clear();
    return;
  }
  // Every status shows its body: a 404 page, a 500 trace and the proxy's own 502 text are
  // often what the user came for.
  const QByteArray content = HTTPLogTable_.CurrentContent();
  // An empty body hides every viewer; the caption is built from the response header and status
  // code instead.
  if (content.isEmpty()) {
    HideViewers();
    ContentCaption_->setText(
        NoBodyCaption(CurrentBytes(HTTPLogTable_, THTTPLogColumn::ResponseHeader),
                      HTTPLogTable_.CurrentValue(THTTPLogColumn::StatusCode).toInt()));
    return;
  }
  // The stored extension picks both the scratch file and the viewer.
  const QString ext = CurrentText(HTTPLogTable_, THTTPLogColumn::ContentFileExtension);
  const QString path = ScratchFileName(ext);
  // Written before any preview because PicturePreview reads the picture from this path; a write
  // failure throws before any viewer changes.
  WriteScratchFile(path, content);

  const QByteArray contentType = CurrentBytes(HTTPLogTable_, THTTPLogColumn::ContentType);
  const QVariant length = HTTPLogTable_.CurrentValue(THTTPLogColumn::ContentLength);
  // A null Content-Length column is passed as 0.
  const QString caption =
      BodyCaption(contentType, content.size(), length.isNull() ? 0 : length.toLongLong(),
                  CurrentBytes(HTTPLogTable_, THTTPLogColumn::ContentEncoding));
  // Exact lowercase matches only; ".JPG" or ".jpeg" go to TextPreview.
  if (ext == QLatin1String(".gif") || ext == QLatin1String(".jpg") ||
      ext == QLatin1String(".png") || ext == QLatin1String(".ico")) {
    PicturePreview(path, content, caption);
  } else if (ext == QLatin1String(".swf")) {
    // No Flash player exists on this platform: the movie's bytes are shown instead.
    HexPreview(content, caption);
  } else {
    // ".htm", ".xml", ".css", ".js", and whatever another program stored: text, or hex when
    // the bytes are not text.
    TextPreview(content, contentType, caption);
  }
}
