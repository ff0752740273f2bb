// vantrel-proxy: the proxy and its recorder without a window.
//   vantrel-proxy [--port N] [--bind ADDR] [--app-dir DIR] [--max-content BYTES] [--no-record]
//   vantrel-proxy [--app-dir DIR] --export-har FILE [--search TEXT]   (writes a HAR file, exits)
// The log writer's thread stores every document; the main thread only waits for SIGINT or
// SIGTERM, then stops the proxy, lets the writer store everything queued, closes the database
// and ends. A traffic log that cannot be opened for writing ends the program with status 1.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <cstdio>
#include <exception>
#include <string>

#include "log/Database.h"
#include "log/HARCommand.h"
#include "log/HTTPLogWriter.h"
#include "log/WriteHTTPLogTable.h"
#include "proxy/HTTPProxyServer.h"
#include "proxy/IntegerReading.h"
#include "record/HTTPTrafficToDB.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here: one byte into the self-pipe.
  [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &byte, 1);
}

struct TOptions {
  int Port = THTTPProxyServer::kDefaultPort;
  std::string Bind = "127.0.0.1";  // remote clients only by choice: --bind 0.0.0.0
  QString AppDir;
  bool Record = true;
  qsizetype MaxContent = kDefaultMaxContent;
  QString ExportHar;  // --export-har FILE: export instead of running the proxy
  QString Search;
};

// A byte count with an optional K, M or G suffix (powers of 1024); -1 when it is not one.
qsizetype ParseSize(const QString& AText) {
  QString text = AText.trimmed();
  qsizetype unit = 1;
  if (text.endsWith(QLatin1Char('K'), Qt::CaseInsensitive)) unit = qsizetype(1) << 10;
  if (text.endsWith(QLatin1Char('M'), Qt::CaseInsensitive)) unit = qsizetype(1) << 20;
  if (text.endsWith(QLatin1Char('G'), Qt::CaseInsensitive)) unit = qsizetype(1) << 30;
  if (unit > 1) text.chop(1);
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  if (!ok || value <= 0 || value > (qlonglong(1) << 40) / unit) return -1;
  return static_cast<qsizetype>(value) * unit;
}

void Usage(std::FILE* AOut = stderr) {
  std::fprintf(AOut,
               "usage: vantrel-proxy [--port N] [--bind ADDR] [--app-dir DIR] "
               "[--max-content BYTES[K|M|G]] [--no-record]\n"
               "  --port N         listening port (default 1080; 0 lets the system choose)\n"
               "  --bind ADDR      listening address (default 127.0.0.1; 0.0.0.0 allows remote "
               "clients)\n"
               "  --app-dir DIR    the folder holding Database/ (default: the program's folder)\n"
               "  --max-content N  the largest body stored, and the inflation limit for gzip "
               "bodies (default 256M)\n"
               "  --no-record      relay only; record nothing\n"
               "  --export-har FILE  write the recorded rows to FILE as HAR 1.2 and exit\n"
               "  --search TEXT    with --export-har: only the rows matching TEXT, as the "
               "window's search finds them\n");
}

// Returns false (after a message) on a bad command line.
bool ParseOptions(const QStringList& AArgs, TOptions& VOptions) {
  for (int i = 1; i < AArgs.size(); ++i) {
    const QString& arg = AArgs[i];
    const bool hasValue = i + 1 < AArgs.size();
    if (arg == QLatin1String("--no-record")) {
      VOptions.Record = false;
    } else if (arg == QLatin1String("--port") && hasValue) {
      VOptions.Port = ParseIntOrDefault(AArgs[++i].toStdString(), -1);
      // 0 lets the system choose a free port; the line printed at start names it.
      if (VOptions.Port < 0 || VOptions.Port > 65535) {
        std::fprintf(stderr, "vantrel-proxy: invalid port %s\n", qPrintable(AArgs[i]));
        return false;
      }
    } else if (arg == QLatin1String("--bind") && hasValue) {
      VOptions.Bind = AArgs[++i].toStdString();
    } else if (arg == QLatin1String("--max-content") && hasValue) {
      VOptions.MaxContent = ParseSize(AArgs[++i]);
      if (VOptions.MaxContent < 0) {
        std::fprintf(stderr, "vantrel-proxy: invalid size %s\n", qPrintable(AArgs[i]));
        return false;
      }
    } else if (arg == QLatin1String("--app-dir") && hasValue) {
      VOptions.AppDir = AArgs[++i];
    } else if (arg == QLatin1String("--export-har") && hasValue) {
      VOptions.ExportHar = AArgs[++i];
    } else if (arg == QLatin1String("--search") && hasValue) {
      VOptions.Search = AArgs[++i];
    } else {
      Usage();
      return false;
    }
  }
  if (!VOptions.Search.isEmpty() && VOptions.ExportHar.isEmpty()) {
    std::fprintf(stderr, "vantrel-proxy: --search goes with --export-har\n");
    return false;
  }
  return true;
}

// The window's start-up without its question: connect, check the file when the last run did
// not close it (repairing damage), start the writer. Never empties the table.
void OpenLogAtStartUp(TDatabase& ADatabase, THTTPLogWriter& AWriter) {
  ADatabase.Connect();
  if (ADatabase.UncleanClose() && !ADatabase.Verify(false)) {
    std::fprintf(stderr, "vantrel-proxy: %s is damaged, repairing\n",
                 qPrintable(ADatabase.FileName()));
    ADatabase.Repair();
  }
  AWriter.Start();
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  TOptions options;
  if (app.arguments().contains(QStringLiteral("--help"))) {
    Usage(stdout);
    return 0;
  }
  if (!ParseOptions(app.arguments(), options)) return 2;
  QString appDir = options.AppDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                            : QDir(options.AppDir).absolutePath();
  if (!appDir.endsWith(QLatin1Char('/'))) appDir += QLatin1Char('/');
  if (!options.ExportHar.isEmpty()) {
    try {
      const std::size_t rows =
          ExportHARCommand(appDir + QStringLiteral("Database"), options.ExportHar, options.Search);
      std::fprintf(stderr, "vantrel-proxy: wrote %zu rows to %s\n", rows,
                   qPrintable(options.ExportHar));
      return 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "vantrel-proxy: cannot export: %s\n", error.what());
      return 1;
    }
  }

  TDatabase database;
  TWriteHTTPLogTable writeTable(database);
  TLogWriterLimits limits;
  limits.MaxContent = options.MaxContent;
  THTTPLogWriter writer(writeTable, appDir, limits);
  THTTPTrafficToDB recorder(writer);
  // A full disk pauses recording (relaying goes on): said once on stderr, and when it resumes.
  QObject::connect(
      &writer, &THTTPLogWriter::RecordingPaused, &writer,
      [](const QString& AMessage) {
        std::fprintf(stderr, "vantrel-proxy: %s\n", qPrintable(AMessage));
      },
      Qt::DirectConnection);
  QObject::connect(
      &writer, &THTTPLogWriter::RecordingResumed, &writer,
      [](qint64 ADropped) {
        std::fprintf(stderr, "vantrel-proxy: recording resumed; %lld documents were not recorded\n",
                     static_cast<long long>(ADropped));
      },
      Qt::DirectConnection);

  THTTPProxyServer server;
  if (options.Record) {
    try {
      database.SetDirectory(appDir + QStringLiteral("Database"));
      OpenLogAtStartUp(database, writer);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "vantrel-proxy: cannot record: %s\n", error.what());
      return 1;
    }
    server.OnHTTPDocument = recorder.Handler();
  }

  server.SetDefaultPort(options.Port);
  server.AddBinding().IP = options.Bind;
  try {
    server.SetActive(true);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantrel-proxy: cannot listen on %s:%d: %s\n", options.Bind.c_str(),
                 options.Port, error.what());
    return 1;
  }

  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) {
    std::perror("vantrel-proxy: socketpair");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
    notifier.setEnabled(false);
    char byte = 0;
    [[maybe_unused]] const ssize_t got = read(gSignalPipe[0], &byte, 1);
    // No new documents after this: the connection threads have handed theirs to the writer,
    // which stores everything queued before it stops.
    server.SetActive(false);
    writer.Stop();
    database.Disconnect();
    app.quit();
  });

  const int port = server.Bindings().front().Port;
  if (options.Record) {
    std::printf("vantrel-proxy listening on %s:%d, recording to %s\n", options.Bind.c_str(), port,
                qPrintable(database.FileName()));
  } else {
    std::printf("vantrel-proxy listening on %s:%d, not recording\n", options.Bind.c_str(), port);
  }
  std::fflush(stdout);
  return app.exec();
}
