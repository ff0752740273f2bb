#pragma once
// Helpers shared by the log tests: gzip bodies built with zlib, a store in a temporary folder.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <map>
#include <memory>
#include <string>

#include "RowSeeding.h"
#include "log/Database.h"
#include "log/HTTPLogTable.h"
#include "log/HTTPLogWriter.h"
#include "log/WriteHTTPLogTable.h"
#include "proxy/HTTPProxyServer.h"
#include "record/HTTPTrafficToDB.h"

struct TGzipOptions {
  std::string Name;     // FNAME when not empty
  std::string Comment;  // FCOMMENT when not empty
  std::string Extra;    // FEXTRA when not empty
  bool HeaderCrc = false;
};

// A single gzip member of APayload, written by zlib's own gzip writer.
QByteArray MakeGzip(const QByteArray& APayload, const TGzipOptions& AOptions = {});

// A connected database in a temporary AppDir with the list's handle open and the writer
// running, as after start-up.
struct TTempStore {
  QTemporaryDir Dir;
  TDatabase Database;
  THTTPLogTable Browse{Database};
  TWriteHTTPLogTable WriteTable{Database};
  THTTPLogWriter Writer;
  THTTPTrafficToDB TrafficToDB{Writer};

  explicit TTempStore(const TLogWriterLimits& ALimits = {});  // connects, opens, starts
  QString AppDir() const { return Dir.path() + QStringLiteral("/"); }
  QByteArray ErrorLog() const;  // the bytes of AppDir/error.log, empty when missing
  // Waits (at most 20 s) until the writer has committed everything handed to it.
  bool Drain();
  // The rows now in the table, through the list's handle.
  int Rows();
  // Waits (at most 20 s) until the table holds at least ARows rows: a relayed document reaches
  // the writer only after the browser has its response.
  bool WaitRows(int ARows);
};

// An in-process proxy on a loopback port of its own whose documents go to ARecorder.
struct TRecordingProxy {
  THTTPProxyServer Server;
  explicit TRecordingProxy(THTTPTrafficToDB& ARecorder) {
    TBinding& binding = Server.AddBinding();
    binding.IP = "127.0.0.1";
    binding.Port = 0;
    Server.OnHTTPDocument = ARecorder.Handler();
    Server.SetActive(true);
  }
  ~TRecordingProxy() { Server.SetActive(false); }
  int Port() { return Server.Bindings()[0].Port; }
};
