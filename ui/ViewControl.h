#pragma once
// TViewControl: the traffic list's view beyond the Show Me filter. The search box at the right
// end of the tool bar (Ctrl+F focuses it, Escape clears it; the list follows a moment after the
// last key), with the match count in the status bar; the host rule (Only/Hide This Host) shown
// in the status bar with a button that clears it; the order by any column title (a second click
// reverses it; the arrow in the title and Order By's check marks follow every order change); the
// search index's progress while it catches up; and File > "Export HAR..." of the rows in view.
// GUI thread only; a failure is shown by the default error report.
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "log/HTTPLogView.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QStatusBar;
class QTableView;
class QToolButton;
class THTTPLogTable;

class TViewControl : public QObject {
  Q_OBJECT
 public:
  // The search wait after a key press, so typing a word reads the table once.
  static constexpr int kSearchDelayMs = 60;

  // Adds the search box to AToolBar's layout, its labels to AStatusBar and "Export HAR..." to
  // AFileMenu before ABeforeItem. AWindow: the Ctrl+F scope and the dialogs' parent.
  TViewControl(THTTPLogTable& ATable, QTableView& AGrid, QMenu& AOrderByMenu, QWidget& AToolBar,
               QStatusBar& AStatusBar, QMenu& AFileMenu, QAction* ABeforeItem, QWidget* AWindow);

  QLineEdit* SearchBox() const { return SearchBox_; }
  QLabel* SearchStatus() const { return SearchStatus_; }
  QLabel* HostStatus() const { return HostStatus_; }
  QLabel* IndexStatus() const { return IndexStatus_; }
  QAction* ExportHARMenu() const { return ExportHARMenu_; }
  QToolButton* ClearHostButton() const { return ClearHost_; }

  // Asks for the HAR file's path (suggested path in, "" on cancel); replaceable by tests.
  std::function<QString(const QString& ASuggestedPath)> HARPathDialog;

  // Searches for AText now (the box's delayed search ends here).
  void SetSearch(const QString& AText);
  // A click on a column title: that column's order, or the other way on a second click.
  void TitleClick(int AColumn);
  // The arrow in the titles and the Order By check marks, after any change of order.
  void ShowOrder();
  // Only / hide the host of the current row; clear the rule.
  void OnlyThisHost();
  void HideThisHost();
  void ClearHostRule();
  // File > Export HAR: the rows in view, in the list's order.
  void ExportHAR();
  // The status bar's search, host rule and index texts.
  void UpdateStatus();

 signals:
  void ViewChanged();  // the rows shown changed (the window recounts)

 private:
  void SetHostRule(bool AOnly);
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

  THTTPLogTable& Table_;
  QTableView& Grid_;
  QMenu& OrderByMenu_;
  QWidget* Window_;
  QLineEdit* SearchBox_ = nullptr;
  QLabel* SearchStatus_ = nullptr;
  QLabel* HostStatus_ = nullptr;
  QLabel* IndexStatus_ = nullptr;
  QToolButton* ClearHost_ = nullptr;
  QAction* ExportHARMenu_ = nullptr;
  QTimer SearchDelay_;
  QTimer IndexPoll_;
  QString HARFolder_;
};
