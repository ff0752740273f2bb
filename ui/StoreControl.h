#pragma once
// TStoreControl: the window's side of the traffic log: start-up (connect, a check only after a
// run that did not close cleanly, the reset question, one open of the list's handle, the writer
// started), opening, closing (everything queued stored while a small window counts it down),
// emptying and Verify Database. Checks and the wait at close show progress and let the window
// paint, never handling user input meanwhile. GUI thread only; failures throw TStoreError.
#include <QObject>
#include <QString>
#include <functional>

class QWidget;
class TDatabase;
class THTTPLogTable;
class THTTPLogWriter;

class TStoreControl : public QObject {
  Q_OBJECT
 public:
  TStoreControl(TDatabase& ADatabase, THTTPLogTable& ATable, THTTPLogWriter& AWriter,
                QWidget* AWindow);

  // Connects the database in ADirectory, checks it after an unclean close (repairing damage),
  // asks AConfirmReset when the table has rows and empties it on yes, then opens the list's
  // handle and starts the writer.
  void StartUp(const QString& ADirectory, const std::function<bool()>& AConfirmReset);
  // Connect, open the list's handle, start the writer (each only when needed).
  void OpenLog();
  // Stops the writer after it has stored everything queued (showing how many are left), then
  // disconnects the database.
  void CloseLog();
  // Closes the log, empties the table (a small file is left), opens it again.
  void Reset();
  // The full check with progress; returns whether the file is sound.
  bool VerifyDatabase();
  // Closes the log (everything queued stored first), repairs the file, opens it again. Returns
  // the name the damaged file was kept under ("" when it was mended in place).
  QString Repair();

 private:
  bool Check(bool AFull);

  TDatabase& Database_;
  THTTPLogTable& Table_;
  THTTPLogWriter& Writer_;
  QWidget* Window_;
};
