#pragma once
// Starting and stopping the proxy from the window's port edits. The running state itself is
// kept by the window (the server button's picture index); this class does the server's part.
// GUI thread only.
#include <QString>

class THTTPProxyServer;

inline constexpr int kDefaultProxyPort = 1080;
inline constexpr int kDefaultWebPort = 80;
// Where the proxy listens: this machine only, or every interface when the user allows remote
// clients for the run.
inline constexpr char kLocalAddress[] = "127.0.0.1";
inline constexpr char kAllAddresses[] = "0.0.0.0";

// A port edit's text without the mask's blank positions.
QString PortEditText(const QString& AText);
// The port in a port edit's text; an empty or non-numeric text gives ADefault. Not range-checked.
int PortFromText(const QString& AText, int ADefault);

// What a start came to, and the message for the user when it failed.
struct TServerStart {
  enum class TResult { Listening, InvalidPort, PortInUse, Failed } Result = TResult::Failed;
  QString Message;  // empty when listening
};

class TServerControl {
 public:
  explicit TServerControl(THTTPProxyServer& AServer) : Server_(AServer) {}

  // Listens on every interface at the next start when true, else on 127.0.0.1 only.
  void SetAllowRemoteClients(bool AValue) { AllowRemoteClients_ = AValue; }
  bool AllowRemoteClients() const { return AllowRemoteClients_; }

  // Makes sure the one binding exists with the chosen address, sets DefaultPort from the web
  // port text and the binding's port from the proxy port text, and activates the server. A
  // port outside 1-65535 is refused before the server is touched; a port another program holds
  // and any other failure leave the server inactive, with a message saying which.
  TServerStart Start(const QString& AProxyPortText, const QString& AWebPortText);
  // Deactivates the server: it stops listening and ends its connections.
  void Stop();

  // "127.0.0.1:1080" while listening, else empty.
  QString ListeningAddress() const;

 private:
  THTTPProxyServer& Server_;
  bool AllowRemoteClients_ = false;
};
