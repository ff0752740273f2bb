#include "ui/StoreControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>

#include "log/Database.h"
#include "log/HTTPLogTable.h"
#include "log/HTTPLogWriter.h"

namespace {

// A progress window without buttons; painting goes on, user input waits.
class TProgressWindow {
 public:
  TProgressWindow(QWidget* AParent, const QString& AText)
      : Dialog_(AText, QString(), 0, 0, AParent) {
    Dialog_.setWindowTitle(QStringLiteral("Vantrel"));
    Dialog_.setCancelButton(nullptr);
    Dialog_.setMinimumDuration(0);
    Dialog_.setWindowModality(Qt::NonModal);
    Dialog_.show();
    Pump();
  }
  void SetText(const QString& AText) {
    Dialog_.setLabelText(AText);
    Pump();
  }
  void Pump() {
    // Now and then only: painting a progress window costs more than a step of the check.
    if (Timer_.isValid() && Timer_.elapsed() < 50) return;
    Timer_.start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }

 private:
  QProgressDialog Dialog_;
  QElapsedTimer Timer_;
};

}  // namespace

TStoreControl::TStoreControl(TDatabase& ADatabase, THTTPLogTable& ATable, THTTPLogWriter& AWriter,
                             QWidget* AWindow)
    : QObject(AWindow), Database_(ADatabase), Table_(ATable), Writer_(AWriter), Window_(AWindow) {}

bool TStoreControl::Check(bool AFull) {
  TProgressWindow progress(Window_, AFull ? QStringLiteral("Verifying the traffic log...")
                                          : QStringLiteral("The last run did not end cleanly: "
                                                           "checking the traffic log..."));
  return Database_.Verify(AFull, [&progress] { progress.Pump(); });
}

void TStoreControl::StartUp(const QString& ADirectory, const std::function<bool()>& AConfirmReset) {
  Database_.SetDirectory(ADirectory);
  Database_.Connect();
  if (Database_.UncleanClose() && !Check(false)) Database_.Repair();
  if (Database_.HasRows() && AConfirmReset()) Database_.Empty();
  OpenLog();
}

void TStoreControl::OpenLog() {
  Database_.Connect();
  Table_.Open();
  Writer_.Start();
}

void TStoreControl::CloseLog() {
  Writer_.RequestStop();
  if (!Writer_.WaitStopped(200)) {
    TProgressWindow progress(Window_, QString());
    while (!Writer_.WaitStopped(100)) {
      progress.SetText(
          QStringLiteral("Storing the last %1 recorded documents...").arg(Writer_.Queued()));
    }
  }
  Writer_.Stop();
  Database_.Disconnect();
}

void TStoreControl::Reset() {
  CloseLog();
  Database_.Empty();
  OpenLog();
}

bool TStoreControl::VerifyDatabase() {
  if (!Database_.Connected()) Database_.Connect();
  return Check(true);
}

QString TStoreControl::Repair() {
  CloseLog();
  Database_.Connect();
  Database_.Repair();
  QString aside = Database_.SetAsideName();
  Database_.Disconnect();
  OpenLog();
  return aside;
}
