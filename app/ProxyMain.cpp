// vantrel-proxy: the proxy and its recorder without a window (options in ProxyCommandLine.cpp).
// The recording session stores every document; the main thread only waits for SIGINT or
// SIGTERM, then stops the session as the window does: the writer's intake closes, the proxy
// stops and the writer has one deadline to store what is queued (the rest is named in
// error.log). A traffic log that cannot be opened for writing ends the program with status 1.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <cstdio>
#include <exception>
#include <string>

#include "app/ProxyCommandLine.h"
#include "log/HARCommand.h"
#include "proxy/NetAddress.h"
#include "proxy/tls/ExportCa.h"
#include "proxy/tls/HttpsDecryption.h"
#include "record/RecordingSession.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here: one byte into the self-pipe.
  [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  TProxyCommandLine options;
  if (!ParseProxyCommandLine(app.arguments(), options)) return 2;
  if (options.Help) {
    PrintProxyUsage(stdout);
    return 0;
  }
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

  if (!options.ExportCa.isEmpty())
    return RunExportCa(appDir.toStdString(), options.ExportCa.toStdString());

  TRecordingSession session;
  session.SetAppDir(appDir);
  TLogWriterLimits limits = session.Writer.Limits();
  limits.MaxContent = options.MaxContent;
  session.Writer.SetLimits(limits);
  session.SetRecording(options.Record);
  session.SetRecordMemory(options.RecordMemory);
  // A full disk pauses recording (relaying goes on): said once on stderr, and when it resumes.
  QObject::connect(
      &session.Writer, &THTTPLogWriter::RecordingPaused, &session.Writer,
      [](const QString& AMessage) {
        std::fprintf(stderr, "vantrel-proxy: %s\n", qPrintable(AMessage));
      },
      Qt::DirectConnection);
  QObject::connect(
      &session.Writer, &THTTPLogWriter::RecordingResumed, &session.Writer,
      [](qint64 ADropped) {
        std::fprintf(stderr, "vantrel-proxy: recording resumed; %lld documents were not recorded\n",
                     static_cast<long long>(ADropped));
      },
      Qt::DirectConnection);
  if (options.Record) {
    try {
      if (session.OpenLog(appDir + QStringLiteral("Database"))) {
        std::fprintf(stderr, "vantrel-proxy: %s was damaged and has been repaired\n",
                     qPrintable(session.Database.FileName()));
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "vantrel-proxy: cannot record: %s\n", error.what());
      return 1;
    }
  }

  session.Server.Options.Decryption =
      std::make_shared<THttpsDecryption>(CertificatesFolder(appDir.toStdString()));
  session.Server.Options.Decryption->SetInsecureOrigins(options.InsecureOrigins);
  try {
    session.Server.Options.Decryption->SetEnabled(options.DecryptHttps);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantrel-proxy: cannot decrypt HTTPS: %s\n", error.what());
    return 1;
  }
  session.Server.SetDefaultPort(options.Port);
  session.Server.AddBinding().IP = options.Bind;
  try {
    session.Start();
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

  int status = 0;
  QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
    notifier.setEnabled(false);
    char byte = 0;
    [[maybe_unused]] const ssize_t got = read(gSignalPipe[0], &byte, 1);
    try {
      const TWriterStop stop = session.Close();
      if (stop.NotStored + stop.Refused > 0) {
        std::fprintf(stderr,
                     "vantrel-proxy: %d documents were not recorded (%d not stored in time, %d "
                     "refused while closing); error.log names them\n",
                     stop.NotStored + stop.Refused, stop.NotStored, stop.Refused);
        status = 1;
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "vantrel-proxy: %s\n", error.what());
      status = 1;
    }
    app.quit();
  });

  const int port = session.Server.Bindings().front().Port;
  // An IPv6 address is written in brackets before its port, as in a URL.
  const std::string bind =
      options.Bind.rfind('[', 0) == 0 ? options.Bind : BracketedHost(options.Bind);
  if (options.Record) {
    std::printf("vantrel-proxy listening on %s:%d, recording to %s\n", bind.c_str(), port,
                qPrintable(session.Database.FileName()));
  } else {
    std::printf("vantrel-proxy listening on %s:%d, not recording\n", bind.c_str(), port);
  }
  if (options.DecryptHttps) std::printf("Decrypting HTTPS\n");
  std::fflush(stdout);
  const int loop = app.exec();
  return loop != 0 ? loop : status;
}
