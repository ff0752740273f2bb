#pragma once
// Starting and stopping the proxy from the window's port edit. The server's state itself is the
// recording session's (stopped, starting, listening, stopping); this class sets the one binding
// from the edit and the remote-clients choice, starts the session and turns its failures into
// the user's message. GUI thread only.
#include <QString>

#include "record/RecordingSession.h"

inline constexpr int kDefaultProxyPort = 1080;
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

// The server's state as the status bar words it; AAddress is where it listens.
QString ServerStateText(TServerState AState, const QString& AAddress);

class TServerControl {
 public:
  explicit TServerControl(TRecordingSession& ASession) : Session_(ASession) {}

  // Listens on every interface at the next start when true, else on 127.0.0.1 only.
  void SetAllowRemoteClients(bool AValue) { AllowRemoteClients_ = AValue; }
  bool AllowRemoteClients() const { return AllowRemoteClients_; }

  // Makes sure the one binding exists with the chosen address and the port from the proxy port
  // text, and starts the session (writer, then proxy). A port outside 1-65535 is refused before
  // the server is touched; a port another program holds and any other failure leave the
  // session stopped, with a message saying which.
  TServerStart Start(const QString& AProxyPortText);
  // Stops the session: intake closed, proxy stopped, the writer's deadline (AProgress counts it
  // down). Returns what the writer's stop came to.
  TWriterStop Stop(const TRecordingSession::TStopProgress& AProgress = {});

  // "127.0.0.1:1080" while listening, else empty.
  QString ListeningAddress() const;

 private:
  TRecordingSession& Session_;
  bool AllowRemoteClients_ = false;
};
