#pragma once
// TStoreControl: the window's side of the traffic log: start-up (connect, a check only after a
// run that did not close cleanly, the reset question, one open of the list's handle, the writer
// started), opening, closing (everything queued stored while a small window counts it down),
// emptying and Verify Database.
// Long work (the start-up check, emptying with VACUUM, Verify) runs on a worker thread with a
// database connection of its own, never one the GUI thread uses; it reports progress by signal
// into a skinned progress window, so the window keeps painting and answering. While it runs,
// Busy() is true and BusyChanged tells the window to disable the commands that would conflict.
// Only one task runs at a time. Methods are called on the GUI thread; failures throw TStoreError,
// and those of a task are shown by the application's default error report.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QThread;
class QWidget;
class TDatabase;
class THTTPLogTable;
class THTTPLogWriter;
class TProgressWindow;

class TStoreControl : public QObject {
  Q_OBJECT
 public:
  TStoreControl(TDatabase& ADatabase, THTTPLogTable& ATable, THTTPLogWriter& AWriter,
                QWidget* AWindow);
  ~TStoreControl() override;  // waits for a running task

  // Connects the database in ADirectory, checks it after an unclean close (repairing damage),
  // asks AConfirmReset when the table has rows and empties it on yes, then opens the list's
  // handle, starts the writer and calls ADone. Returns before the check and the emptying end.
  void StartUp(const QString& ADirectory, const std::function<bool()>& AConfirmReset,
               const std::function<void()>& ADone = {});
  // Connect, open the list's handle, start the writer (each only when needed).
  void OpenLog();
  // Waits for a running task, stops the writer after it has stored everything queued (showing
  // how many are left), then disconnects the database.
  void CloseLog();
  // Closes the log, empties the table (a small file is left) on the worker, opens it again and
  // calls ADone. Returns at once; ADone does not run when the emptying fails.
  void Reset(const std::function<void()>& ADone = {});
  // The full check on the worker; calls ADone with whether the file is sound.
  void VerifyDatabase(const std::function<void(bool ASound)>& ADone);
  // Closes the log (everything queued stored first), repairs the file, opens it again. Returns
  // the name the damaged file was kept under ("" when it was mended in place).
  QString Repair();

  bool Busy() const { return Task_ != nullptr; }
  // Waits until no task runs, dropping what the task would have done next and its error; for
  // closing the window.
  void WaitIdle();

  // Called on the worker thread at each step of a task; tests use it to hold a task midway.
  std::function<void()> WorkerProbe;

 signals:
  void BusyChanged(bool ABusy);
  void Progress(const QString& AText);  // a task's step, on the GUI thread

 private:
  using TWork = std::function<void(const std::function<void(const QString&)>& AStep)>;
  // Runs AWork on a worker thread with the progress window titled AText; then, on the GUI
  // thread, AThen (only when AWork did not throw; its error is reported instead).
  void RunTask(const QString& AText, TWork AWork, std::function<void()> AThen);
  void TaskFinished();

  TDatabase& Database_;
  THTTPLogTable& Table_;
  THTTPLogWriter& Writer_;
  QWidget* Window_;
  QThread* Task_ = nullptr;
  quint64 TaskSerial_ = 0;
  std::function<void()> Then_;
  QString TaskError_;  // written by the worker, read after it ended
  std::unique_ptr<TProgressWindow> Progress_;
};
