#include "ui/MainUnit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>
#include <climits>
#include <stdexcept>

#include "log/ErrorLog.h"
#include "log/HTTPLogCounts.h"
#include "log/PrivateFolder.h"
#include "proxy/LiveExchanges.h"
#include "ui/Commands.h"
#include "ui/FilterMenus.h"
#include "ui/HelpWindow.h"
#include "ui/HttpsCommands.h"
#include "ui/LiveList.h"
#include "ui/NotifyApplication.h"
#include "ui/RecordingPauseNotice.h"
#include "ui/RequestCommands.h"
#include "ui/RowContextMenu.h"
#include "ui/StatusText.h"
#include "ui/StoreControl.h"
#include "ui/TrafficListModel.h"
#include "ui/ViewControl.h"
#include "ui/WindowPlacement.h"
#include "ui/WindowSettings.h"
#include "ui/detail/DetailPages.h"
#include "ui/detail/TextDecoding.h"
#include "ui/skin/SkinButton.h"
#include "ui/skin/SkinFileDialog.h"
#include "ui/skin/SkinImageList.h"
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

// What Verify Database's repair did, in the user's words.
QString RepairReport(const TSalvage& ASalvage, const QString& AAside) {
  if (!ASalvage.Salvaged)
    return QStringLiteral("The traffic log was damaged and has been repaired.");
  QString text = QStringLiteral("The traffic log was damaged. %1 rows were kept in a new file")
                     .arg(ASalvage.Kept);
  text += ASalvage.Unreadable < 0
              ? QStringLiteral("; the damaged file could not be read at all")
              : QStringLiteral("; %1 could not be read").arg(ASalvage.Unreadable);
  if (!AAside.isEmpty()) text += QStringLiteral(". The damaged file was kept as ") + AAside;
  return text + QLatin1Char('.');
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
  SaveContentDialog = [this](const QStringList& AFileTypes, const QString& ASuggestedPath) {
    return SkinSaveFileName(this, QStringLiteral("Save file"), AFileTypes, ASuggestedPath);
  };
  ShellOpen = [](const QUrl& AUrl) { QDesktopServices::openUrl(AUrl); };
  HelpViewerAvailable = [] { return HelpViewerRegistered(); };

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
  connect(&HTTPLogTable, &THTTPLogTable::CurrentRowChanged, this, [this] {
    TNotifyApplication::RunGuarded([this] { PageControl->HTTPLogTableCurrentRowChanged(); });
  });
  TrafficSplitter = std::make_unique<QSplitter>(Qt::Vertical, Client());
  TrafficSplitter->setObjectName(QStringLiteral("TrafficSplitter"));
  TrafficSplitter->setHandleWidth(kSplitterHeight);
  TrafficSplitter->setChildrenCollapsible(false);
  TrafficSplitter->addWidget(TrafficPanel);
  TrafficSplitter->addWidget(PageControl);
  TrafficPanel->setMinimumHeight(kSplitterMinimum);
  TrafficSplitter->installEventFilter(this);
  layout->addWidget(TrafficSplitter.get(), 1);

  SkinStatusBar = new QStatusBar(Client());
  SkinStatusBar->setFixedHeight(kStatusBarHeight);
  SkinStatusBar->setSizeGripEnabled(false);
  ServerStatus_ = new QLabel(SkinStatusBar);
  ServerStatus_->setObjectName(QStringLiteral("ServerStatus"));
  RowsStatus_ = new QLabel(SkinStatusBar);
  RowsStatus_->setObjectName(QStringLiteral("RowsStatus"));
  RemoteStatus_ = new QLabel(QStringLiteral("Allow Remote Clients"), SkinStatusBar);
  RemoteStatus_->setObjectName(QStringLiteral("RemoteStatus"));
  RemoteStatus_->setToolTip(QStringLiteral("The proxy listens on every interface when it starts"));
  RemoteStatus_->hide();
  SkinStatusBar->addWidget(ServerStatus_);
  SkinStatusBar->addWidget(RowsStatus_);
  SkinStatusBar->addWidget(RemoteStatus_);
  layout->addWidget(SkinStatusBar);
  connect(TrafficSplitter.get(), &QSplitter::splitterMoved, this, [this] {
    // The user's split is kept, as a share of the height, through resizes and runs.
    const int total = TrafficSplitter->height() - TrafficSplitter->handleWidth();
    if (total > 0) TrafficShare_ = static_cast<double>(TrafficPanel->height()) / total;
  });

  LiveList_ = new TLiveList(
      *HTTPTrafficDocumentDBGrid, [this] { return AppendNewRows(); }, this);
  connect(LiveList_, &TLiveList::RowsAppended, this, &TMainForm::UpdateStatusBar);
  ViewControl_ = new TViewControl(HTTPLogTable, *HTTPTrafficDocumentDBGrid, *OrderByMenu, *ToolBar,
                                  *SkinStatusBar, *FileMenu, VerifyDatabaseMenu, this);
  ViewControl_->HARPathDialog = [this](const QString& ASuggestedPath) {
    return SaveContentDialog({QStringLiteral("HAR files (*.har)"), QStringLiteral("All files (*)")},
                             ASuggestedPath);
  };
  connect(ViewControl_, &TViewControl::ViewChanged, this, [this] {
    TotalAge_.invalidate();
    UpdateStatusBar();
  });
  connect(LiveList_, &TLiveList::RowsAppended, ViewControl_, &TViewControl::UpdateStatus);
  RowContextMenu_ =
      new TRowContextMenu(*HTTPTrafficDocumentDBGrid, *EditMenu, *FileMenu, *ViewControl_);
  auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(refresh, &QShortcut::activated, this,
          [this] { TNotifyApplication::RunGuarded([this] { RefreshButtonClick(); }); });

  // The session sends documents from the connection threads straight to the writer's queue.
  connect(&Session, &TRecordingSession::StateChanged, this, &TMainForm::ServerStateChanged);
  // A line error.log could not take is shown here too (from whichever thread failed).
  SetErrorLogFailureListener([window = QPointer<TMainForm>(this)](const QString& AMessage) {
    QMetaObject::invokeMethod(
        qApp,
        [window, AMessage] {
          if (window) window->SkinStatusBar->showMessage(AMessage);
        },
        Qt::QueuedConnection);
  });

  StoreControl = new TStoreControl(Database, HTTPLogTable, LogWriter, this);
  new TRecordingPauseNotice(LogWriter, SkinStatusBar, this);  // a full disk is told once
  // While the store works on its own thread, the commands that would use it wait.
  connect(StoreControl, &TStoreControl::BusyChanged, this, &TMainForm::UpdateCommands);

  TNotifyApplication::RunGuarded([this] { FormCreate(); });
}

TMainForm::~TMainForm() {
  StoreControl->WaitIdle();
  // The list and the pages, which refer to the browse handle, go with TrafficSplitter: a member
  // declared after the handles, so it is destroyed before them.
  SetErrorLogFailureListener({});
  disconnect(&Session, nullptr, this, nullptr);
  TNotifyApplication::RunGuarded([this] { Session.Close(); });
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
  AllowRemoteClientsMenu = add(FileMenu, QStringLiteral("Allow &Remote Clients"),
                               &TMainForm::AllowRemoteClientsMenuClick);
  AllowRemoteClientsMenu->setCheckable(true);
  SaveMenu = add(FileMenu, QStringLiteral("Save &Content"), &TMainForm::SaveMenuClick);
  SaveMenu->setShortcut(QKeySequence::Save);
  VerifyDatabaseMenu =
      add(FileMenu, QStringLiteral("&Verify Database"), &TMainForm::VerifyDatabaseMenuClick);
  FileMenu->addSeparator();
  ExitMenu = add(FileMenu, QStringLiteral("&Exit"), &TMainForm::ExitMenuClick);
  URLToClipboardMenu =
      add(EditMenu, QStringLiteral("Copy &URL to Clipboard"), &TMainForm::URLToClipboardMenuClick);
  // A text viewer with the focus copies its own selection first (it takes the key itself).
  URLToClipboardMenu->setShortcut(QKeySequence::Copy);
  // Shortcuts work while the menus are closed: the window carries the items too.
  addAction(SaveMenu);
  addAction(URLToClipboardMenu);
  RequestHeaderToClipboardMenu = add(EditMenu, QStringLiteral("Copy Re&quest Header to Clipboard"),
                                     &TMainForm::RequestHeaderToClipboardMenuClick);
  ResponseHeadertoClipboardMenu =
      add(EditMenu, QStringLiteral("Copy Re&sponse Header to Clipboard"),
          &TMainForm::ResponseHeadertoClipboardMenuClick);
  // Tool bar commands without a menu item; the window carries them.
  RefreshAction = new QAction(QStringLiteral("Refresh View"), this);
  ResetDatabaseAction = new QAction(QStringLiteral("Reset Database"), this);
  for (const auto& [action, handler] :
       {std::pair{RefreshAction, &TMainForm::RefreshButtonClick},
        std::pair{ResetDatabaseAction, &TMainForm::ResetDatabaseButtonClick}}) {
    connect(action, &QAction::triggered, this, [this, handler = handler] {
      TNotifyApplication::RunGuarded([&] { (this->*handler)(); });
    });
    addAction(action);
  }
  RequestCommands_ = new TRequestCommands(HTTPLogTable, this);
  RequestCommands_->ProxyAddress = [this] { return ServerControl_.ListeningAddress(); };
  connect(RequestCommands_, &TRequestCommands::ResendFailed, this,
          [this](const QString& AMessage) { SkinStatusBar->showMessage(AMessage, 10000); });
  EditMenu->addSeparator();
  EditMenu->addAction(RequestCommands_->CopyAsCurlMenu());
  EditMenu->addAction(RequestCommands_->ResendRequestMenu());
  addAction(RequestCommands_->ResendRequestMenu());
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
    OnTriggered(item, &TMainForm::FilterMenuClick);
  }
  ShowMeMenu->actions().front()->setChecked(true);

  OrderByMenu = new QMenu(QStringLiteral("Order By"), this);
  for (const TOrderItem& entry : OrderByItems()) {
    QAction* item = OrderByMenu->addAction(QString::fromLatin1(entry.Caption));
    item->setCheckable(true);
    item->setData(QString::fromLatin1(entry.IndexName));
    OnTriggered(item, &TMainForm::OrderByMenuClick);
  }
  OrderByMenu->actions().front()->setChecked(true);
}

void TMainForm::OnTriggered(QAction* AItem, void (TMainForm::*AHandler)(QAction*)) {
  connect(AItem, &QAction::triggered, this, [this, AItem, AHandler] {
    TNotifyApplication::RunGuarded([&] { (this->*AHandler)(AItem); });
  });
}

void TMainForm::BindButton(TSkinButton* AButton, QAction* AAction) {
  connect(AButton, &QToolButton::clicked, AAction, &QAction::trigger);
  connect(AAction, &QAction::enabledChanged, AButton, &QWidget::setEnabled);
  AButton->setEnabled(AAction->isEnabled());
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
  ServerButton = button(QStringLiteral("Start Server"), 0);
  RefreshButton = button(QStringLiteral("Refresh View"), 7);
  ShowMeButton = button(QStringLiteral("Show Me"), 2);
  OrderByButton = button(QStringLiteral("Order By"), 3);
  ResetDatabaseButton = button(QStringLiteral("Reset Database"), 9);
  for (const auto& [dropDown, dropMenu] :
       {std::pair{ShowMeButton, ShowMeMenu}, std::pair{OrderByButton, OrderByMenu}}) {
    TSkinButton* button = dropDown;
    QMenu* menu = dropMenu;
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    // The button keeps no pressed or hover look once its menu has closed.
    connect(menu, &QMenu::aboutToHide, button, [button] {
      button->setDown(false);
      button->setAttribute(Qt::WA_UnderMouse,
                           button->rect().contains(button->mapFromGlobal(QCursor::pos())));
      button->update();
    });
  }

  layout->addWidget(Divider(ToolBar));
  layout->addWidget(PortSkinEdit);
  layout->addWidget(Divider(ToolBar));
  for (QWidget* w : {static_cast<QWidget*>(ServerButton), static_cast<QWidget*>(RefreshButton),
                     static_cast<QWidget*>(ShowMeButton), static_cast<QWidget*>(OrderByButton),
                     static_cast<QWidget*>(ResetDatabaseButton)}) {
    layout->addWidget(w);
  }
  layout->addStretch(1);

  BindButton(ServerButton, ServerMenu);
  BindButton(RefreshButton, RefreshAction);
  BindButton(ResetDatabaseButton, ResetDatabaseAction);
}

void TMainForm::BuildTrafficList() {
  TrafficPanel = new TSkinPanel(QStringLiteral("Traffic"));
  TrafficPanel->setObjectName(QStringLiteral("TrafficPanel"));
  HTTPTrafficDocumentDBGrid = new QTableView;
  HTTPTrafficDocumentDBGrid->setObjectName(QStringLiteral("HTTPTrafficDocumentDBGrid"));
  HTTPLogDataSource = new THTTPLogTableModel(HTTPLogTable, HTTPTrafficDocumentDBGrid);
  HTTPLogDataSource->SetLiveSource([this] { return ProxyServer.LiveExchanges().Snapshot(); });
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
  // Clicking the Request Time, Time to Load or Size title chooses that order.
  titles->setSectionsClickable(true);
  connect(titles, &QHeaderView::sectionClicked, this, [this](int AColumn) {
    TNotifyApplication::RunGuarded([this, AColumn] { TrafficTitleClick(AColumn); });
  });
  titles->setStretchLastSection(false);
  for (int column = 0; column < 5; ++column) {
    titles->resizeSection(column, THTTPLogTableModel::DefaultWidth(column));
  }
  // With milliseconds the time is wider than the column's 120 px in most locales: the column
  // starts wide enough for it (the user may still narrow it, and the width is remembered).
  const QString longestTime =
      HTTPLogTableDateTimeGetText(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58, 888)));
  titles->resizeSection(0,
                        std::max(THTTPLogTableModel::DefaultWidth(0),
                                 QFontMetrics(WindowFont()).horizontalAdvance(longestTime) + 12));
  TrafficPanel->SetBody(grid);
  grid->installEventFilter(this);

  // The list's current row is the browse handle's current row, both ways.
  connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& ACurrent) {
            if (ACurrent.isValid() && ACurrent.row() != HTTPLogTable.RowNumber() &&
                !HTTPLogDataSource->IsLiveRow(ACurrent.row())) {
              TNotifyApplication::RunGuarded([&] { HTTPLogTable.MoveTo(ACurrent.row()); });
            }
          });
  connect(&HTTPLogTable, &THTTPLogTable::CurrentRowChanged, this, &TMainForm::SelectCurrentRow);
  connect(&HTTPLogTable, &THTTPLogTable::AfterRefresh, this, &TMainForm::SelectCurrentRow);
  // Closed, the table may be emptied or repaired: its rows are counted anew.
  connect(&HTTPLogTable, &THTTPLogTable::AfterClose, this, [this] { Total_.Forget(); });
}

void TMainForm::SelectCurrentRow() {
  const int row = HTTPLogTable.RowNumber();
  QTableView* grid = HTTPTrafficDocumentDBGrid;
  if (row < 0 || row >= HTTPLogDataSource->rowCount()) return;
  if (grid->currentIndex().row() == row) return;
  const QModelIndex index = HTTPLogDataSource->index(row, 0);
  grid->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  grid->scrollTo(index);
}

void TMainForm::FormCreate() {
  // The table is opened only by the deferred start-up.
  if (Database.Connected()) Database.Disconnect();
  PageControl->setCurrentIndex(0);
  // Without a Flash viewer the Flash item is disabled (before View copies it).
  const bool flash = PageControl->CreateContentViewers();
  if (!flash) ShowMeItem(QStringLiteral("Flash"))->setEnabled(false);
  if (AppDir_.isEmpty()) AppDir_ = QCoreApplication::applicationDirPath();
  if (!AppDir_.endsWith(QLatin1Char('/'))) AppDir_ += QLatin1Char('/');
  Session.SetAppDir(AppDir_);
  PageControl->SetAppDir(AppDir_);
  QFile::remove(AppDir_ + QStringLiteral("Vantrel.log"));
  // Previews of recorded bodies: the user's alone, also what an earlier run left there.
  if (!MakePrivateFolder(AppDir_ + QStringLiteral("Temp")))
    WriteErrorLog(AppDir_, QStringLiteral("Could not make the folder %1 private (0700)")
                               .arg(AppDir_ + QStringLiteral("Temp")));
  HttpsCommands = new THttpsCommands(this, AppDir_);
  HttpsCommands->Install(FileMenu, ExitMenu, HelpMenu, SkinStatusBar);
  ProxyServer.Options.Decryption = HttpsCommands->Decryption();
  // The first run's place and size; later runs restore what the last one left.
  if (const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen()) {
    setGeometry(MainFormGeometry(s->availableGeometry().size()));
  }
  LoadSettings();
  for (QAction* copy : CopyMenuItems(ShowMeMenu, ViewMenu)) {
    if (!copy->isSeparator()) OnTriggered(copy, &TMainForm::FilterMenuClick);
  }
  ShowServerState();
}

void TMainForm::LoadSettings() {
  const TWindowSettings settings = LoadWindowSettings(WindowSettingsFileName(AppDir_));
  PortSkinEdit->setText(settings.ProxyPort);
  if (!settings.Geometry.isEmpty()) restoreGeometry(settings.Geometry);
  TrafficShare_ = settings.TrafficShare;
  for (int column = 0; column < settings.ColumnWidths.size(); ++column)
    HTTPTrafficDocumentDBGrid->setColumnWidth(column, settings.ColumnWidths[column]);
  SaveFolder_ = settings.SaveFolder;
}

void TMainForm::SaveSettings() {
  TWindowSettings settings;
  settings.ProxyPort = PortEditText(PortSkinEdit->text());
  settings.Geometry = saveGeometry();
  settings.TrafficShare = TrafficShare_;
  for (int column = 0; column < 5; ++column)
    settings.ColumnWidths.append(HTTPTrafficDocumentDBGrid->columnWidth(column));
  settings.SaveFolder = SaveFolder_;
  SaveWindowSettings(WindowSettingsFileName(AppDir_), settings);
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
  StoreControl->StartUp(
      AppDir_ + QStringLiteral("Database"),
      [this] {
        return TSkinMessage::Confirm(this, QStringLiteral("Do you want to reset your database?"));
      },
      [this] {
        if (!Database.SetAsideName().isEmpty()) DatabaseSetAside(Database.SetAsideName());
        SelectCurrentRow();
        UpdateStatusBar();
        HTTPTrafficDocumentDBGrid->setFocus();
      });
}

void TMainForm::OpenLog() {
  StoreControl->OpenLog();
}

bool TMainForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::Resize) {
    // The splitter follows the window's height, the list its width; both after their layout.
    if (AWatched == TrafficSplitter.get()) {
      QMetaObject::invokeMethod(this, &TMainForm::FormResize, Qt::DirectConnection);
    } else if (AWatched == HTTPTrafficDocumentDBGrid) {
      FitLastColumn();
    }
  }
  return TSkinForm::eventFilter(AWatched, AEvent);
}

void TMainForm::FormResize() {
  const int panel = TrafficShare_ > 0
                        ? static_cast<int>(TrafficShare_ * (TrafficSplitter->height() -
                                                            TrafficSplitter->handleWidth()))
                        : TrafficPanelHeight(Client()->height());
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
  LiveList_->SetRunning(false);
  // Settings that cannot be written are not worth keeping the window open for.
  TNotifyApplication::RunGuarded([this] { SaveSettings(); });
  if (HelpWindow_) HelpWindow_->close();
  // The session's order: the writer's intake closes, the proxy stops, the writer stores what is
  // queued within its deadline (counted down in the status bar), the log closes.
  TNotifyApplication::RunGuarded([this] {
    StoreControl->WaitIdle();
    Session.Close(
        [this](int AQueued, int ARemainingMs) { ShowStopProgress(AQueued, ARemainingMs); });
  });
  TSkinForm::closeEvent(AEvent);
}

bool TMainForm::ServerRunning() const {
  return Session.Listening();
}

void TMainForm::ServerButtonClick() {
  switch (Session.State()) {
    case TServerState::Listening:
      StopServer();
      break;
    case TServerState::Stopped:
      StartServer();
      break;
    case TServerState::Starting:
    case TServerState::Stopping:
      break;  // the command is disabled meanwhile
  }
}

void TMainForm::StartServer() {
  if (!Database.Connected()) OpenLog();
  const TServerStart start = ServerControl_.Start(PortSkinEdit->text());
  if (start.Result != TServerStart::TResult::Listening) {
    TSkinMessage::PlatformError(this, QStringLiteral("Vantrel"), start.Message);
  }
}

void TMainForm::StopServer() {
  const TWriterStop stop = ServerControl_.Stop(
      [this](int AQueued, int ARemainingMs) { ShowStopProgress(AQueued, ARemainingMs); });
  // Rows recorded up to the stop still join the list.
  LiveList_->Tick();
  if (stop.NotStored + stop.Refused > 0) {
    SkinStatusBar->showMessage(
        QStringLiteral("%1 documents were not recorded at the stop; error.log names them")
            .arg(stop.NotStored + stop.Refused));
  }
}

void TMainForm::ServerStateChanged(TServerState AState) {
  const bool stopped = AState == TServerState::Stopped;
  const bool listening = AState == TServerState::Listening;
  SetServerCaptions(stopped || AState == TServerState::Starting ? QStringLiteral("Start Server")
                                                                : QStringLiteral("Stop Server"));
  ServerButton->SetImageIndex(listening ? 1 : 0);
  UpdateCommands();
  PortSkinEdit->setEnabled(stopped);
  LiveList_->SetRunning(listening);
  ShowServerState();
  // The state shows at once, also when the change is followed by work on this thread.
  ServerStatus_->repaint();
}

void TMainForm::UpdateCommands() {
  // Enabled when the server is settled (stopped or listening) and the store is not at work on
  // its own thread; the tool bar buttons follow their actions.
  const TServerState state = Session.State();
  const bool ready =
      (state == TServerState::Stopped || state == TServerState::Listening) && !StoreControl->Busy();
  for (QAction* item : {ServerMenu, RefreshAction, ResetDatabaseAction, VerifyDatabaseMenu})
    item->setEnabled(ready);
}

void TMainForm::ShowStopProgress(int AQueued, int ARemainingMs) {
  ServerStatus_->setText(QStringLiteral("Server stopping: storing %1 documents, %2 s left")
                             .arg(AQueued)
                             .arg((ARemainingMs + 999) / 1000));
  // Painting only: no command can run while the stop is under way.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TMainForm::ShowServerState() {
  RequestCommands_->SetServerRunning(ServerRunning());
  const QString state = ServerStateText(Session.State(), ServerControl_.ListeningAddress());
  SetTrayState(SkinTrayIcon(ServerRunning()), QStringLiteral("Vantrel - ") + state);
  UpdateStatusBar();
}

void TMainForm::UpdateStatusBar() {
  ServerStatus_->setText(ServerStateText(Session.State(), ServerControl_.ListeningAddress()));
  RemoteStatus_->setVisible(ServerControl_.AllowRemoteClients());
  if (!HTTPLogTable.Active()) {
    RowsStatus_->clear();
    return;
  }
  const int shown = HTTPLogTable.RecordCount();
  // A list that hides nothing holds every row up to the last it read: a later count starts
  // there.
  if (!HTTPLogTable.Narrowed() && HTTPLogTable.RowsComplete()) {
    Total_.Know(shown, HTTPLogTable.ReadTo());
  }
  // Without a filter every row is shown; with one, the store counts them, at most once a second
  // while rows stream in (a user's change of filter or table counts at once).
  if (HTTPLogTable.Narrowed() && (!TotalAge_.isValid() || TotalAge_.elapsed() >= 1000)) {
    TotalRows_ = Total_.Count(Database);
    TotalAge_.start();
  }
  const long long total = HTTPLogTable.Narrowed() ? TotalRows_ : shown;
  RowsStatus_->setText(
      RowsStatusText(shown, static_cast<int>(std::min<long long>(total, INT_MAX))));
}

int TMainForm::AppendNewRows() {
  if (!HTTPLogTable.Active()) return 0;
  // Nothing written since the last look: nothing to read.
  const long long changes = HTTPLogChanges(Database);
  int appended = 0;
  const bool written = changes != SeenChanges_;
  if (written) {
    SeenChanges_ = changes;
    appended = HTTPLogDataSource->AppendNewRows();
    // Rows the filter hides still count in the total.
    if (HTTPLogTable.Narrowed()) UpdateStatusBar();
  }
  // The exchanges in flight follow the stored rows; the stored ones replace those that ended.
  return appended + HTTPLogDataSource->RefreshLive(written, ProxyServer.Active());
}

void TMainForm::AllowRemoteClientsMenuClick() {
  // For this run only; the binding changes at the next start of the server.
  ServerControl_.SetAllowRemoteClients(AllowRemoteClientsMenu->isChecked());
  UpdateStatusBar();
}

void TMainForm::DatabaseSetAside(const QString& ARenamedFile) {
  if (SetAsideAnnounced_) return;
  SetAsideAnnounced_ = true;
  TSkinMessage::Error(this, QStringLiteral("The database file could not be used and was renamed "
                                           "to \"%1\". Recording goes on in a new, empty "
                                           "database; the old file is kept for you to inspect "
                                           "or delete.")
                                .arg(ARenamedFile));
}

void TMainForm::TrafficTitleClick(int AColumn) {
  ViewControl_->TitleClick(AColumn);
}

void TMainForm::SetServerCaptions(const QString& ACaption) {
  ServerButton->setText(ACaption);
  ServerMenu->setText(QStringLiteral("&") + ACaption);
}

void TMainForm::RefreshButtonClick() {
  if (!HTTPLogTable.Active()) {
    throw std::runtime_error("The traffic log is not open: start the server to open it");
  }
  HTTPLogTable.Refresh();
  TotalAge_.invalidate();
  UpdateStatusBar();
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
  const QString expression = AItem->data().toString();
  HTTPLogTable.SetFilter(expression);
  SyncFilterMenus(AItem);
  TotalAge_.invalidate();
  UpdateStatusBar();
}

void TMainForm::SyncFilterMenus(QAction* AItem) {
  ::SyncFilterMenus(ShowMeMenu, ViewMenu, AItem);
}

void TMainForm::OrderByMenuClick(QAction* AItem) {
  HTTPLogTable.SetIndexName(AItem->data().toString());
  // With the table closed the order is kept for when it opens, and checked as the one in force.
  if (HTTPLogTable.Active()) HTTPLogTable.MoveToFirst();
  CheckMenuItemExclusive(AItem);
  ViewControl_->ShowOrder();
}

void TMainForm::SaveMenuClick() {
  const int status = HTTPLogTable.CurrentValue(THTTPLogColumn::StatusCode).toInt();
  const qint64 length = HTTPLogTable.CurrentValue(THTTPLogColumn::ContentLength).toLongLong();
  if (const auto refusal = SaveContentRefusal(status, length)) {
    TSkinMessage::Error(this, *refusal);
    return;
  }
  const QString extension =
      HTTPLogFieldText(HTTPLogTable.CurrentValue(THTTPLogColumn::ContentFileExtension));
  const QStringList fileTypes = SaveContentFileTypes(
      HTTPLogFieldText(HTTPLogTable.CurrentValue(THTTPLogColumn::ContentType)), extension);
  const QString folder = SaveFolder_.isEmpty() ? QDir::homePath() : SaveFolder_;
  const QString suggested =
      folder + QLatin1Char('/') +
      SuggestedContentFileName(
          DecodeFieldText(HTTPLogTable.CurrentValue(THTTPLogColumn::URL).toByteArray()), extension);
  const QString path = SaveContentDialog(fileTypes, suggested);
  if (path.isEmpty()) return;
  WriteContentFile(path, HTTPLogTable.CurrentContent());
  SaveFolder_ = QFileInfo(path).absolutePath();
}

void TMainForm::ExitMenuClick() {
  close();
}

void TMainForm::CopyFieldToClipboard(THTTPLogColumn AColumn) {
  // The text as shown (UTF-8 when the stored bytes are valid UTF-8), so pasting it gives back
  // the stored bytes.
  QGuiApplication::clipboard()->setText(
      DecodeFieldText(HTTPLogTable.CurrentValue(AColumn).toByteArray()));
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
  const QString compiled = AppDir_ + QStringLiteral("Documentation/Vantrel.chm");
  // The system's viewer when one is registered; else the same guide in the built-in window.
  if (QFileInfo::exists(compiled) && HelpViewerAvailable()) {
    ShellOpen(QUrl::fromLocalFile(compiled));
    return;
  }
  OpenBuiltInHelp(QStringLiteral("index.html"));
}

void TMainForm::MorrowgateHomeMenuClick() {
  OpenBuiltInHelp(QString::fromLatin1(kHelpStartPage));
}

THelpWindow* TMainForm::HelpWindow() const {
  return HelpWindow_.data();
}

void TMainForm::OpenBuiltInHelp(const QString& APage) {
  const QString folder = AppDir_ + QStringLiteral("Documentation/");
  if (!QFileInfo::exists(folder + APage))
    throw std::runtime_error(QStringLiteral("The help page \"%1\" is missing. Reinstall Vantrel "
                                            "to get the guide back.")
                                 .arg(folder + APage)
                                 .toStdString());
  if (!HelpWindow_) {
    HelpWindow_ = new THelpWindow(folder, APage, this);
  } else {
    HelpWindow_->ShowPage(APage);
  }
  HelpWindow_->show();
  HelpWindow_->raise();
  HelpWindow_->activateWindow();
}

void TMainForm::ResetDatabaseButtonClick() {
  if (!TSkinMessage::Confirm(this, QStringLiteral("Do you really want to reset your database?"))) {
    return;
  }
  const bool wasRunning = ServerRunning();
  if (wasRunning) ServerButtonClick();
  // The emptying runs on the store's worker; the window goes on meanwhile.
  StoreControl->Reset([this, wasRunning] {
    SeenChanges_ = -1;
    TotalAge_.invalidate();
    UpdateStatusBar();
    if (wasRunning) ServerButtonClick();
  });
  UpdateStatusBar();
}

void TMainForm::VerifyDatabaseMenuClick() {
  StoreControl->VerifyDatabase([this](bool ASound) {
    if (ASound) {
      TSkinMessage::Information(
          this, QStringLiteral("The traffic log is sound: the check found no damage."));
      return;
    }
    // The repair closes the log: the proxy pauses meanwhile so that no document is dropped.
    const bool wasRunning = ServerRunning();
    if (wasRunning) ServerButtonClick();
    const QString aside = StoreControl->Repair();
    if (wasRunning) ServerButtonClick();
    TSkinMessage::Error(this, RepairReport(Database.LastSalvage(), aside));
  });
}
