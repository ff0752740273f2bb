/*
 * Keeps the Show Me, View and Order By menus in step. The item tables are static and built once. A
 * triggered item is checked in its own menu by identity, or in both filter menus by caption,
 * because the View menu's items are separate copies made by CopyMenuItems. ParentMenu rejects any
 * sender that is not an item of a menu.
 */
#include "ui/FilterMenus.h"

#include <QAction>
#include <QMenu>
#include <stdexcept>

const std::vector<TFilterItem>& ShowMeItems() {
  // Error rows include StatusCode <= 0, so requests with no valid status count as errors.
  static const std::vector<TFilterItem> items = {
      {"&Everything", ""},
      {nullptr, nullptr},
      {"HTTP GET", "HTTP = 'GET'"},
      {"HTTP POST", "HTTP = 'POST'"},
      {"Other Methods", "HTTP <> 'GET' and HTTP <> 'POST'"},
      {"Tunnels", "HTTP = 'CONNECT'"},
      {nullptr, nullptr},
      {"Errors (4xx, 5xx and failed)", "StatusCode >= 400 or StatusCode <= 0"},
      {nullptr, nullptr},
      {"Source Codes",
       "ContentFileExtension = '.htm' or ContentFileExtension = '.xml' or "
       "ContentFileExtension = '.css' or ContentFileExtension = '.js'"},
      {nullptr, nullptr},
      {"All Images",
       "ContentFileExtension = '.gif' or ContentFileExtension = '.jpg' or "
       "ContentFileExtension = '.png'"},
      {"GIF", "ContentFileExtension = '.gif'"},
      {"JPEG", "ContentFileExtension = '.jpg'"},
      {"PNG", "ContentFileExtension = '.png'"},
      {"Icon", "ContentFileExtension = '.ico'"},
      {nullptr, nullptr},
      {"Flash", "ContentFileExtension = '.swf'"},
      {nullptr, nullptr},
      {"JSON", "ContentFileExtension = '.json'"},
      {"Fonts",
       "ContentFileExtension = '.woff2' or ContentFileExtension = '.woff' or "
       "ContentFileExtension = '.ttf' or ContentFileExtension = '.otf'"},
  };
  return items;
}

const std::vector<TOrderItem>& OrderByItems() {
  static const std::vector<TOrderItem> items = {
      {"Request Time", ""},
      {"Time to Load", "Elapsed"},
      {"Size", "Size"},
  };
  return items;
}

QMenu* ParentMenu(QAction* AItem) {
  // qobject_cast returns null when the parent is not a QMenu, so a loose action is rejected as
  // well.
  QMenu* menu = AItem != nullptr ? qobject_cast<QMenu*>(AItem->parent()) : nullptr;
  if (menu == nullptr) throw std::invalid_argument("The sender is not a menu item");
  return menu;
}

void SyncFilterMenus(QMenu* AShowMeMenu, QMenu* AViewMenu, QAction* AItem) {
  // The call is made only for its throw; the returned menu is not needed.
  ParentMenu(AItem);  // validates the sender
  const QString caption = AItem->text();
  for (QMenu* menu : {AShowMeMenu, AViewMenu}) {
    // Matching by caption is needed because the copies are distinct QActions with the same text.
    for (QAction* item : menu->actions()) item->setChecked(item->text() == caption);
  }
}

void CheckMenuItemExclusive(QAction* AItem) {
  for (QAction* item : ParentMenu(AItem)->actions()) item->setChecked(item == AItem);
}

std::vector<QAction*> CopyMenuItems(QMenu* ASource, QMenu* ATarget) {
  std::vector<QAction*> copies;
  for (QAction* item : ASource->actions()) {
    // Each copy is parented to ATarget, which owns it. The copy is a new QAction and takes over
    // none of the source's signal connections.
    auto* copy = new QAction(item->text(), ATarget);
    copy->setSeparator(item->isSeparator());
    copy->setCheckable(item->isCheckable());
    copy->setChecked(item->isChecked());
    copy->setEnabled(item->isEnabled());
    copy->setData(item->data());
    ATarget->addAction(copy);
    copies.push_back(copy);
  }
  return copies;
}
