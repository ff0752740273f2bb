#pragma once
// Starting and stopping the proxy from the window's port edits. The running state itself is
// kept by the window (the server button's picture index); this class does the server's part.
// GUI thread only.
#include <QString>

class THTTPProxyServer;

inline constexpr int kDefaultProxyPort = 1080;
inline constexpr int kDefaultWebPort = 80;

// A port edit's text without the mask's blank positions.
QString PortEditText(const QString& AText);
// The port in a port edit's text; an empty or non-numeric text gives ADefault. Not range-checked.
int PortFromText(const QString& AText, int ADefault);

class TServerControl {
 public:
  explicit TServerControl(THTTPProxyServer& AServer) : Server_(AServer) {}

  // Makes sure the one binding "0.0.0.0" exists, sets DefaultPort from the web port text and the
  // binding's port from the proxy port text, and activates the server. Returns false (server
  // inactive) when activation fails for any reason.
  bool Start(const QString& AProxyPortText, const QString& AWebPortText);
  // Deactivates the server: it stops listening and ends its connections.
  void Stop();

 private:
  THTTPProxyServer& Server_;
};
