#include "ui/MainUnit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>
#include <stdexcept>

#include "ui/Commands.h"
#include "ui/FilterMenus.h"
#include "ui/NotifyApplication.h"
#include "ui/StoreControl.h"
#include "ui/TrafficListModel.h"
#include "ui/WindowPlacement.h"
#include "ui/detail/DetailPages.h"
#include "ui/skin/SkinButton.h"
#include "ui/skin/SkinMessage.h"
#include "ui/skin/SkinPanel.h"

namespace {

constexpr int kMenuBarHeight = 22;
constexpr int kToolBarHeight = 25;
constexpr int kStatusBarHeight = 21;
constexpr int kSplitterHeight = 10;
constexpr int kSplitterMinimum = 10;

QFont WindowFont() {
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  return font;
}

QWidget* Divider(QWidget* AParent) {
  auto* divider = new QWidget(AParent);
  divider->setFixedWidth(10);
  return divider;
}

QAction* FindItem(QMenu* AMenu, const QString& ACaption) {
  for (QAction* item : AMenu->actions()) {
    if (item->text() == ACaption) return item;
  }
  return nullptr;
}

}  // namespace

TMainForm::TMainForm(const QString& AAppDir, QWidget* AParent)
    : TSkinForm(AParent), AppDir_(AAppDir) {
  setWindowTitle(QStringLiteral("Vantrel"));
  setFont(WindowFont());
  SaveContentDialog = [this](const QStringList& AFileTypes) {
    QFileDialog dialog(this, QStringLiteral("Save file"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(AFileTypes);
    dialog.selectNameFilter(AFileTypes.front());
    dialog.selectFile(QString());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().front();
  };
  ShellOpen = [](const QUrl& AUrl) { QDesktopServices::openUrl(AUrl); };

  auto* layout = new QVBoxLayout(Client());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildMenus();
  BuildToolBar();
  layout->addWidget(MainMenu);
  layout->addWidget(ToolBar);

  BuildTrafficList();
  PageControl = new TDetailPages(HTTPLogTable);
  // Every move of the current row rebuilds the POST Data page and the content preview; a failure
  // there (say, the scratch file cannot be written) is shown and work goes on.
  connect(&HTTPLogTable, &THTTPLogTable::AfterScroll, this, [this] {
    TNotifyApplication::RunGuarded([this] { PageControl->HTTPLogTableAfterScroll(); });
  });
  TrafficSplitter = new QSplitter(Qt::Vertical, Client());
  TrafficSplitter->setObjectName(QStringLiteral("TrafficSplitter"));
  TrafficSplitter->setHandleWidth(kSplitterHeight);
  TrafficSplitter->setChildrenCollapsible(false);
  TrafficSplitter->addWidget(TrafficPanel);
  TrafficSplitter->addWidget(PageControl);
  TrafficPanel->setMinimumHeight(kSplitterMinimum);
  TrafficSplitter->installEventFilter(this);
  layout->addWidget(TrafficSplitter, 1);

  SkinStatusBar = new QStatusBar(Client());
  SkinStatusBar->setFixedHeight(kStatusBarHeight);
  SkinStatusBar->setSizeGripEnabled(false);
  layout->addWidget(SkinStatusBar);

  ProxyServer.OnHTTPDocument =
      [this](THTTPProxyServer& ASender, const std::string& AVantrelIP, const std::string& AClientIP,
             const std::string& ADocument, std::unique_ptr<TMemoryStream>& VStream,
             const THeaderList& ALocalHeaders, const THeaderList& ARemoteHeaders,
             std::chrono::system_clock::time_point ATimeStamp, int64_t AElapsed,
             const std::string& AHTTPOperation, const std::string& APostParameters) {
        HTTPProxyServerHTTPDocument(ASender, AVantrelIP, AClientIP, ADocument, VStream,
                                    ALocalHeaders, ARemoteHeaders, ATimeStamp, AElapsed,
                                    AHTTPOperation, APostParameters);
      };

  StoreControl = new TStoreControl(Database, HTTPLogTable, LogWriter, this);

  TNotifyApplication::RunGuarded([this] { FormCreate(); });
}

TMainForm::~TMainForm() {
  // The list and the pages refer to the browse handle: take them down before the handles go.
  HTTPLogTable.disconnect();
  delete PageControl;
  delete HTTPTrafficDocumentDBGrid;
  ProxyServer.SetActive(false);
  LogWriter.Stop();
  Database.Disconnect();
}

void TMainForm::BuildMenus() {
  MainMenu = new QMenuBar(Client());
  MainMenu->setFixedHeight(kMenuBarHeight);
  MainMenu->setNativeMenuBar(false);
  FileMenu = MainMenu->addMenu(QStringLiteral("&File"));
  EditMenu = MainMenu->addMenu(QStringLiteral("&Edit"));
  ViewMenu = MainMenu->addMenu(QStringLiteral("&View"));
  HelpMenu = MainMenu->addMenu(QStringLiteral("&Help"));

  const auto add = [this](QMenu* AMenu, const QString& ACaption, void (TMainForm::*AHandler)()) {
    QAction* item = AMenu->addAction(ACaption);
    connect(item, &QAction::triggered, this,
            [this, AHandler] { TNotifyApplication::RunGuarded([&] { (this->*AHandler)(); }); });
    return item;
  };
  ServerMenu = add(FileMenu, QStringLiteral("&Start Server"), &TMainForm::ServerButtonClick);
  SaveMenu = add(FileMenu, QStringLiteral("Save &Content"), &TMainForm::SaveMenuClick);
  VerifyDatabaseMenu =
      add(FileMenu, QStringLiteral("&Verify Database"), &TMainForm::VerifyDatabaseMenuClick);
  FileMenu->addSeparator();
  ExitMenu = add(FileMenu, QStringLiteral("&Exit"), &TMainForm::ExitMenuClick);
  URLToClipboardMenu =
      add(EditMenu, QStringLiteral("Copy &URL to Clipboard"), &TMainForm::URLToClipboardMenuClick);
  RequestHeaderToClipboardMenu = add(EditMenu, QStringLiteral("Copy Re&quest Header to Clipboard"),
                                     &TMainForm::RequestHeaderToClipboardMenuClick);
  ResponseHeadertoClipboardMenu =
      add(EditMenu, QStringLiteral("Copy Re&sponse Header to Clipboard"),
          &TMainForm::ResponseHeadertoClipboardMenuClick);
  HelpIndexMenu = add(HelpMenu, QStringLiteral("&Index"), &TMainForm::HelpIndexMenuClick);
  MorrowgateHomeMenu =
      add(HelpMenu, QStringLiteral("&Morrowgate Home"), &TMainForm::MorrowgateHomeMenuClick);

  ShowMeMenu = new QMenu(QStringLiteral("Show Me"), this);
  for (const TFilterItem& entry : ShowMeItems()) {
    if (entry.Caption == nullptr) {
      ShowMeMenu->addSeparator();
      continue;
    }
    QAction* item = ShowMeMenu->addAction(QString::fromLatin1(entry.Caption));
    item->setCheckable(true);
    item->setData(QString::fromLatin1(entry.Expression));
    OnTriggered(item, ItemHandler(item->text()));
  }
  ShowMeMenu->actions().front()->setChecked(true);

  OrderByMenu = new QMenu(QStringLiteral("Order By"), this);
  for (const TOrderItem& entry : OrderByItems()) {
    QAction* item = OrderByMenu->addAction(QString::fromLatin1(entry.Caption));
    item->setCheckable(true);
    item->setData(QString::fromLatin1(entry.IndexName));
    OnTriggered(item, ItemHandler(item->text()));
  }
  OrderByMenu->actions().front()->setChecked(true);
}

void TMainForm::OnTriggered(QAction* AItem, void (TMainForm::*AHandler)(QAction*)) {
  connect(AItem, &QAction::triggered, this, [this, AItem, AHandler] {
    TNotifyApplication::RunGuarded([&] { (this->*AHandler)(AItem); });
  });
}

void (TMainForm::*TMainForm::ItemHandler(const QString& ACaption))(QAction*) {
  static const std::pair<const char*, void (TMainForm::*)(QAction*)> handlers[] = {
      {"&Everything", &TMainForm::EverythingMenuClick},
      {"HTTP GET", &TMainForm::GETMenuClick},
      {"HTTP POST", &TMainForm::POSTMenuClick},
      {"Source Codes", &TMainForm::SourcesMenuClick},
      {"All Images", &TMainForm::AllImagesMenuClick},
      {"GIF", &TMainForm::GIFMenuClick},
      {"JPEG", &TMainForm::JPEGMenuClick},
      {"PNG", &TMainForm::PNGMenuClick},
      {"Icon", &TMainForm::IconMenuClick},
      {"Flash", &TMainForm::FLASHMenuClick},
      {"Request Time", &TMainForm::DateTimeMenuClick},
      {"Time to Load", &TMainForm::ElapsedMenuClick},
      {"Size", &TMainForm::SizeMenuClick},
  };
  for (const auto& [caption, handler] : handlers) {
    if (ACaption == QLatin1String(caption)) return handler;
  }
  throw std::invalid_argument("No handler for the menu item " + ACaption.toStdString());
}

void TMainForm::BuildToolBar() {
  ToolBar = new QWidget(Client());
  ToolBar->setObjectName(QStringLiteral("SkinToolBar"));
  ToolBar->setAttribute(Qt::WA_StyledBackground);
  ToolBar->setFixedHeight(kToolBarHeight);
  auto* layout = new QHBoxLayout(ToolBar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  const auto edit = [this](const QString& AText, const QString& AHint, int AWidth) {
    auto* result = new QLineEdit(ToolBar);
    result->setInputMask(QStringLiteral("99999"));
    result->setText(AText);
    result->setToolTip(AHint);
    result->setFixedSize(AWidth, kToolBarHeight);
    return result;
  };
  const auto button = [this](const QString& ACaption, int AImageIndex) {
    auto* result = new TSkinButton(ACaption, AImageIndex, ToolBar);
    result->setFixedSize(105, kToolBarHeight);
    return result;
  };
  PortSkinEdit = edit(QStringLiteral("1080"), QStringLiteral("Proxy Port"), 42);
  WebPortSkinEdit = edit(QStringLiteral("80"), QStringLiteral("Web Port"), 40);
  ServerButton = button(QStringLiteral("Start Server"), 0);
  RefreshButton = button(QStringLiteral("Refresh View"), 7);
  ShowMeButton = button(QStringLiteral("Show Me"), 2);
  OrderByButton = button(QStringLiteral("Order By"), 3);
  ResetDatabaseButton = button(QStringLiteral("Reset Database"), 9);
  ShowMeButton->setMenu(ShowMeMenu);
  ShowMeButton->setPopupMode(QToolButton::InstantPopup);
  OrderByButton->setMenu(OrderByMenu);
  OrderByButton->setPopupMode(QToolButton::InstantPopup);

  layout->addWidget(Divider(ToolBar));
  layout->addWidget(PortSkinEdit);
  layout->addWidget(Divider(ToolBar));
  layout->addWidget(WebPortSkinEdit);
  layout->addWidget(Divider(ToolBar));
  for (QWidget* w : {static_cast<QWidget*>(ServerButton), static_cast<QWidget*>(RefreshButton),
                     static_cast<QWidget*>(ShowMeButton), static_cast<QWidget*>(OrderByButton),
                     static_cast<QWidget*>(ResetDatabaseButton)}) {
    layout->addWidget(w);
  }
  layout->addStretch(1);

  const auto click = [this](TSkinButton* AButton, void (TMainForm::*AHandler)()) {
    connect(AButton, &QToolButton::clicked, this,
            [this, AHandler] { TNotifyApplication::RunGuarded([&] { (this->*AHandler)(); }); });
  };
  click(ServerButton, &TMainForm::ServerButtonClick);
  click(RefreshButton, &TMainForm::RefreshButtonClick);
  click(ResetDatabaseButton, &TMainForm::ResetDatabaseButtonClick);
}

void TMainForm::BuildTrafficList() {
  TrafficPanel = new TSkinPanel(QStringLiteral("Traffic"));
  TrafficPanel->setObjectName(QStringLiteral("TrafficPanel"));
  HTTPTrafficDocumentDBGrid = new QTableView;
  HTTPTrafficDocumentDBGrid->setObjectName(QStringLiteral("HTTPTrafficDocumentDBGrid"));
  HTTPLogDataSource = new THTTPLogTableModel(HTTPLogTable, HTTPTrafficDocumentDBGrid);
  QTableView* grid = HTTPTrafficDocumentDBGrid;
  grid->setModel(HTTPLogDataSource);
  grid->setItemDelegate(new TStatusCodeDelegate(grid));
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setShowGrid(true);
  grid->setFrameShape(QFrame::NoFrame);
  grid->setWordWrap(false);
  grid->setTextElideMode(Qt::ElideRight);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  grid->setStyleSheet(
      QStringLiteral("QTableView { background: #ffffff; gridline-color: #e3e7eb; "
                     "selection-background-color: #cfe0f3; selection-color: #102030; }"));
  // Rows of one fixed height, so the view never measures a million rows.
  QHeaderView* rows = grid->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(QFontMetrics(WindowFont()).height() + 4);
  QHeaderView* titles = grid->horizontalHeader();
  titles->setHighlightSections(false);
  titles->setSectionsClickable(false);
  titles->setStretchLastSection(false);
  for (int column = 0; column < 5; ++column) {
    titles->resizeSection(column, THTTPLogTableModel::DefaultWidth(column));
  }
  TrafficPanel->SetBody(grid);
  grid->installEventFilter(this);

  // The list's current row is the browse handle's current row, both ways.
  connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& ACurrent) {
            if (ACurrent.isValid() && ACurrent.row() != HTTPLogTable.RecNo()) {
              TNotifyApplication::RunGuarded([&] { HTTPLogTable.MoveTo(ACurrent.row()); });
            }
          });
  connect(&HTTPLogTable, &THTTPLogTable::AfterScroll, this, &TMainForm::SelectCurrentRow);
  connect(&HTTPLogTable, &THTTPLogTable::AfterRefresh, this, &TMainForm::SelectCurrentRow);
}

void TMainForm::SelectCurrentRow() {
  const int row = HTTPLogTable.RecNo();
  QTableView* grid = HTTPTrafficDocumentDBGrid;
  if (row < 0 || row >= HTTPLogDataSource->rowCount()) return;
  if (grid->currentIndex().row() == row) return;
  const QModelIndex index = HTTPLogDataSource->index(row, 0);
  grid->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  grid->scrollTo(index);
}

void TMainForm::FormCreate() {
  // 1. The table is opened only by the deferred start-up.
  if (Database.Connected()) Database.Disconnect();
  // 2. Summary first.
  PageControl->setCurrentIndex(0);
  // 3-5. The content viewers; without a Flash viewer the Flash item is disabled.
  const bool flash = PageControl->CreateContentViewers();
  if (!flash) ShowMeItem(QStringLiteral("Flash"))->setEnabled(false);
  // 6. ProxyServer exists already (a member); its event is set in the constructor.
  // 7. AppDir, and a leftover Vantrel.log goes.
  if (AppDir_.isEmpty()) AppDir_ = QCoreApplication::applicationDirPath();
  if (!AppDir_.endsWith(QLatin1Char('/'))) AppDir_ += QLatin1Char('/');
  LogWriter.SetAppDir(AppDir_);
  PageControl->SetAppDir(AppDir_);
  QFile::remove(AppDir_ + QStringLiteral("Vantrel.log"));
  // 8. Size and place.
  if (const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen()) {
    setGeometry(MainFormGeometry(s->availableGeometry().size()));
  }
  // 9. The View menu: copies of the Show Me items.
  for (QAction* copy : CopyMenuItems(ShowMeMenu, ViewMenu)) {
    if (!copy->isSeparator()) OnTriggered(copy, ItemHandler(copy->text()));
  }
}

void TMainForm::showEvent(QShowEvent* AEvent) {
  TSkinForm::showEvent(AEvent);
  if (StartUpPosted_) return;
  StartUpPosted_ = true;
  QMetaObject::invokeMethod(
      this, [this] { TNotifyApplication::RunGuarded([this] { StartUpMessage(); }); },
      Qt::QueuedConnection);
}

void TMainForm::StartUpMessage() {
  StoreControl->StartUp(AppDir_ + QStringLiteral("Database"), [this] {
    return TSkinMessage::Confirm(this, QStringLiteral("Do you want to reset your database?"));
  });
  SelectCurrentRow();
  HTTPTrafficDocumentDBGrid->setFocus();
}

void TMainForm::OpenLog() {
  StoreControl->OpenLog();
}

bool TMainForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::Resize) {
    // The splitter follows the window's height, the list its width; both after their layout.
    if (AWatched == TrafficSplitter) {
      QMetaObject::invokeMethod(this, &TMainForm::FormResize, Qt::DirectConnection);
    } else if (AWatched == HTTPTrafficDocumentDBGrid) {
      FitLastColumn();
    }
  }
  return TSkinForm::eventFilter(AWatched, AEvent);
}

void TMainForm::FormResize() {
  const int panel = TrafficPanelHeight(Client()->height());
  const int rest = TrafficSplitter->height() - TrafficSplitter->handleWidth() - panel;
  TrafficSplitter->setSizes({panel, std::max(0, rest)});
  FitLastColumn();
}

void TMainForm::FitLastColumn() {
  QTableView* grid = HTTPTrafficDocumentDBGrid;
  int others = 0;
  for (int column = 0; column < 5; ++column) others += grid->columnWidth(column);
  const int scrollBar = grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
  grid->setColumnWidth(
      5, LastColumnWidth(grid->width(), others, HTTPLogDataSource->columnCount(), scrollBar,
                         grid->horizontalHeader()->minimumSectionSize()));
}

void TMainForm::changeEvent(QEvent* AEvent) {
  TSkinForm::changeEvent(AEvent);
  if (AEvent->type() == QEvent::ActivationChange && isActiveWindow()) {
    TNotifyApplication::RunGuarded([this] { SkinFormActivate(); });
  }
}

void TMainForm::SkinFormActivate() {
  // A browse handle that start-up could not open stays closed: nothing to refresh.
  if (Database.Connected() && HTTPLogTable.Active()) HTTPLogDataSource->AppendNewRows();
}

void TMainForm::closeEvent(QCloseEvent* AEvent) {
  // The proxy first, so that no document comes after; then every queued one is stored.
  ProxyServer.SetActive(false);
  TNotifyApplication::RunGuarded([this] { StoreControl->CloseLog(); });
  TSkinForm::closeEvent(AEvent);
}

bool TMainForm::ServerRunning() const {
  return ServerButton->ImageIndex() != 0;
}

void TMainForm::ServerButtonClick() {
  if (ServerRunning()) {
    StopServer();
  } else {
    StartServer();
  }
}

void TMainForm::StartServer() {
  if (!Database.Connected()) OpenLog();
  if (!ServerControl_.Start(PortSkinEdit->text(), WebPortSkinEdit->text())) {
    TSkinMessage::PlatformError(this, QStringLiteral("Vantrel"),
                                QStringLiteral("Port ") + PortEditText(PortSkinEdit->text()) +
                                    QStringLiteral(" is already in use!"));
    return;
  }
  PortSkinEdit->setEnabled(false);
  WebPortSkinEdit->setEnabled(false);
  SetServerCaptions(QStringLiteral("Stop Server"));
  ServerButton->SetImageIndex(1);
}

void TMainForm::StopServer() {
  ServerControl_.Stop();
  SetServerCaptions(QStringLiteral("Start Server"));
  ServerButton->SetImageIndex(0);
  PortSkinEdit->setEnabled(true);
  WebPortSkinEdit->setEnabled(true);
}

void TMainForm::SetServerCaptions(const QString& ACaption) {
  ServerButton->setText(ACaption);
  ServerMenu->setText(QStringLiteral("&") + ACaption);
}

void TMainForm::RefreshButtonClick() {
  if (!HTTPLogTable.Active()) {
    throw std::runtime_error("The traffic log is not open: start the server to open it");
  }
  HTTPLogDataSource->AppendNewRows();
}

QAction* TMainForm::ShowMeItem(const QString& ACaption) const {
  return FindItem(ShowMeMenu, ACaption);
}
QAction* TMainForm::ViewItem(const QString& ACaption) const {
  return FindItem(ViewMenu, ACaption);
}
QAction* TMainForm::OrderByItem(const QString& ACaption) const {
  return FindItem(OrderByMenu, ACaption);
}

void TMainForm::FilterMenuClick(QAction* AItem) {
  ParentMenu(AItem);
  const QString expression = AItem->data().toString();
  HTTPLogTable.SetFilter(expression);
  SyncFilterMenus(AItem);
}

void TMainForm::SyncFilterMenus(QAction* AItem) {
  ::SyncFilterMenus(ShowMeMenu, ViewMenu, AItem);
}

void TMainForm::OrderByMenuClick(QAction* AItem) {
  ParentMenu(AItem);
  // Clicking toggled the item's mark; the marks change only once the order is in place.
  AItem->setChecked(!AItem->isChecked());
  HTTPLogTable.SetIndexName(AItem->data().toString());
  if (!HTTPLogTable.Active()) {
    throw std::runtime_error("The traffic log is not open: start the server to open it");
  }
  HTTPLogTable.First();
  CheckMenuItemExclusive(AItem);
}

void TMainForm::SaveMenuClick() {
  const int status = HTTPLogTable.CurrentValue(THTTPLogColumn::StatusCode).toInt();
  const qint64 length = HTTPLogTable.CurrentValue(THTTPLogColumn::ContentLength).toLongLong();
  if (const auto refusal = SaveContentRefusal(status, length)) {
    TSkinMessage::Error(this, *refusal);
    return;
  }
  const QStringList fileTypes = SaveContentFileTypes(
      HTTPLogFieldText(HTTPLogTable.CurrentValue(THTTPLogColumn::ContentType)),
      HTTPLogFieldText(HTTPLogTable.CurrentValue(THTTPLogColumn::ContentFileExtension)));
  const QString path = SaveContentDialog(fileTypes);
  if (path.isEmpty()) return;
  WriteContentFile(path, HTTPLogTable.CurrentContent());
}

void TMainForm::ExitMenuClick() {
  close();
}

void TMainForm::CopyFieldToClipboard(THTTPLogColumn AColumn) {
  QGuiApplication::clipboard()->setText(HTTPLogFieldText(HTTPLogTable.CurrentValue(AColumn)));
}

void TMainForm::URLToClipboardMenuClick() {
  CopyFieldToClipboard(THTTPLogColumn::URL);
}

void TMainForm::RequestHeaderToClipboardMenuClick() {
  CopyFieldToClipboard(THTTPLogColumn::RequestHeader);
}

void TMainForm::ResponseHeadertoClipboardMenuClick() {
  CopyFieldToClipboard(THTTPLogColumn::ResponseHeader);
}

void TMainForm::HelpIndexMenuClick() {
  ShellOpen(QUrl::fromLocalFile(AppDir_ + QStringLiteral("Documentation/Vantrel.chm")));
}

void TMainForm::MorrowgateHomeMenuClick() {
  ShellOpen(QUrl(QString::fromLatin1(kMorrowgateHomeAddress)));
}

void TMainForm::ResetDatabaseButtonClick() {
  if (!TSkinMessage::Confirm(this, QStringLiteral("Do you really want to reset your database?"))) {
    return;
  }
  const bool wasRunning = ServerRunning();
  if (wasRunning) ServerButtonClick();
  StoreControl->Reset();
  if (wasRunning) ServerButtonClick();
}

void TMainForm::VerifyDatabaseMenuClick() {
  if (StoreControl->VerifyDatabase()) {
    TSkinMessage::Error(this,
                        QStringLiteral("The traffic log is sound: the check found no damage."));
    return;
  }
  // The repair closes the log: the proxy pauses meanwhile so that no document is dropped.
  const bool wasRunning = ServerRunning();
  if (wasRunning) ServerButtonClick();
  const QString aside = StoreControl->Repair();
  if (wasRunning) ServerButtonClick();
  TSkinMessage::Error(
      this, aside.isEmpty() ? QStringLiteral("The traffic log was damaged and has been repaired.")
                            : QStringLiteral("The traffic log was damaged and has been repaired; "
                                             "the damaged file was kept as ") +
                                  aside);
}

void TMainForm::HTTPProxyServerHTTPDocument(
    THTTPProxyServer& ASender, const std::string& AVantrelIP, const std::string& AClientIP,
    const std::string& ADocument, std::unique_ptr<TMemoryStream>& VStream,
    const THeaderList& ALocalHeaders, const THeaderList& ARemoteHeaders,
    std::chrono::system_clock::time_point ATimeStamp, int64_t AElapsed,
    const std::string& AHTTPOperation, const std::string& APostParameters) {
  TrafficToDB.HTTPProxyServerHTTPDocument(ASender, AVantrelIP, AClientIP, ADocument, VStream,
                                          ALocalHeaders, ARemoteHeaders, ATimeStamp, AElapsed,
                                          AHTTPOperation, APostParameters);
}
