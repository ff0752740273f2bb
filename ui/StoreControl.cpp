#include "ui/StoreControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "log/Database.h"
#include "log/HTTPLogTable.h"
#include "log/HTTPLogWriter.h"
#include "ui/NotifyApplication.h"
#include "ui/skin/SkinDialog.h"

// A skinned window with a text and a running bar, no buttons, centred on the main window. It
// is not modal: the window behind it goes on painting and answering while a worker thread does
// the work; the commands that would conflict are disabled by the window meanwhile.
class TProgressWindow {
 public:
  TProgressWindow(QWidget* AParent, const QString& AText)
      : Dialog_(AParent, QStringLiteral("Vantrel")) {
    Dialog_.setObjectName(QStringLiteral("StoreProgress"));
    Dialog_.CloseButton()->hide();
    Label_ = new QLabel(AText, Dialog_.Body());
    Label_->setObjectName(QStringLiteral("StoreProgressText"));
    Label_->setMinimumWidth(320);
    Label_->setWordWrap(true);
    auto* bar = new QProgressBar(Dialog_.Body());
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    auto* layout = new QVBoxLayout(Dialog_.Body());
    layout->setContentsMargins(14, 12, 14, 14);
    layout->setSpacing(10);
    layout->addWidget(Label_);
    layout->addWidget(bar);
    Dialog_.setModal(false);
    Dialog_.show();
  }
  void SetText(const QString& AText) { Label_->setText(AText); }
  // For the wait at close, where no worker does the work: paints now and then, never handling
  // user input meanwhile.
  void Pump() {
    if (Timer_.isValid() && Timer_.elapsed() < 50) return;
    Timer_.start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }

 private:
  TSkinDialog Dialog_;
  QLabel* Label_ = nullptr;
  QElapsedTimer Timer_;
};

TStoreControl::TStoreControl(TDatabase& ADatabase, THTTPLogTable& ATable, THTTPLogWriter& AWriter,
                             QWidget* AWindow)
    : QObject(AWindow), Database_(ADatabase), Table_(ATable), Writer_(AWriter), Window_(AWindow) {
  connect(this, &TStoreControl::Progress, this, [this](const QString& AText) {
    if (Progress_) Progress_->SetText(AText);
  });
}

TStoreControl::~TStoreControl() {
  WaitIdle();
}

void TStoreControl::RunTask(const QString& AText, TWork AWork, std::function<void()> AThen) {
  if (Task_) throw TStoreError("The traffic log is busy: wait until the running task ends", 0);
  TaskError_.clear();
  Then_ = std::move(AThen);
  Progress_ = std::make_unique<TProgressWindow>(Window_, AText);
  // The worker reports by queued signals only: it never touches a widget or the GUI thread's
  // connections.
  Task_ = QThread::create([this, work = std::move(AWork)] {
    const auto step = [this](const QString& AStep) {
      if (WorkerProbe) WorkerProbe();
      if (!AStep.isEmpty()) emit Progress(AStep);
    };
    try {
      work(step);
    } catch (const std::exception& error) {
      TaskError_ = QString::fromLocal8Bit(error.what());
    } catch (...) {
      TaskError_ = QStringLiteral("Unknown error");
    }
  });
  const quint64 serial = ++TaskSerial_;
  connect(
      Task_, &QThread::finished, this,
      [this, serial] {
        // A task that WaitIdle already ended is not finished twice.
        if (Task_ && serial == TaskSerial_) TaskFinished();
      },
      Qt::QueuedConnection);
  emit BusyChanged(true);
  Task_->start();
}

void TStoreControl::TaskFinished() {
  Task_->wait();
  delete Task_;
  Task_ = nullptr;
  Progress_.reset();
  std::function<void()> then = std::move(Then_);
  Then_ = nullptr;
  const QString error = TaskError_;
  emit BusyChanged(false);
  if (!error.isEmpty()) {
    TNotifyApplication::ShowException(error);
    return;
  }
  if (then) TNotifyApplication::RunGuarded(then);
}

void TStoreControl::WaitIdle() {
  if (!Task_) return;
  // Closing: what the task would have done next (open the log, restart the proxy) is dropped.
  Then_ = nullptr;
  Task_->wait();
  TaskError_.clear();
  TaskFinished();
}

namespace {

// A progress callback for SQLite's handler: now and then it has the worker report (a queued
// signal), never more than ten times a second.
TDatabase::TProgress Ticker(const std::function<void(const QString&)>& AStep,
                            const QString& AText) {
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  return [AStep, AText, timer] {
    if (timer->elapsed() < 100) return;
    timer->restart();
    AStep(AText);
  };
}

}  // namespace

void TStoreControl::StartUp(const QString& ADirectory, const std::function<bool()>& AConfirmReset,
                            const std::function<void()>& ADone) {
  Database_.SetDirectory(ADirectory);
  Database_.Connect();
  // After the question (and the emptying a Yes asks for), the list opens.
  const auto ask = [this, ADirectory, AConfirmReset, ADone] {
    if (Database_.HasRows() && AConfirmReset()) {
      Database_.Disconnect();
      RunTask(
          QStringLiteral("Emptying the traffic log..."),
          [ADirectory](const auto& AStep) {
            AStep(QString());
            TDatabase::EmptyFile(ADirectory,
                                 Ticker(AStep, QStringLiteral("Emptying the traffic log...")));
          },
          [this, ADone] {
            OpenLog();
            if (ADone) ADone();
          });
      return;
    }
    OpenLog();
    if (ADone) ADone();
  };
  if (!Database_.UncleanClose()) {
    ask();
    return;
  }
  auto sound = std::make_shared<bool>(true);
  RunTask(
      QStringLiteral("The last run did not end cleanly: checking the traffic log..."),
      [ADirectory, sound](const auto& AStep) {
        AStep(QString());
        *sound = TDatabase::VerifyFile(ADirectory, false,
                                       Ticker(AStep, QStringLiteral("The last run did not end "
                                                                    "cleanly: checking the "
                                                                    "traffic log...")));
      },
      [this, sound, ask] {
        if (!*sound) Database_.Repair();
        ask();
      });
}

void TStoreControl::OpenLog() {
  Database_.Connect();
  Table_.Open();
  Writer_.Start();
}

void TStoreControl::CloseLog() {
  WaitIdle();
  Writer_.RequestStop();
  if (!Writer_.WaitStopped(200)) {
    TProgressWindow progress(Window_, QString());
    while (!Writer_.WaitStopped(100)) {
      progress.SetText(
          QStringLiteral("Storing the last %1 recorded documents...").arg(Writer_.Queued()));
      progress.Pump();
    }
  }
  Writer_.Stop();
  Database_.Disconnect();
}

void TStoreControl::Reset(const std::function<void()>& ADone) {
  if (Busy()) throw TStoreError("The traffic log is busy: wait until the running task ends", 0);
  CloseLog();
  const QString directory = Database_.Directory();
  RunTask(
      QStringLiteral("Resetting the database: deleting the rows and giving the space back to "
                     "the disk..."),
      [directory](const auto& AStep) {
        AStep(QString());
        TDatabase::EmptyFile(directory, Ticker(AStep, QStringLiteral("Resetting the database: "
                                                                     "deleting the rows and "
                                                                     "giving the space back...")));
        AStep(QStringLiteral("Resetting the database: done."));
      },
      [this, ADone] {
        OpenLog();
        if (ADone) ADone();
      });
}

void TStoreControl::VerifyDatabase(const std::function<void(bool ASound)>& ADone) {
  if (!Database_.Connected()) Database_.Connect();
  const QString directory = Database_.Directory();
  auto sound = std::make_shared<bool>(true);
  RunTask(
      QStringLiteral("Verifying the traffic log..."),
      [directory, sound](const auto& AStep) {
        AStep(QString());
        *sound = TDatabase::VerifyFile(
            directory, true, Ticker(AStep, QStringLiteral("Verifying the traffic log...")));
      },
      [sound, ADone] { ADone(*sound); });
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
