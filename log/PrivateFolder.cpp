/*
 * Makes a folder private to its owner: creates it when missing, sets it to 0700 and each file
 * directly inside it to 0600.
 */
#include "log/PrivateFolder.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

bool MakePrivateFolder(const QString& AFolder) {
  if (!QDir().mkpath(AFolder)) return false;
  bool ok = ::chmod(QFile::encodeName(AFolder).constData(), 0700) == 0;
  const QDir folder(AFolder);
  for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    // A failed chmod clears ok, but the loop still tightens every remaining file.
    ok = ::chmod(QFile::encodeName(folder.filePath(name)).constData(), 0600) == 0 && ok;
  }
  return ok;
}
