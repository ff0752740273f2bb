// Shows the detail pages for one recorded row of an AppDir, for looking at them (screenshots):
//   vantrel_detail_show APPDIR ROW PAGE [SECONDS]
// ROW counts from 0 in the default order, PAGE from 0 ("Summary") to 4 ("Content"). The window
// closes itself after SECONDS (default 5, at most 60).
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "log/Database.h"
#include "log/HTTPLogTable.h"
#include "ui/detail/DetailPages.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: vantrel_detail_show APPDIR ROW PAGE [SECONDS]\n");
    return 2;
  }
  QString appDir = QString::fromLocal8Bit(argv[1]);
  if (!appDir.endsWith(u'/')) appDir += u'/';
  const int row = std::atoi(argv[2]);
  const int page = std::clamp(std::atoi(argv[3]), 0, 4);
  const int seconds = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 60) : 5;

  TDatabase database;
  database.SetDirectory(appDir + QStringLiteral("Database"));
  database.Connect();
  THTTPLogTable table(database);
  table.SetReadOnly(true);
  TDetailPages pages(table);
  pages.CreateContentViewers();
  pages.SetAppDir(appDir);
  QObject::connect(&table, &THTTPLogTable::CurrentRowChanged, &pages,
                   &TDetailPages::HTTPLogTableCurrentRowChanged);
  table.Open();
  if (row >= 0 && row < table.RecordCount()) table.MoveTo(row);
  pages.setCurrentIndex(page);
  pages.setWindowTitle(QStringLiteral("Detail pages"));
  pages.setGeometry(0, 0, 1100, 620);
  pages.show();
  QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
  return app.exec();
}
