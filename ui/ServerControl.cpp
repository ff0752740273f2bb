#include "ui/ServerControl.h"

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

bool TServerControl::Start(const QString& AProxyPortText, const QString& AWebPortText) {
  if (Server_.Bindings().empty()) Server_.AddBinding().IP = "0.0.0.0";
  Server_.SetDefaultPort(PortFromText(AWebPortText, kDefaultWebPort));
  Server_.Bindings().front().Port = PortFromText(AProxyPortText, kDefaultProxyPort);
  try {
    Server_.SetActive(true);
  } catch (const std::exception&) {
    // The server stays inactive; the caller shows the port message whatever the cause.
    return false;
  }
  return Server_.Active();
}

void TServerControl::Stop() {
  Server_.SetActive(false);
}
