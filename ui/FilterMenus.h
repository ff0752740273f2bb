#pragma once
// The Show Me, View and Order By menus: their items, and the check-mark rules that keep them in
// step. Menu items are QActions owned by (parented to) their QMenu. GUI thread only.
#include <QString>
#include <vector>

class QAction;
class QMenu;

struct TFilterItem {
  const char* Caption;     // nullptr for a separator
  const char* Expression;  // "" for no filter
};
// The Show Me items in order, separators included.
const std::vector<TFilterItem>& ShowMeItems();

struct TOrderItem {
  const char* Caption;
  const char* IndexName;  // the browse handle's order name
};
const std::vector<TOrderItem>& OrderByItems();

// The menu that owns AItem; throws std::invalid_argument when AItem is null or not a menu item.
QMenu* ParentMenu(QAction* AItem);

// Checks, in both filter menus, every item whose caption equals AItem's (case-sensitive) and
// unchecks every other item, separators included.
void SyncFilterMenus(QMenu* AShowMeMenu, QMenu* AViewMenu, QAction* AItem);
// Checks AItem (by identity) in its menu and unchecks every other item of that menu.
void CheckMenuItemExclusive(QAction* AItem);
// Appends to ATarget a copy of every item of ASource, in order, separators included, with the
// same caption, check mark, enabled state and data. Returns the copies (separators included).
std::vector<QAction*> CopyMenuItems(QMenu* ASource, QMenu* ATarget);
