/*
 * Builds a new popup menu on each right-click over the grid and deletes it when exec returns. The
 * first six items stand in for window actions found by caption in the Edit and File menus;
 * triggering one triggers that action, so the command logic and its enabled state stay with the
 * window. The two host items call the view control directly, wrapped in RunGuarded.
 */
#include "ui/RowContextMenu.h"

#include <QAction>
#include <QMenu>
#include <QTableView>
#include <functional>
#include <memory>

#include "ui/NotifyApplication.h"
#include "ui/TrafficListModel.h"
#include "ui/ViewControl.h"

namespace {

QString WithoutAccessKeys(QString AText) {
  // Removing the ampersands lets "&Resend Request" match "Resend Request".
  return AText.remove(QLatin1Char('&'));
}

}  // namespace

TRowContextMenu::TRowContextMenu(QTableView& AGrid, QMenu& AEditMenu, QMenu& AFileMenu,
                                 TViewControl& AView)
    : QObject(&AGrid), Grid_(AGrid), EditMenu_(AEditMenu), FileMenu_(AFileMenu), View_(AView) {
  Grid_.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&Grid_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& APos) { Popup(APos); });
}

QAction* TRowContextMenu::Command(const char* ACaption) const {
  // The Edit menu is searched before the File menu, and the first match wins.
  for (QMenu* menu : {&EditMenu_, &FileMenu_}) {
    for (QAction* item : menu->actions()) {
      if (WithoutAccessKeys(item->text()) == QLatin1String(ACaption)) return item;
    }
  }
  return nullptr;
}

QMenu* TRowContextMenu::Build() {
  auto* menu = new QMenu(&Grid_);
  menu->setObjectName(QStringLiteral("RowContextMenu"));
  // An exchange still in flight has no stored row for the commands to act on.
  const auto* model = qobject_cast<const THTTPLogTableModel*>(Grid_.model());
  const QModelIndex current = Grid_.currentIndex();
  // If the model is not the traffic model, any valid current index counts as a row.
  const bool onRow = current.isValid() && (model == nullptr || !model->IsLiveRow(current.row()));
  // Caption shown, and the window command it runs. Copy as cURL and Resend Request are the Edit
  // menu's items of those names.
  static const struct {
    const char* Caption;
    const char* Command;
  } kCommands[] = {
      {"Copy URL", "Copy URL to Clipboard"},
      {"Copy Request Header", "Copy Request Header to Clipboard"},
      {"Copy Response Header", "Copy Response Header to Clipboard"},
      {"Copy as cURL", "Copy as cURL"},
      {"Resend Request", "Resend Request"},
      {"Save Content", "Save Content"},
  };
  for (const auto& entry : kCommands) {
    QAction* item = menu->addAction(QString::fromLatin1(entry.Caption));
    QAction* command = Command(entry.Command);
    // The enabled state is copied when the menu is built; the menu exists only while exec runs.
    item->setEnabled(onRow && command != nullptr && command->isEnabled());
    // A command that is not found leaves the item disabled and unconnected.
    if (command != nullptr) connect(item, &QAction::triggered, command, &QAction::trigger);
  }
  menu->addSeparator();
  const auto hostItem = [&](const char* ACaption, std::function<void()> ACommand) {
    QAction* item = menu->addAction(QString::fromLatin1(ACaption));
    item->setEnabled(onRow);
    // View_ is the context object, so the connection ends if the view is destroyed first.
    connect(item, &QAction::triggered, &View_,
            [command = std::move(ACommand)] { TNotifyApplication::RunGuarded(command); });
  };
  hostItem("Only This Host", [this] { View_.OnlyThisHost(); });
  hostItem("Hide This Host", [this] { View_.HideThisHost(); });
  return menu;
}

void TRowContextMenu::Popup(const QPoint& APos) {
  const QModelIndex index = Grid_.indexAt(APos);
  // Right-clicking empty space keeps the previous current row.
  if (index.isValid()) Grid_.setCurrentIndex(index);
  // The unique_ptr deletes the menu once exec returns.
  std::unique_ptr<QMenu> menu(Build());
  menu->exec(Grid_.viewport()->mapToGlobal(APos));
}
