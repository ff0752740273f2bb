#pragma once
// TNotifyApplication: the window program's application object. An exception that a command or
// event handler does not handle is caught in notify() and shown in a box titled "Vantrel" with
// the error's text; the event loop goes on. RunGuarded gives the same report at a command's own
// boundary, so an error never has to unwind through the toolkit.
#include <QApplication>
#include <functional>

class TNotifyApplication : public QApplication {
 public:
  TNotifyApplication(int& AArgc, char** AArgv);
  bool notify(QObject* AReceiver, QEvent* AEvent) override;

  // The default error report: a box titled "Vantrel" with AText and one OK button.
  static void ShowException(const QString& AText);
  // Runs ACommand; reports any exception it throws with ShowException. Returns whether it
  // completed without one.
  static bool RunGuarded(const std::function<void()>& ACommand);
};
