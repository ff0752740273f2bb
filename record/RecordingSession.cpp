#include "record/RecordingSession.h"

#include <exception>
#include <stdexcept>

#include "log/SpoolFile.h"

TRecordingSession::TRecordingSession(QObject* AParent) : QObject(AParent) {
  Server.OnHTTPDocument = Recorder.Handler();
}

TRecordingSession::~TRecordingSession() {
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing more: the stop has written error.log already.
  }
}

void TRecordingSession::SetAppDir(const QString& AAppDir) {
  AppDir_ = AAppDir;
  Writer.SetAppDir(AAppDir);
}

void TRecordingSession::SetRecording(bool ARecording) {
  if (State_ != TServerState::Stopped)
    throw std::logic_error("Recording is switched only while the server is stopped");
  Recording_ = ARecording;
  Server.OnHTTPDocument = ARecording ? Recorder.Handler() : TOnHTTPDocument();
}

void TRecordingSession::SetState(TServerState AState) {
  if (State_ == AState) return;
  State_ = AState;
  emit StateChanged(AState);
}

bool TRecordingSession::OpenLog(const QString& ADirectory) {
  if (!Database.Connected()) {
    Database.SetDirectory(ADirectory);
    Database.Connect();
  }
  bool repaired = false;
  if (Database.UncleanClose() && !Database.Verify(false)) {
    Database.Repair();
    repaired = true;
  }
  Writer.Start();
  return repaired;
}

void TRecordingSession::Start() {
  if (State_ != TServerState::Stopped) return;
  SetState(TServerState::Starting);
  try {
    if (Recording_) {
      if (!Database.Connected())
        throw TStoreError("The traffic log is not open: nothing would be recorded", 0);
      Writer.Start();
    }
    // The engine's copies follow the writer's content limit; with a folder for spool files they
    // share the memory budget too.
    Server.Options.MaxRecordedBody = static_cast<std::size_t>(Writer.Limits().MaxContent);
    if (!Recording_ && !AppDir_.isEmpty()) {
      // Without the writer (which does it at its start) spool files a crash left go here.
      RemoveLeftSpoolFiles(SpoolFolder(AppDir_));
    }
    if (Recording_ && !AppDir_.isEmpty()) {
      Recorder.SetBodyCopies(Budget_, SpoolFolder(AppDir_));
      Server.Options.RecordCopy = Recorder.CopyMaker();
    } else {
      Server.Options.RecordCopy = {};
    }
    Server.SetActive(true);
  } catch (...) {
    // The writer may stay: it runs without the proxy as it did before the start.
    SetState(TServerState::Stopped);
    throw;
  }
  SetState(TServerState::Listening);
}

TWriterStop TRecordingSession::StopWriter(const TStopProgress& AProgress) {
  // The intake closes first: a connection thread waiting to hand a document over returns at
  // once, so the proxy's stop below does not wait on the writer.
  Writer.RequestStop();
  Server.SetActive(false);
  while (!Writer.WaitStopped(100)) {
    if (AProgress) AProgress(Writer.Queued(), Writer.StopRemainingMs());
  }
  return Writer.Stop();
}

TWriterStop TRecordingSession::Stop(const TStopProgress& AProgress) {
  if (State_ == TServerState::Stopped || State_ == TServerState::Stopping) return {};
  SetState(TServerState::Stopping);
  TWriterStop result;
  try {
    result = StopWriter(AProgress);
  } catch (...) {
    SetState(TServerState::Stopped);
    throw;
  }
  SetState(TServerState::Stopped);
  return result;
}

TWriterStop TRecordingSession::Close(const TStopProgress& AProgress) {
  TWriterStop result = Stop(AProgress);
  if (Writer.Running()) result = StopWriter(AProgress);
  Server.SetActive(false);
  Database.Disconnect();
  return result;
}
