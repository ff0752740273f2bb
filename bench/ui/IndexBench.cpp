// Usage: vantrel_index_bench --app-dir DIR [seconds] [--no-actions]   (default 60 s; offscreen)
// The window while the search index of a large existing file is built in the background. DIR's
// table (say the one vantrel_search_bench --fill-only made) has its index emptied first, so the
// run starts from a file that never had one; then the window opens it and its writer thread
// indexes. For the given time a 10 ms timer probes how late the event loop serves it, while every
// 500 ms a search is typed (the list reads its first screen, then the rest in slices) or the
// list jumps to its end (not with --no-actions). The same probe and the same actions on a window
// over an empty table, in the same run, are the reference. Prints the worst and the 99th percentile
// lateness of both, the indexing rate meanwhile, and the worst against the 100 ms target.
#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "Lateness.h"
#include "OffscreenApp.h"
#include "log/HTTPLogSearch.h"
#include "log/HTTPLogTable.h"
#include "ui/MainUnit.h"
#include "ui/ViewControl.h"

namespace {

struct TProbeResult : TLateness {
  double SlowestAction = 0;  // ms
  QString SlowestName;
};

// Runs the event loop for AMs with a 10 ms timer, acting on the window every 500 ms; how late
// each of the timer's timeouts came.
TProbeResult Probe(TMainForm& AForm, int AMs, bool AAct) {
  const char* const searches[] = {"content", "zyzzyva", "", "example.net/site/4242", ""};
  int step = 0;
  TLatenessProbe probe;
  QTimer act;
  double slowest = 0;
  QString slowestName;
  QObject::connect(&act, &QTimer::timeout, [&] {
    QElapsedTimer took;
    took.start();
    const QString search = QString::fromLatin1(searches[(step / 2) % std::size(searches)]);
    TNotifyApplication::RunGuarded([&] {
      if (step % 2 == 0) {
        AForm.ViewControl()->SetSearch(search);
      } else {
        AForm.HTTPTrafficDocumentDBGrid->scrollToBottom();
      }
    });
    if (took.nsecsElapsed() / 1e6 > slowest) {
      slowest = took.nsecsElapsed() / 1e6;
      slowestName = step % 2 == 0 ? QStringLiteral("search \"%1\"").arg(search)
                                  : QStringLiteral("jump to the end");
    }
    ++step;
  });
  if (AAct) act.start(500);
  QEventLoop loop;
  QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
  loop.exec();
  act.stop();
  TProbeResult result;
  static_cast<TLateness&>(result) = probe.Stop();
  result.SlowestAction = slowest;
  result.SlowestName = slowestName;
  return result;
}

bool WaitFor(const std::function<bool()>& ADone, int AMs) {
  QElapsedTimer timer;
  timer.start();
  while (!ADone() && timer.elapsed() < AMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return ADone();
}

// Empties the search index of the table in AAppDir, as a file of an earlier version has none.
void EmptyIndex(const QString& AAppDir) {
  sqlite3* db = nullptr;
  const QByteArray file = QFile::encodeName(AAppDir + QStringLiteral("Database/HTTPLog.db"));
  if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    httplog_search::Empty(db);
  }
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  TOffscreenApp application(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const int at = static_cast<int>(args.indexOf(QStringLiteral("--app-dir")));
  if (at < 0 || at + 1 >= args.size()) {
    std::fprintf(stderr, "usage: vantrel_index_bench --app-dir DIR [seconds]\n");
    return 2;
  }
  const QString appDir = QDir(args[at + 1]).absolutePath() + "/";
  const int seconds = args.size() > at + 2 ? args[at + 2].toInt() : 60;
  const int probeMs = std::clamp(seconds, 1, 600) * 1000;
  const bool act = !args.contains(QStringLiteral("--no-actions"));

  TProbeResult idle;
  {
    QTemporaryDir empty;
    QDir(empty.path()).mkpath(QStringLiteral("Database"));
    TMainForm form(empty.path() + "/");
    form.resize(1200, 800);
    form.show();
    if (!WaitFor([&] { return form.HTTPLogTable.Active(); }, 60000)) return 1;
    idle = Probe(form, probeMs, act);
  }

  EmptyIndex(appDir);
  QElapsedTimer opening;
  opening.start();
  TMainForm form(appDir);
  form.resize(1200, 800);
  form.show();
  if (!WaitFor([&] { return form.HTTPLogTable.Active(); }, 120000)) return 1;
  const double openMs = opening.elapsed();
  const httplog_search::TProgress before = form.HTTPLogTable.SearchProgress();
  QElapsedTimer indexing;
  indexing.start();
  const TProbeResult busy = Probe(form, probeMs, act);
  const httplog_search::TProgress after = form.HTTPLogTable.SearchProgress();
  const double rate = (after.IndexedTo - before.IndexedTo) / (indexing.elapsed() / 1000.0);

  std::printf(
      "== window while indexing %lld rows in the background (opened in %.1f s), probed for "
      "%d s\n",
      static_cast<long long>(after.LastRowId), openMs / 1000, probeMs / 1000);
  std::printf("empty table:     worst %.1f ms late, p99 %.1f ms (%d samples)\n", idle.Worst,
              idle.P99, idle.Samples);
  std::printf("while indexing:  worst %.1f ms late, p99 %.1f ms (%d samples)\n", busy.Worst,
              busy.P99, busy.Samples);
  std::printf("slowest action: empty table %.1f ms (%s), while indexing %.1f ms (%s)\n",
              idle.SlowestAction, qPrintable(idle.SlowestName), busy.SlowestAction,
              qPrintable(busy.SlowestName));
  std::printf("indexed %lld -> %lld of %lld rows meanwhile: %.0f rows/s\n",
              static_cast<long long>(before.IndexedTo), static_cast<long long>(after.IndexedTo),
              static_cast<long long>(after.LastRowId), rate);
  std::printf("ratio worst indexing/empty %.2f; worst %.1f ms against the 100 ms target (%.2f)\n",
              idle.Worst > 0 ? busy.Worst / idle.Worst : 0.0, busy.Worst, busy.Worst / 100.0);
  form.close();
  return 0;
}
