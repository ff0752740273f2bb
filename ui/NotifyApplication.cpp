/*
 * Runs toolkit event dispatch and any single command under the same catch. A standard exception's
 * text, or "Unknown error" for anything else, goes to the platform error box over the active
 * window, and the call returns false instead of letting the error unwind further.
 */
#include "ui/NotifyApplication.h"

#include <exception>

#include "ui/skin/SkinMessage.h"

TNotifyApplication::TNotifyApplication(int& AArgc, char** AArgv) : QApplication(AArgc, AArgv) {}

bool TNotifyApplication::notify(QObject* AReceiver, QEvent* AEvent) {
  try {
    return QApplication::notify(AReceiver, AEvent);
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QStringLiteral("Unknown error"));
  }
  // Reached only after a caught exception, so the event counts as not handled.
  return false;
}

void TNotifyApplication::ShowException(const QString& AText) {
  TSkinMessage::PlatformError(QApplication::activeWindow(), QStringLiteral("Vantrel"), AText);
}

bool TNotifyApplication::RunGuarded(const std::function<void()>& ACommand) {
  try {
    ACommand();
    return true;
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QStringLiteral("Unknown error"));
  }
  return false;
}
