#pragma once
// What the window remembers between runs, in an INI file beside the program (AppDir +
// "Vantrel.ini"): the port edits, the window's geometry, the traffic panel's share of the
// height, the list's column widths and the folder Save Content last wrote to. A missing file or
// entry gives the defaults; a first run places the window by its own rule. GUI thread only.
#include <QByteArray>
#include <QList>
#include <QString>

struct TWindowSettings {
  QString ProxyPort = QStringLiteral("1080");
  QByteArray Geometry;      // QWidget::saveGeometry; empty: never saved
  double TrafficShare = 0;  // traffic panel height / client height; 0: a third
  QList<int> ColumnWidths;  // the list's first five columns; empty: their defaults
  QString SaveFolder;       // empty: none yet
};

QString WindowSettingsFileName(const QString& AAppDir);
TWindowSettings LoadWindowSettings(const QString& AFileName);
// Throws std::runtime_error naming the file when it cannot be written.
void SaveWindowSettings(const QString& AFileName, const TWindowSettings& ASettings);
