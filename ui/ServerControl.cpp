#include "ui/ServerControl.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "proxy/HTTPProxyServer.h"
#include "proxy/IntegerReading.h"

QString PortEditText(const QString& AText) {
  QString text = AText;
  text.remove(QLatin1Char(' '));
  return text;
}

int PortFromText(const QString& AText, int ADefault) {
  return ParseIntOrDefault(PortEditText(AText).toStdString(), ADefault);
}

TServerStart TServerControl::Start(const QString& AProxyPortText, const QString& AWebPortText) {
  const int port = PortFromText(AProxyPortText, kDefaultProxyPort);
  const QString shown = PortEditText(AProxyPortText).isEmpty() ? QString::number(kDefaultProxyPort)
                                                               : PortEditText(AProxyPortText);
  if (port < 1 || port > 65535)
    return {TServerStart::TResult::InvalidPort,
            QStringLiteral("Port ") + shown +
                QStringLiteral(" is not a valid port number. Type a port from 1 to 65535.")};
  if (Server_.Bindings().empty()) Server_.AddBinding();
  Server_.Bindings().front().IP = AllowRemoteClients_ ? kAllAddresses : kLocalAddress;
  Server_.SetDefaultPort(PortFromText(AWebPortText, kDefaultWebPort));
  Server_.Bindings().front().Port = port;
  try {
    Server_.SetActive(true);
  } catch (const std::exception& error) {
    // The bind error's text names the cause; a port in use is the common one.
    const QString reason = QString::fromLocal8Bit(error.what());
    if (reason.contains(QString::fromLocal8Bit(std::strerror(EADDRINUSE)), Qt::CaseInsensitive) ||
        reason.contains(QLatin1String("in use"), Qt::CaseInsensitive))
      return {TServerStart::TResult::PortInUse,
              QStringLiteral("Port ") + shown + QStringLiteral(" is already in use!")};
    return {TServerStart::TResult::Failed,
            QStringLiteral("Cannot listen on port ") + shown + QStringLiteral(": ") + reason};
  }
  if (!Server_.Active())
    return {TServerStart::TResult::Failed,
            QStringLiteral("Cannot listen on port ") + shown + QLatin1Char('.')};
  return {TServerStart::TResult::Listening, QString()};
}

void TServerControl::Stop() {
  Server_.SetActive(false);
}

QString TServerControl::ListeningAddress() const {
  if (!Server_.Active() || Server_.Bindings().empty()) return {};
  const TBinding& binding = Server_.Bindings().front();
  return QString::fromStdString(binding.IP) + QLatin1Char(':') + QString::number(binding.Port);
}
