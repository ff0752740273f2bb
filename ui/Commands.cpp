/*
 * Provides the window-free steps of Save Content: deciding whether a row may be saved, building
 * the save dialog's type filters, suggesting a file name from the URL, and writing the bytes to
 * disk, with failures turned into std::runtime_error.
 */
#include "ui/Commands.h"

#include <QFile>
#include <QUrl>
#include <stdexcept>

// The status is checked first, so status 404 with length 0 is refused with the Status Code
// message.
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

QString SuggestedContentFileName(const QString& AURL, const QString& AExtension) {
  // The last segment as sent, decoded only then: an encoded '/' belongs to the name.
  const QString path = QUrl(AURL, QUrl::TolerantMode).path(QUrl::FullyEncoded);
  QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(u'/') + 1).toUtf8());
  for (QChar& c : name) {
    if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c == u'\x7f') c = u'_';
  }
  // "." and ".." would name directories, so they fall back to "index".
  if (name == QLatin1String(".") || name == QLatin1String("..")) name.clear();
  if (name.isEmpty()) name = QStringLiteral("index");
  // For example, "api" with ".json" becomes "api.json", while "a.tar" stays as it is.
  if (!name.contains(u'.') && !AExtension.isEmpty()) name += AExtension;
  return name;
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
