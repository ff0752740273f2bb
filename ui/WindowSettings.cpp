/*
 * Reads and writes the window's remembered settings in an INI file through QSettings.
 * LoadWindowSettings keeps the TWindowSettings default for each entry that is missing or unusable.
 * SaveWindowSettings writes every field back and throws when the write fails.
 */
#include "ui/WindowSettings.h"

#include <QSettings>
#include <stdexcept>

QString WindowSettingsFileName(const QString& AAppDir) {
  // AAppDir is joined as given, so it must already end with a path separator.
  return AAppDir + QStringLiteral("Vantrel.ini");
}

TWindowSettings LoadWindowSettings(const QString& AFileName) {
  QSettings ini(AFileName, QSettings::IniFormat);
  TWindowSettings result;
  result.ProxyPort = ini.value(QStringLiteral("Ports/Proxy"), result.ProxyPort).toString();
  result.Geometry = ini.value(QStringLiteral("Window/Geometry")).toByteArray();
  const double share = ini.value(QStringLiteral("Window/TrafficShare"), 0.0).toDouble();
  // A share the splitter could not give is ignored.
  result.TrafficShare = share > 0.0 && share < 1.0 ? share : 0.0;
  // Each width outside 1..9999 is dropped, and the list is kept only when exactly five remain, so
  // a stored 120,80,0,90,60 ends empty and the columns take their defaults.
  for (const QVariant& width : ini.value(QStringLiteral("List/ColumnWidths")).toList()) {
    const int value = width.toInt();
    if (value > 0 && value < 10000) result.ColumnWidths.append(value);
  }
  if (result.ColumnWidths.size() != 5) result.ColumnWidths.clear();
  result.SaveFolder = ini.value(QStringLiteral("Commands/SaveFolder")).toString();
  return result;
}

void SaveWindowSettings(const QString& AFileName, const TWindowSettings& ASettings) {
  QSettings ini(AFileName, QSettings::IniFormat);
  ini.setValue(QStringLiteral("Ports/Proxy"), ASettings.ProxyPort);
  // An older run's default port for URLs without one: an absolute URL without a port means 80.
  ini.remove(QStringLiteral("Ports/Web"));
  ini.setValue(QStringLiteral("Window/Geometry"), ASettings.Geometry);
  ini.setValue(QStringLiteral("Window/TrafficShare"), ASettings.TrafficShare);
  QVariantList widths;
  for (int width : ASettings.ColumnWidths) widths.append(width);
  ini.setValue(QStringLiteral("List/ColumnWidths"), widths);
  ini.setValue(QStringLiteral("Commands/SaveFolder"), ASettings.SaveFolder);
  // sync writes the file now, so status() reports on this save rather than on a later flush.
  ini.sync();
  if (ini.status() != QSettings::NoError)
    throw std::runtime_error(
        QStringLiteral("Cannot write the settings file \"%1\".").arg(AFileName).toStdString());
}
