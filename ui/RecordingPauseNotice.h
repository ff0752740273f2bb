#pragma once
// TRecordingPauseNotice: tells the user, once per pause, that the writer stopped recording
// because the disk is full: the status bar shows "Recording paused: the disk is full" (until the
// writer resumes) and an error box says it. The writer's signals arrive queued on the GUI thread.
#include <QObject>
#include <QString>

class QStatusBar;
class QWidget;
class THTTPLogWriter;

class TRecordingPauseNotice : public QObject {
  Q_OBJECT
 public:
  TRecordingPauseNotice(THTTPLogWriter& AWriter, QStatusBar* AStatusBar, QWidget* AWindow);

  void Paused(const QString& AMessage);
  void Resumed(qint64 ADropped);

 private:
  QStatusBar* StatusBar_;
  QWidget* Window_;
};
