/*
 * Writes error.log lines under one process-wide mutex: WriteErrorLog formats the line, Append
 * opens the file, rotates it when the line would pass the limit and writes the line whole. On
 * failure the message goes to stderr and to the listener, which is copied under the lock and
 * called after the lock is released.
 */
#include "log/ErrorLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::function<void(const QString&)>& Listener() {
  static std::function<void(const QString&)> listener;  // guarded by Lock()
  return listener;
}

// Opens the file for appending, 0600 (an existing one is brought to 0600); -1 with errno set.
int OpenForAppend(const QByteArray& APath) {
  const int fd = ::open(APath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // The mode given to open applies only to a new file, so fchmod brings an existing one to 0600 as
  // well.
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

bool WriteAll(int AFd, const QByteArray& ABytes) {
  const char* p = ABytes.constData();
  qsizetype left = ABytes.size();
  while (left > 0) {
    const ssize_t written = ::write(AFd, p, static_cast<std::size_t>(left));
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, so the loop cannot spin.
    if (written <= 0) return false;
    p += written;
    left -= written;
  }
  return true;
}

// Appends the line, rotating first when it would pass the limit; the reason on failure.
QString Append(const QString& AFileName, const QByteArray& ALine) {
  const QByteArray path = QFile::encodeName(AFileName);
  int fd = OpenForAppend(path);
  if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
  struct stat status {};
  // An empty file is never rotated, so a line longer than the limit still goes into a fresh file;
  // e.g. a 1,048,000-byte file plus a 600-byte line passes 1,048,576 and rotates.
  if (::fstat(fd, &status) == 0 && status.st_size > 0 &&
      status.st_size + ALine.size() > kErrorLogRotateBytes) {
    ::close(fd);
    const QByteArray old = QFile::encodeName(AFileName + QStringLiteral(".1"));
    // The full file is kept whole as error.log.1; without the rename the line still goes on.
    ::rename(path.constData(), old.constData());
    fd = OpenForAppend(path);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
  }
  const bool written = WriteAll(fd, ALine);
  // errno is saved before close, which may overwrite it; EIO is reported when the failed write
  // left errno zero.
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) return QString::fromLocal8Bit(std::strerror(writeErrno ? writeErrno : EIO));
  if (!closed) return QString::fromLocal8Bit(std::strerror(errno));
  return QString();
}

}  // namespace

bool WriteErrorLog(const QString& AAppDir, const QString& AMessage) {
  const QLocale locale = QLocale::system();
  const QDateTime now = QDateTime::currentDateTime();
  const QString line = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                       locale.toString(now.time(), QLocale::LongFormat) + QLatin1String(" - ") +
                       AMessage + QLatin1String("\r\n");
  const QString fileName = QDir(AAppDir).filePath(QStringLiteral("error.log"));
  std::function<void(const QString&)> listener;
  QString failure;
  {
    const std::lock_guard<std::mutex> hold(Lock());
    // toLatin1 writes any character outside Latin-1 as a question mark.
    const QString reason = Append(fileName, line.toLatin1());
    if (reason.isEmpty()) return true;
    failure = QStringLiteral("Could not write %1 (%2): %3").arg(fileName, reason, AMessage);
    listener = Listener();
  }
  std::fprintf(stderr, "vantrel: %s\n", failure.toLocal8Bit().constData());
  // Called outside the lock, so a listener that writes to the log again does not deadlock on the
  // mutex.
  if (listener) listener(failure);
  return false;
}

void SetErrorLogFailureListener(std::function<void(const QString& AMessage)> AListener) {
  const std::lock_guard<std::mutex> hold(Lock());
  Listener() = std::move(AListener);
}
