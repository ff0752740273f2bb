#pragma once
// TMainForm: the program's one window. It holds the recording session (proxy, store, writer,
// recorder: started and stopped by the session, in its order), the browse handle, the traffic list
// and the detail pages for the whole run. Every command is one QAction, enabled from the server's
// state, which the session keeps and the status bar shows. From top to bottom: menu bar, tool bar,
// "Traffic" panel with the list, splitter, page control, status bar. The database is opened by a
// start-up call queued when the window is first shown. While the proxy runs, new rows join the list
// live (TLiveList); the status bar shows the server's state, the rows and "Allow Remote Clients"
// while it applies. Ports, geometry, the split and column widths are remembered in
// AppDir/Vantrel.ini. Every handler runs in the GUI thread; an error a handler does not handle is
// shown by the application's default error report and the window goes on.
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "log/HTTPLogCounts.h"
#include "log/HTTPLogTable.h"
#include "record/RecordingSession.h"
#include "ui/ServerControl.h"
#include "ui/skin/SkinForm.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QSplitter;
class QStatusBar;
class THttpsCommands;
class QTableView;
class TDetailPages;
class THelpWindow;
class TLiveList;
class TRequestCommands;
class THTTPLogTableModel;
class TSkinButton;
class TSkinPanel;
class TStoreControl;
class TRowContextMenu;
class TViewControl;

class TMainForm : public TSkinForm {
  Q_OBJECT
 public:
  // AAppDir (with a trailing separator) overrides the executable's folder; tests use it.
  explicit TMainForm(const QString& AAppDir = QString(), QWidget* AParent = nullptr);
  ~TMainForm() override;

  // Owned for the whole run. Declared before the widgets that use them. The session's parts
  // under the names the window's code has always used.
  TRecordingSession Session;
  TDatabase& Database = Session.Database;
  TWriteHTTPLogTable& WriteHTTPLogTable = Session.WriteTable;
  // The one thread that writes rows; its RowsAdded signal tells the window that rows were added.
  THTTPLogWriter& LogWriter = Session.Writer;
  THTTPTrafficToDB& TrafficToDB = Session.Recorder;
  THTTPProxyServer& ProxyServer = Session.Server;
  THTTPLogTable HTTPLogTable{Session.Database};
  // Start-up, open, close, reset and verify of the log.
  TStoreControl* StoreControl = nullptr;

  QString AppDir() const { return AppDir_; }

  // Window parts, named by role and kind. Nothing outside the window reaches them except the
  // tests' friend; the list and its model are public for the list benchmark.
 private:
  friend struct TMainFormTestAccess;
  QMenuBar* MainMenu = nullptr;
  QMenu* FileMenu = nullptr;
  QMenu* EditMenu = nullptr;
  QMenu* ViewMenu = nullptr;
  QMenu* HelpMenu = nullptr;
  QMenu* ShowMeMenu = nullptr;
  QMenu* OrderByMenu = nullptr;
  QAction* ServerMenu = nullptr;
  QAction* AllowRemoteClientsMenu = nullptr;  // checkable, for this run only
  QAction* SaveMenu = nullptr;
  QAction* VerifyDatabaseMenu = nullptr;
  QAction* ExitMenu = nullptr;
  QAction* URLToClipboardMenu = nullptr;
  QAction* RequestHeaderToClipboardMenu = nullptr;
  QAction* ResponseHeadertoClipboardMenu = nullptr;
  QAction* HelpIndexMenu = nullptr;
  QAction* MorrowgateHomeMenu = nullptr;
  // The tool bar's commands (the buttons trigger them and follow their enabled state).
  QAction* RefreshAction = nullptr;
  QAction* ResetDatabaseAction = nullptr;
  QWidget* ToolBar = nullptr;
  QLineEdit* PortSkinEdit = nullptr;
  TSkinButton* ServerButton = nullptr;
  TSkinButton* RefreshButton = nullptr;
  TSkinButton* ShowMeButton = nullptr;
  TSkinButton* OrderByButton = nullptr;
  TSkinButton* ResetDatabaseButton = nullptr;
  TSkinPanel* TrafficPanel = nullptr;

 public:
  QTableView* HTTPTrafficDocumentDBGrid = nullptr;
  THTTPLogTableModel* HTTPLogDataSource = nullptr;

 private:
  // Owns the traffic panel with the list and the page control (Qt parent of both); declared
  // after the store objects, so the views that read them go first.
  std::unique_ptr<QSplitter> TrafficSplitter;
  TDetailPages* PageControl = nullptr;
  QStatusBar* SkinStatusBar = nullptr;
  THttpsCommands* HttpsCommands = nullptr;  // the HTTPS decryption items and their state

 public:
  // The Show Me item with this caption (or the View copy), for menus and tests.
  QAction* ShowMeItem(const QString& ACaption) const;
  QAction* ViewItem(const QString& ACaption) const;
  QAction* OrderByItem(const QString& ACaption) const;

  // Whether the proxy listens (the session's state; the server button's picture shows it).
  bool ServerRunning() const;
  TServerState ServerState() const { return Session.State(); }

  // Replaceable outside effects (tests substitute them): the save dialog, given the file types
  // and the suggested path, returning the chosen path or an empty text on cancel; the shell's
  // opening of a file or web address; and whether a program opens the compiled help file.
  std::function<QString(const QStringList& AFileTypes, const QString& ASuggestedPath)>
      SaveContentDialog;
  std::function<void(const QUrl& AUrl)> ShellOpen;
  std::function<bool()> HelpViewerAvailable;

  // The built-in help window while it is open, else nullptr.
  THelpWindow* HelpWindow() const;
  TLiveList* LiveList() const { return LiveList_; }
  // Copy as cURL and Resend Request, for the Edit menu and the list's context menu.
  TRequestCommands* RequestCommands() const { return RequestCommands_; }
  // Search box, host rule, column orders, HAR export; the list's right-click menu.
  TViewControl* ViewControl() const { return ViewControl_; }
  TRowContextMenu* RowContextMenu() const { return RowContextMenu_; }
  QLabel* ServerStatus() const { return ServerStatus_; }
  QLabel* RowsStatus() const { return RowsStatus_; }
  QLabel* RemoteStatus() const { return RemoteStatus_; }

  // Brings rows recorded since the last look into the list; returns how many it added.
  int AppendNewRows();
  // Tells the user, once, that the database file could not be used and was renamed to
  // ARenamedFile (a fresh one took its place). The store's start-up calls it.
  void DatabaseSetAside(const QString& ARenamedFile);

 public slots:
  void FormCreate();
  void StartUpMessage();
  void FormResize();
  void SkinFormActivate();
  void OpenLog();
  void ServerButtonClick();
  void RefreshButtonClick();
  void ResetDatabaseButtonClick();
  // Every Show Me and View item: sets the item's filter, then SyncFilterMenus. The named
  // handlers below are the items' own; each takes the clicked item (the filter is its data).
  void FilterMenuClick(QAction* AItem);
  void EverythingMenuClick(QAction* AItem) { FilterMenuClick(AItem); }
  void GETMenuClick(QAction* AItem) { FilterMenuClick(AItem); }
  void POSTMenuClick(QAction* AItem) { FilterMenuClick(AItem); }
  void SourcesMenuClick(QAction* AItem) { FilterMenuClick(AItem); }
  void AllImagesMenuClick(QAction* AItem) { FilterMenuClick(AItem); }
  void GIFMenuClick(QAction* AItem) { FilterMenuClick(AItem); }
  void JPEGMenuClick(QAction* AItem) { FilterMenuClick(AItem); }
  void PNGMenuClick(QAction* AItem) { FilterMenuClick(AItem); }
  void IconMenuClick(QAction* AItem) { FilterMenuClick(AItem); }
  void FLASHMenuClick(QAction* AItem) { FilterMenuClick(AItem); }
  void JSONMenuClick(QAction* AItem) { FilterMenuClick(AItem); }
  void FontsMenuClick(QAction* AItem) { FilterMenuClick(AItem); }
  // Every Order By item: selects the item's order, moves to the first row, checks the item.
  void OrderByMenuClick(QAction* AItem);
  void DateTimeMenuClick(QAction* AItem) { OrderByMenuClick(AItem); }
  void ElapsedMenuClick(QAction* AItem) { OrderByMenuClick(AItem); }
  void SizeMenuClick(QAction* AItem) { OrderByMenuClick(AItem); }
  void SyncFilterMenus(QAction* AItem);
  void FitLastColumn();
  void SaveMenuClick();
  void VerifyDatabaseMenuClick();
  void ExitMenuClick();
  void URLToClipboardMenuClick();
  void RequestHeaderToClipboardMenuClick();
  void ResponseHeadertoClipboardMenuClick();
  void HelpIndexMenuClick();
  void MorrowgateHomeMenuClick();
  void AllowRemoteClientsMenuClick();
  // A click on a column title orders by that column (again: the other way).
  void TrafficTitleClick(int AColumn);
  void UpdateStatusBar();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void BuildMenus();
  void BuildToolBar();
  void BuildTrafficList();
  void StartServer();
  void StopServer();
  void SetServerCaptions(const QString& ACaption);
  // Captions, pictures, the port edit and every command's enabled state from the server state.
  void ServerStateChanged(TServerState AState);
  // Every command's enabled state from the server's state and the store's work.
  void UpdateCommands();
  // Shows the writer's countdown while a stop stores what is queued.
  void ShowStopProgress(int AQueued, int ARemainingMs);
  // Makes AButton trigger AAction and follow its enabled state.
  static void BindButton(TSkinButton* AButton, QAction* AAction);
  void CopyFieldToClipboard(THTTPLogColumn AColumn);
  void SelectCurrentRow();
  void LoadSettings();
  void SaveSettings();
  void ShowServerState();  // tray icon and status bar
  void OpenBuiltInHelp(const QString& APage);
  // Connects AItem's triggering to AHandler behind the default error report.
  void OnTriggered(QAction* AItem, void (TMainForm::*AHandler)(QAction*));

  QString AppDir_;
  TServerControl ServerControl_{Session};
  bool StartUpPosted_ = false;
  bool SetAsideAnnounced_ = false;
  TLiveList* LiveList_ = nullptr;
  TRequestCommands* RequestCommands_ = nullptr;
  TViewControl* ViewControl_ = nullptr;
  TRowContextMenu* RowContextMenu_ = nullptr;
  QLabel* ServerStatus_ = nullptr;
  QLabel* RowsStatus_ = nullptr;
  QLabel* RemoteStatus_ = nullptr;
  QPointer<THelpWindow> HelpWindow_;  // deletes itself on close (Qt::WA_DeleteOnClose)
  QString SaveFolder_;                // where Save Content last wrote
  double TrafficShare_ = 0;           // the panel's share of the height; 0: a third
  long long SeenChanges_ = -1;        // store changes when the list last looked
  long long TotalRows_ = 0;           // rows in the table, counted while a filter hides some
  THTTPLogTotal Total_;               // counts them, learning from the unnarrowed list
  QElapsedTimer TotalAge_;            // since TotalRows_ was counted; invalid: count again
};
