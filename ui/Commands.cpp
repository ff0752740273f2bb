#include "ui/Commands.h"

#include <QFile>
#include <stdexcept>

std::optional<QString> SaveContentRefusal(int AStatusCode, qint64 AContentLength) {
  if (AStatusCode != 200) {
    return QStringLiteral("No content available. Please, check Status Code.");
  }
  if (AContentLength == 0) {
    return QStringLiteral("No content available. Please, check Content-Length.");
  }
  return std::nullopt;
}

QStringList SaveContentFileTypes(const QString& AContentType, const QString& AExtension) {
  return {AContentType + QStringLiteral(" (*") + AExtension + QLatin1Char(')'),
          QStringLiteral("All files (*.*)")};
}

void WriteContentFile(const QString& APath, const QByteArray& ABytes) {
  QFile file(APath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw std::runtime_error(QStringLiteral("Cannot create file \"%1\". %2")
                                 .arg(APath, file.errorString())
                                 .toStdString());
  }
  if (file.write(ABytes) != ABytes.size() || !file.flush()) {
    throw std::runtime_error(QStringLiteral("Cannot write file \"%1\". %2")
                                 .arg(APath, file.errorString())
                                 .toStdString());
  }
}
