/*
 * Connects the log writer's pause and resume signals to the window. A pause puts the writer's
 * message in the status bar and in an error box; a resume clears the status bar.
 */
#include "ui/RecordingPauseNotice.h"

#include <QStatusBar>

#include "log/HTTPLogWriter.h"
#include "ui/skin/SkinMessage.h"

TRecordingPauseNotice::TRecordingPauseNotice(THTTPLogWriter& AWriter, QStatusBar* AStatusBar,
                                             QWidget* AWindow)
    : QObject(AWindow), StatusBar_(AStatusBar), Window_(AWindow) {
  // Queued, so the slots run in this object's thread rather than in the emitting thread.
  connect(&AWriter, &THTTPLogWriter::RecordingPaused, this, &TRecordingPauseNotice::Paused,
          Qt::QueuedConnection);
  connect(&AWriter, &THTTPLogWriter::RecordingResumed, this, &TRecordingPauseNotice::Resumed,
          Qt::QueuedConnection);
}

void TRecordingPauseNotice::Paused(const QString& AMessage) {
  StatusBar_->showMessage(AMessage);
  TSkinMessage::Error(Window_, AMessage);
}

// The dropped count is ignored, and any temporary status message is cleared.
void TRecordingPauseNotice::Resumed(qint64 /*ADropped*/) {
  StatusBar_->clearMessage();
}
