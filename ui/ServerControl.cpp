/*
 * Turns the port edit's text into a port, writes it and the address choice into the first binding,
 * and starts the recording session. Failures are sorted into invalid port, port in use and other
 * failures, each with its message. A storage error is rethrown unchanged. The file also words the
 * server state for the status bar and reports the first binding as the listening address.
 */
#include "ui/ServerControl.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "proxy/HTTPProxyServer.h"
#include "proxy/IntegerReading.h"

QString PortEditText(const QString& AText) {
  QString text = AText;
  // Only spaces are removed, so " 1080 " becomes "1080".
  text.remove(QLatin1Char(' '));
  return text;
}

int PortFromText(const QString& AText, int ADefault) {
  return ParseIntOrDefault(PortEditText(AText).toStdString(), ADefault);
}

QString ServerStateText(TServerState AState, const QString& AAddress) {
  switch (AState) {
    case TServerState::Starting:
      return QStringLiteral("Server starting");
    case TServerState::Listening:
      return QStringLiteral("Listening on ") + AAddress;
    case TServerState::Stopping:
      return QStringLiteral("Server stopping");
    case TServerState::Stopped:
      // Stopped falls through to the shared return below, which also covers any value not listed.
      break;
  }
  return QStringLiteral("Server stopped");
}

TServerStart TServerControl::Start(const QString& AProxyPortText) {
  THTTPProxyServer& server = Session_.Server;
  const int port = PortFromText(AProxyPortText, kDefaultProxyPort);
  // Messages echo what the user typed; a blank edit starts on 1080 and the messages say 1080.
  const QString shown = PortEditText(AProxyPortText).isEmpty() ? QString::number(kDefaultProxyPort)
                                                               : PortEditText(AProxyPortText);
  // Checked before any binding is changed, so an invalid entry leaves the server as it was; for
  // example, "70000" parses but is refused here.
  if (port < 1 || port > 65535)
    return {TServerStart::TResult::InvalidPort,
            QStringLiteral("Port ") + shown +
                QStringLiteral(" is not a valid port number. Type a port from 1 to 65535.")};
  // Only the first binding is written; a server with no bindings gets one added.
  if (server.Bindings().empty()) server.AddBinding();
  server.Bindings().front().IP = AllowRemoteClients_ ? kAllAddresses : kLocalAddress;
  server.Bindings().front().Port = port;
  try {
    Session_.Start();
  } catch (const TStoreError&) {
    throw;  // the log cannot take documents: the default error report says why
  } catch (const std::exception& error) {
    // The bind error's text names the cause; a port in use is the common one.
    const QString reason = QString::fromLocal8Bit(error.what());
    // Either the system's text for EADDRINUSE or a plain "in use" counts as a port in use, since
    // the wording of the bind error can vary.
    if (reason.contains(QString::fromLocal8Bit(std::strerror(EADDRINUSE)), Qt::CaseInsensitive) ||
        reason.contains(QLatin1String("in use"), Qt::CaseInsensitive))
      return {TServerStart::TResult::PortInUse,
              QStringLiteral("Port ") + shown + QStringLiteral(" is already in use!")};
    return {TServerStart::TResult::Failed,
            QStringLiteral("Cannot listen on port ") + shown + QStringLiteral(": ") + reason};
  }
  // Start can return without throwing and still not be listening, which also counts as a failure.
  if (!Session_.Listening())
    return {TServerStart::TResult::Failed,
            QStringLiteral("Cannot listen on port ") + shown + QLatin1Char('.')};
  return {TServerStart::TResult::Listening, QString()};
}

TWriterStop TServerControl::Stop(const TRecordingSession::TStopProgress& AProgress) {
  return Session_.Stop(AProgress);
}

QString TServerControl::ListeningAddress() const {
  // Empty while the session is not listening, even when a binding is set.
  if (!Session_.Listening() || Session_.Server.Bindings().empty()) return {};
  const TBinding& binding = Session_.Server.Bindings().front();
  return QString::fromStdString(binding.IP) + QLatin1Char(':') + QString::number(binding.Port);
}
