#include "log/ErrorLog.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QSaveFile>

bool WriteErrorLog(const QString& AAppDir, const QString& AMessage) {
  const QLocale locale = QLocale::system();
  const QDateTime now = QDateTime::currentDateTime();
  const QString line = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                       locale.toString(now.time(), QLocale::LongFormat) + QLatin1String(" - ") +
                       AMessage + QLatin1String("\r\n");
  QSaveFile file(QDir(AAppDir).filePath(QStringLiteral("error.log")));
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QByteArray bytes = line.toLatin1();
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}
