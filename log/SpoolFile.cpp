/*
 * Keeps a body in a private temporary file. The constructor makes the folder and a new file named
 * by process id and a process-wide counter. Append writes at the running end, ReadAt reads any
 * range, and the destructor closes and unlinks the file. Each failure becomes a std::runtime_error
 * carrying the path and errno's text. RemoveLeftSpoolFiles reads the pid back out of each name to
 * tell a live process's files from those left behind.
 */
#include "log/SpoolFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Shared by every thread of the process; together with the pid it keeps names apart, and O_EXCL
// refuses any name that already exists.
std::atomic<uint64_t> NextSpool{0};

// Must be built right after the failing call, while errno still holds that call's reason.
std::runtime_error SpoolError(const char* AWhat, const QString& APath) {
  return std::runtime_error(std::string(AWhat) + " " + QFile::encodeName(APath).toStdString() +
                            ": " + std::strerror(errno));
}

}  // namespace

TSpoolFile::TSpoolFile(const QString& AFolder) {
  // mkpath also succeeds when the folder already exists, so the chmod below narrows access to the
  // owner in either case.
  if (!QDir().mkpath(AFolder)) throw SpoolError("Could not create the folder", AFolder);
  ::chmod(QFile::encodeName(AFolder).constData(), 0700);
  Path_ = QDir(AFolder).filePath(QStringLiteral("spool-%1-%2")
                                     .arg(::getpid())
                                     .arg(NextSpool.fetch_add(1, std::memory_order_relaxed)));
  Fd_ = ::open(QFile::encodeName(Path_).constData(),
               O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_TRUNC, 0600);
  if (Fd_ < 0) throw SpoolError("Could not create the temporary file", Path_);
}

TSpoolFile::~TSpoolFile() {
  if (Fd_ >= 0) ::close(Fd_);
  ::unlink(QFile::encodeName(Path_).constData());
}

void TSpoolFile::Append(const char* AData, std::size_t ASize) {
  while (ASize > 0) {
    // Writing at Size_ keeps the end in Size_ alone, whatever the descriptor's offset; a short
    // write loops on the rest, and EINTR retries.
    const ssize_t written = ::pwrite(Fd_, AData, ASize, static_cast<off_t>(Size_));
    if (written < 0) {
      if (errno == EINTR) continue;
      throw SpoolError("Could not write the temporary file", Path_);
    }
    AData += written;
    ASize -= static_cast<std::size_t>(written);
    Size_ += written;
  }
}

std::size_t TSpoolFile::ReadAt(int64_t AOffset, char* ABuffer, std::size_t ASize) const {
  for (;;) {
    const ssize_t got = ::pread(Fd_, ABuffer, ASize, static_cast<off_t>(AOffset));
    // A short read is returned as it is and 0 means the end, so callers loop until they have what
    // they need.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw SpoolError("Could not read the temporary file", Path_);
  }
}

QString SpoolFolder(const QString& AAppDir) {
  return QDir(AAppDir).filePath(QStringLiteral("Temp"));
}

int RemoveLeftSpoolFiles(const QString& AFolder) {
  int removed = 0;
  const QStringList names =
      QDir(AFolder).entryList({QStringLiteral("spool-*")}, QDir::Files | QDir::Hidden);
  for (const QString& name : names) {
    const QStringList parts = name.split(QLatin1Char('-'));
    bool ok = false;
    // A name such as spool-1234-7 splits into three parts; any other shape leaves ok false, and
    // the file is removed.
    const qint64 pid = parts.size() == 3 ? parts[1].toLongLong(&ok) : 0;
    // A file of a process that still runs (another Vantrel on the same folder) is its own.
    if (ok && pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    if (QFile::remove(QDir(AFolder).filePath(name))) ++removed;
  }
  return removed;
}
