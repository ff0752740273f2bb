#pragma once
// TSpoolFile: one body that did not fit the recorder's memory budget, in a temporary file under
// AppDir/Temp ("spool-<pid>-<n>", 0600: bodies hold cookies and passwords). The file is removed
// when the object goes (once the row is stored, or the document dropped); files that a process
// no longer running left behind are removed at start-up by RemoveLeftSpoolFiles.
#include <QMetaType>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

class TSpoolFile {
 public:
  // Creates the file in AFolder (made 0700 when missing); throws std::runtime_error.
  explicit TSpoolFile(const QString& AFolder);
  ~TSpoolFile();  // closes and removes the file
  TSpoolFile(const TSpoolFile&) = delete;
  TSpoolFile& operator=(const TSpoolFile&) = delete;

  // Appends the bytes; throws std::runtime_error (disk full, I/O error).
  void Append(const char* AData, std::size_t ASize);
  int64_t Size() const { return Size_; }
  // Reads up to ASize bytes from AOffset into ABuffer; returns how many (0 at the end). Throws
  // std::runtime_error on an I/O error.
  std::size_t ReadAt(int64_t AOffset, char* ABuffer, std::size_t ASize) const;
  const QString& Path() const { return Path_; }

 private:
  QString Path_;
  int Fd_ = -1;
  int64_t Size_ = 0;
};

// A row value that stands for a Content kept in a spool file: the writer streams the file into
// the row's blob in pieces instead of binding the bytes.
struct TSpooledContent {
  std::shared_ptr<const TSpoolFile> File;
};
Q_DECLARE_METATYPE(TSpooledContent)

// AppDir/Temp.
QString SpoolFolder(const QString& AAppDir);
// Removes the spool files in AFolder whose process is no longer running; returns how many.
int RemoveLeftSpoolFiles(const QString& AFolder);
