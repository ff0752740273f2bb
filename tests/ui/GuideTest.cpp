// The guide and the program agree: every menu item and tool bar button the guide names exists,
// with the caption the guide gives it (in the state where the program shows that caption).
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <set>

#include "MainFormAccess.h"
#include "MainFormFixture.h"
#include "ui/skin/SkinButton.h"

namespace {

using GuideTest = MainFormTest;

QString Plain(QString ACaption) {
  return ACaption.remove(QLatin1Char('&'));
}

// The texts the guide marks with class="AClass", from every page.
std::set<QString> GuideNames(const QString& AClass) {
  std::set<QString> names;
  const QDir folder(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../docs/help"));
  const QRegularExpression marked(QStringLiteral("class=\"%1\">([^<]+)<").arg(AClass));
  for (const QString& page : folder.entryList({QStringLiteral("*.html")})) {
    QFile file(folder.filePath(page));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromLatin1(file.readAll()).simplified();
    for (auto match = marked.globalMatch(text); match.hasNext();)
      names.insert(match.next().captured(1).trimmed());
  }
  return names;
}

// Whether "Menu" or "Menu, Item" is on the window's menu bar now.
bool MenuPathExists(QMenuBar* ABar, const QString& APath) {
  const QStringList parts = APath.split(QStringLiteral(", "));
  for (QAction* top : ABar->actions()) {
    if (Plain(top->text()) != parts.front()) continue;
    if (parts.size() == 1) return true;
    for (QAction* item : top->menu()->actions())
      if (Plain(item->text()) == parts.mid(1).join(QStringLiteral(", "))) return true;
  }
  return false;
}

bool ButtonExists(QWidget* AToolBar, const QString& ACaption) {
  for (TSkinButton* button : AToolBar->findChildren<TSkinButton*>())
    if (Plain(button->text()) == ACaption) return true;
  return false;
}

TEST_F(GuideTest, EveryMenuItemAndButtonTheGuideNamesExists) {
  const std::set<QString> menus = GuideNames(QStringLiteral("menu"));
  const std::set<QString> buttons = GuideNames(QStringLiteral("button"));
  // The guide marks its commands; a page that lost its marks would pass untested.
  ASSERT_GE(menus.size(), 10u);
  ASSERT_GE(buttons.size(), 3u);
  StartWindow(false);
  const auto parts = Parts(*Form);
  std::set<QString> missingMenus, missingButtons;
  for (const QString& path : menus)
    if (!MenuPathExists(parts.MainMenu(), path)) missingMenus.insert(path);
  for (const QString& caption : buttons)
    if (!ButtonExists(parts.ToolBar(), caption)) missingButtons.insert(caption);
  // Some captions follow the server's state ("Stop Server"): look again while it runs.
  parts.PortSkinEdit()->setText(QString::number(FreePort()));
  parts.ServerButton()->click();
  ASSERT_TRUE(Form->ServerRunning());
  for (auto it = missingMenus.begin(); it != missingMenus.end();)
    it = MenuPathExists(parts.MainMenu(), *it) ? missingMenus.erase(it) : std::next(it);
  for (auto it = missingButtons.begin(); it != missingButtons.end();)
    it = ButtonExists(parts.ToolBar(), *it) ? missingButtons.erase(it) : std::next(it);
  for (const QString& path : missingMenus) ADD_FAILURE() << "no menu item " << path.toStdString();
  for (const QString& caption : missingButtons)
    ADD_FAILURE() << "no tool bar button " << caption.toStdString();
  parts.ServerButton()->click();
}

}  // namespace
