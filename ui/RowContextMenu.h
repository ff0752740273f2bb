#pragma once
// The traffic list's right-click menu: the row commands, each the window's own menu item run on
// the row clicked (which becomes the current row first): Copy URL, Copy Request Header, Copy
// Response Header, Copy as cURL, Resend Request, Save Content, then Only This Host and Hide This
// Host. An item whose window command is missing or disabled shows disabled. GUI thread only.
#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QPoint;
class QTableView;
class TViewControl;

class TRowContextMenu : public QObject {
  Q_OBJECT
 public:
  // AEditMenu and AFileMenu hold the commands (found by caption, access keys ignored).
  TRowContextMenu(QTableView& AGrid, QMenu& AEditMenu, QMenu& AFileMenu, TViewControl& AView);

  // The menu as it would show now (the caller owns it).
  QMenu* Build();
  // Right-click at APos (viewport coordinates): selects the row there and shows the menu.
  void Popup(const QPoint& APos);

 private:
  QAction* Command(const char* ACaption) const;

  QTableView& Grid_;
  QMenu& EditMenu_;
  QMenu& FileMenu_;
  TViewControl& View_;
};
