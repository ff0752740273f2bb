// vantrel-proxy: the proxy and its recorder without a window.
//   vantrel-proxy [--port N] [--bind ADDR] [--app-dir DIR] [--no-record]
// The main thread's event loop plays the GUI thread: every row write runs there. On SIGINT or
// SIGTERM the proxy stops, every queued write finishes, the database closes and the program ends.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <cstdio>
#include <exception>
#include <string>

#include "log/Database.h"
#include "log/HTTPLogTable.h"
#include "log/HTTPTrafficToDB.h"
#include "log/WriteHTTPLogTable.h"
#include "proxy/HTTPProxyServer.h"
#include "proxy/IntegerReading.h"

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
};

void Usage() {
  std::fprintf(stderr,
               "usage: vantrel-proxy [--port N] [--bind ADDR] [--app-dir DIR] [--no-record]\n"
               "  --bind ADDR  listening address (default 127.0.0.1; 0.0.0.0 allows remote "
               "clients)\n");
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
    } else if (arg == QLatin1String("--app-dir") && hasValue) {
      VOptions.AppDir = AArgs[++i];
    } else {
      Usage();
      return false;
    }
  }
  return true;
}

// The window's start-up without its question: connect, verify (repair when damaged), open both
// handles with the browse handle read-only. Never empties the table.
void OpenLogAtStartUp(TDatabase& ADatabase, THTTPLogTable& ABrowse, TWriteHTTPLogTable& AWriter) {
  ADatabase.Connect();
  if (!ADatabase.Verify()) {
    std::fprintf(stderr, "vantrel-proxy: %s is damaged, repairing\n",
                 qPrintable(ADatabase.FileName()));
    ADatabase.Repair();
  }
  ABrowse.SetReadOnly(true);
  ABrowse.Open();
  AWriter.Open();
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  TOptions options;
  if (!ParseOptions(app.arguments(), options)) return 2;
  QString appDir = options.AppDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                            : QDir(options.AppDir).absolutePath();
  if (!appDir.endsWith(QLatin1Char('/'))) appDir += QLatin1Char('/');

  TDatabase database;
  THTTPLogTable browse(database);
  TWriteHTTPLogTable writer(database);
  QObject guiObject;  // lives in the main thread: the target of every row write
  TRecorderTarget target{&database, &writer, appDir, &guiObject};

  THTTPProxyServer server;
  if (options.Record) {
    try {
      database.SetDirectory(appDir + QStringLiteral("Database"));
      OpenLogAtStartUp(database, browse, writer);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "vantrel-proxy: cannot open the traffic log: %s\n", error.what());
      return 1;
    }
    server.OnHTTPDocument = [&target](auto&&... AArgs) {
      HTTPProxyServerHTTPDocument(target, std::forward<decltype(AArgs)>(AArgs)...);
    };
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
    // No new documents after this; connection threads have handed theirs to recorders.
    server.SetActive(false);
    // Every recorder waits for this thread: run their writes until none is left.
    THTTPTrafficToDB::FinishRecorders();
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
