#pragma once
// TRecordingSession: the parts of a recording run, owned together: the traffic log (database and
// writer handle), the log writer thread, the recorder glue and the proxy engine. Both the window
// and vantrel-proxy use it; it starts and stops the parts in the one order that loses nothing
// silently:
//   start: the writer (when recording), then the proxy;
//   stop:  the writer's intake closes (hand-offs waiting on a full queue are released and
//          counted), the proxy stops (no document comes after), the writer gets one deadline to
//          store what is queued; what it could not store is named in error.log.
// The server's state (stopped, starting, listening, stopping) lives here; the window shows it and
// enables its commands from it. Start, Stop and Close run on one thread (the GUI thread or
// vantrel-proxy's main thread); failures throw.
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "log/Database.h"
#include "log/HTTPLogWriter.h"
#include "log/RecordBudget.h"
#include "log/WriteHTTPLogTable.h"
#include "proxy/HTTPProxyServer.h"
#include "record/HTTPTrafficToDB.h"

enum class TServerState { Stopped, Starting, Listening, Stopping };

class TRecordingSession : public QObject {
  Q_OBJECT
 public:
  // Called about every 100 ms while the writer stores what is queued at a stop: the documents
  // still queued and the milliseconds left before the deadline.
  using TStopProgress = std::function<void(int AQueued, int ARemainingMs)>;

  explicit TRecordingSession(QObject* AParent = nullptr);
  ~TRecordingSession() override;  // Close()

  // Declared in the order they are made; the proxy goes first, the database last.
  TDatabase Database;
  TWriteHTTPLogTable WriteTable{Database};
  THTTPLogWriter Writer{WriteTable, QString()};
  THTTPTrafficToDB Recorder{Writer};
  THTTPProxyServer Server;

  // The folder (with a trailing separator) that holds error.log; while stopped.
  void SetAppDir(const QString& AAppDir);
  QString AppDir() const { return AppDir_; }
  // Whether documents are recorded (default) or only relayed; while stopped.
  void SetRecording(bool ARecording);
  bool Recording() const { return Recording_; }
  // The memory that the recorder's body copies in flight share (default kDefaultRecordMemory);
  // copies past it continue in spool files under AppDir/Temp. Any time.
  void SetRecordMemory(int64_t ABytes) { Budget_->SetLimit(ABytes); }
  const TRecordBudget& RecordMemory() const { return *Budget_; }

  // Connects the database in ADirectory, checks the file when the last run did not close it
  // (repairing damage; returns true then) and starts the writer. Never empties the table.
  bool OpenLog(const QString& ADirectory);

  // Starts the writer when recording (the database must be connected), then the proxy on its
  // bindings. Throws, back in the stopped state, when either cannot start.
  void Start();
  // Stops in the order above; returns what the writer's stop came to. Nothing when stopped.
  TWriterStop Stop(const TStopProgress& AProgress = {});
  // Stop, the writer stopped too when it runs without the proxy, then the database disconnected.
  TWriterStop Close(const TStopProgress& AProgress = {});

  TServerState State() const { return State_; }
  bool Listening() const { return State_ == TServerState::Listening; }

 signals:
  void StateChanged(TServerState AState);

 private:
  void SetState(TServerState AState);
  TWriterStop StopWriter(const TStopProgress& AProgress);

  QString AppDir_;
  bool Recording_ = true;
  std::shared_ptr<TRecordBudget> Budget_ = std::make_shared<TRecordBudget>();
  TServerState State_ = TServerState::Stopped;
};
