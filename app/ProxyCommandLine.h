#pragma once
// vantrel-proxy's command line: one table of options, so a new option is one entry here and one
// field below.
#include <QString>
#include <QStringList>
#include <cstdio>
#include <string>

#include "log/RecordBudget.h"
#include "log/TrafficDocument.h"
#include "proxy/HTTPProxyServer.h"

struct TProxyCommandLine {
  int Port = THTTPProxyServer::kDefaultPort;
  std::string Bind = "127.0.0.1";  // remote clients only by choice: --bind 0.0.0.0
  QString AppDir;                  // empty: the program's folder
  bool Record = true;
  qsizetype MaxContent = kDefaultMaxContent;
  qsizetype RecordMemory = kDefaultRecordMemory;
  bool Help = false;
  QString ExportHar;  // --export-har FILE: export instead of running the proxy
  QString Search;     // with --export-har: only the rows matching it
  QString ExportCa;   // --export-ca FILE: write the CA certificate there and end
  bool DecryptHttps = false;
  bool InsecureOrigins = false;
};

// Reads AArgs (the program's name first). Returns false after writing the reason (or the usage)
// to stderr; --help sets Help and returns true.
bool ParseProxyCommandLine(const QStringList& AArgs, TProxyCommandLine& VOptions);
// The usage text, one line per option.
void PrintProxyUsage(std::FILE* AOut);

// A byte count with an optional K, M or G suffix (powers of 1024); -1 when it is not one.
qsizetype ParseSize(const QString& AText);
