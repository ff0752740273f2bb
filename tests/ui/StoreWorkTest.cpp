// The store's long work (reset, verify, the check after an unclean close) runs on a worker thread
// while the window goes on answering, with the conflicting commands disabled meanwhile.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "MainFormAccess.h"
#include "MainFormFixture.h"
#include "ui/StoreControl.h"
#include "ui/skin/SkinButton.h"

namespace {

using StoreWorkTest = MainFormTest;

// Holds the worker at its first step until the GUI thread has answered a timer AToTicks times (at
// most 10 s): a GUI thread blocked by the work itself could never tick, and the hold fails.
struct TTickHold {
  std::atomic<int> Ticks{0};
  std::atomic<bool> Held{false};
  std::atomic<bool> OnWorker{false};
  std::atomic<int> Probes{0};
  QTimer Timer;

  explicit TTickHold(TStoreControl& AStore, int AToTicks = 5) {
    Timer.setInterval(5);
    QObject::connect(&Timer, &QTimer::timeout, [this] { ++Ticks; });
    Timer.start();
    AStore.WorkerProbe = [this, AToTicks] {
      if (Probes++ > 0) return;
      OnWorker = QThread::currentThread() != qApp->thread();
      const int start = Ticks;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (Ticks - start < AToTicks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Held = Ticks - start >= AToTicks;
    };
  }
};

TEST_F(StoreWorkTest, ResetEmptiesALargeTableWhileTheWindowAnswers) {
  std::vector<TSeedRow> rows(400);
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    rows[i].Content = QByteArray(128 * 1024, static_cast<char>('a' + i % 26));
    rows[i].ContentLength = rows[i].Content.size();
    rows[i].SecondsAfterStart = i;
  }
  Seed(rows);
  StartWindow(false);
  ASSERT_EQ(Form->HTTPLogTable.RecordCount(), 400);
  const QString file = AppDir + QStringLiteral("Database/HTTPLog.db");
  ASSERT_GT(QFileInfo(file).size(), 50 * 1000 * 1000);
  TTickHold hold(*Form->StoreControl);
  const auto parts = Parts(*Form);

  ConfirmAnswer = true;
  parts.ResetDatabaseButton()->click();
  // The click returns while the worker empties the table.
  ASSERT_TRUE(Form->StoreControl->Busy());
  for (QWidget* item :
       {static_cast<QWidget*>(parts.ServerButton()), static_cast<QWidget*>(parts.RefreshButton()),
        static_cast<QWidget*>(parts.ResetDatabaseButton())})
    EXPECT_FALSE(item->isEnabled());
  EXPECT_FALSE(parts.ServerMenu()->isEnabled());
  EXPECT_FALSE(parts.VerifyDatabaseMenu()->isEnabled());
  auto* progress = Form->findChild<QWidget*>(QStringLiteral("StoreProgress"));
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_TRUE(progress->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_LE((progress->frameGeometry().center() - Form->frameGeometry().center()).manhattanLength(),
            2);

  WaitForStore();
  EXPECT_TRUE(hold.OnWorker);
  EXPECT_TRUE(hold.Held) << "the window answered only " << hold.Ticks << " timer ticks";
  EXPECT_EQ(Form->HTTPLogTable.RecordCount(), 0);
  EXPECT_TRUE(Form->WriteHTTPLogTable.Active());
  EXPECT_LT(QFileInfo(file).size(), 1000 * 1000);
  EXPECT_EQ(Form->findChild<QWidget*>(QStringLiteral("StoreProgress")), nullptr);
  for (QWidget* item :
       {static_cast<QWidget*>(parts.ServerButton()), static_cast<QWidget*>(parts.RefreshButton()),
        static_cast<QWidget*>(parts.ResetDatabaseButton())})
    EXPECT_TRUE(item->isEnabled());
  EXPECT_TRUE(parts.VerifyDatabaseMenu()->isEnabled());
}

TEST_F(StoreWorkTest, VerifyRunsOnTheWorkerAndTellsTheResult) {
  Seed(std::vector<TSeedRow>(3));
  StartWindow(false);
  TTickHold hold(*Form->StoreControl, 3);
  Messages.clear();
  Parts(*Form).VerifyDatabaseMenu()->trigger();
  EXPECT_TRUE(Form->StoreControl->Busy());
  EXPECT_TRUE(Messages.empty());
  WaitForStore();
  EXPECT_TRUE(hold.OnWorker);
  EXPECT_TRUE(hold.Held);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Text,
            QStringLiteral("The traffic log is sound: the check found no damage."));
  // The list stayed open throughout.
  EXPECT_EQ(Form->HTTPLogTable.RecordCount(), 3);
}

// After a run that did not close cleanly the start-up checks the file on the worker, then asks.
TEST_F(StoreWorkTest, StartUpCheckAfterAnUncleanCloseRunsOnTheWorker) {
  Seed(std::vector<TSeedRow>(2));
  QFile marker(AppDir + QStringLiteral("Database/HTTPLog.db-open"));
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  ConfirmAnswer = false;
  Form = std::make_unique<TMainForm>(AppDir);
  TTickHold hold(*Form->StoreControl, 3);
  Form->show();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Form->WriteHTTPLogTable.Active(); }, 30000));
  EXPECT_EQ(hold.Probes > 0, true);
  EXPECT_TRUE(hold.OnWorker);
  EXPECT_TRUE(hold.Held);
  EXPECT_EQ(CountMessages(QStringLiteral("Do you want to reset your database?")), 1);
  EXPECT_EQ(Form->HTTPLogTable.RecordCount(), 2);
}

}  // namespace
