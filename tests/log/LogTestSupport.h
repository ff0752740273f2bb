#pragma once
// Helpers shared by the log tests: gzip bodies built with zlib, a store in a temporary folder.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "log/Database.h"
#include "log/HTTPLogTable.h"
#include "log/HTTPTrafficToDB.h"
#include "log/WriteHTTPLogTable.h"

struct TGzipOptions {
  std::string Name;     // FNAME when not empty
  std::string Comment;  // FCOMMENT when not empty
  std::string Extra;    // FEXTRA when not empty
  bool HeaderCrc = false;
};

// A single gzip member of APayload, written by zlib's own gzip writer.
QByteArray MakeGzip(const QByteArray& APayload, const TGzipOptions& AOptions = {});

// A connected database in a temporary AppDir with both handles open, as after start-up.
struct TTempStore {
  QTemporaryDir Dir;
  TDatabase Database;
  THTTPLogTable Browse{Database};
  TWriteHTTPLogTable Writer{Database};
  QObject Gui;  // lives in the test's main thread

  TTempStore();  // connects and opens both handles
  QString AppDir() const { return Dir.path() + QStringLiteral("/"); }
  TRecorderTarget Target() { return TRecorderTarget{&Database, &Writer, AppDir(), &Gui}; }
  QByteArray ErrorLog() const;  // the bytes of AppDir/error.log, empty when missing
};
