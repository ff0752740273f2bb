/*
 * Runs ExportHARFile on a separate thread while a local event loop keeps the window responsive. A
 * timer polls shared atomics every 50 ms to move the progress bar, pass on Cancel and notice the
 * end. An exception from the export is caught on the worker and rethrown on the calling thread
 * once the worker has been joined.
 */
#include "ui/HARExportDialog.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <thread>

#include "log/HARExport.h"

bool RunHARExport(QWidget* AParent, const QString& ADatabaseFile, std::vector<int64_t> ARowIds,
                  const QString& APath) {
  // The dialog's range is an int, so the row count is capped at INT_MAX.
  const int total = static_cast<int>(std::min<std::size_t>(ARowIds.size(), INT_MAX));
  QProgressDialog dialog(QStringLiteral("Exporting %1 rows as HAR...").arg(total),
                         QStringLiteral("Cancel"), 0, total, AParent);
  dialog.setWindowTitle(QStringLiteral("Export HAR"));
  dialog.setWindowModality(Qt::WindowModal);
  // The dialog appears only if the export lasts longer than 300 ms.
  dialog.setMinimumDuration(300);
  std::atomic<std::size_t> done{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};
  bool written = false;
  std::exception_ptr failure;
  QEventLoop loop;
  std::thread worker([&] {
    try {
      written = ExportHARFile(ADatabaseFile, ARowIds, APath, [&](std::size_t ADone) {
        done.store(ADone);
        // Returning false after Cancel tells the export to stop.
        return !cancel.load();
      });
    } catch (...) {
      // The worker writes written and failure as plain variables; the GUI thread reads them only
      // after join.
      failure = std::current_exception();
    }
    finished.store(true);
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (dialog.wasCanceled()) cancel.store(true);
    if (finished.load()) {
      loop.quit();
      return;
    }
    // The value is capped at total, so the bar never goes past its range.
    dialog.setValue(static_cast<int>(std::min<std::size_t>(done.load(), total)));
  });
  poll.start(50);
  loop.exec();
  // The join must come before written and failure are read.
  worker.join();
  dialog.reset();
  if (failure) std::rethrow_exception(failure);
  return written;
}
