// The connection threads' pool: tasks run, idle threads are reused, Stop waits for what runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "proxy/ThreadPool.h"

namespace {

// Counts down to zero; Wait returns once it is there (or fails the test after a while).
class TCountDown {
 public:
  explicit TCountDown(int ACount) : Count_(ACount) {}
  void Done() {
    std::lock_guard<std::mutex> hold(Lock_);
    if (--Count_ == 0) Zero_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> hold(Lock_);
    return Zero_.wait_for(hold, std::chrono::seconds(10), [this] { return Count_ <= 0; });
  }

 private:
  std::mutex Lock_;
  std::condition_variable Zero_;
  int Count_;
};

// Waits (bounded) until every thread of APool is back waiting for a task.
bool AllIdle(TThreadPool& APool) {
  for (int i = 0; i < 5000 && APool.IdleThreads() < APool.Threads(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return APool.IdleThreads() == APool.Threads();
}

}  // namespace

TEST(ThreadPool, ReusesIdleThreadsAndAddsOnesWhenAllAreBusy) {
  TThreadPool pool;
  std::set<std::thread::id> seen;
  std::mutex lock;
  for (int i = 0; i < 50; ++i) {  // one at a time: one thread serves them all
    TCountDown done(1);
    pool.Run([&] {
      {
        std::lock_guard<std::mutex> hold(lock);
        seen.insert(std::this_thread::get_id());
      }
      done.Done();
    });
    ASSERT_TRUE(done.Wait());
    ASSERT_TRUE(AllIdle(pool));
  }
  EXPECT_EQ(pool.Threads(), 1u);
  EXPECT_EQ(seen.size(), 1u);

  // Eight at once, each held until all have started: eight threads, every task run.
  constexpr int kBusy = 8;
  TCountDown started(kBusy);
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  for (int i = 0; i < kBusy; ++i) {
    pool.Run([&] {
      started.Done();
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ran;
    });
  }
  ASSERT_TRUE(started.Wait());
  EXPECT_EQ(pool.Threads(), std::size_t(kBusy));  // the idle one took the first
  release = true;
  pool.Stop();  // waits for the running tasks
  EXPECT_EQ(ran, kBusy);
  EXPECT_EQ(pool.Threads(), 0u);
}

TEST(ThreadPool, ThreadOutlivesAThrowingTaskAndPoolWorksAfterStop) {
  TThreadPool pool;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TCountDown thrown(1);
    pool.Run([&] {
      thrown.Done();
      throw std::runtime_error("dropped");
    });
    ASSERT_TRUE(thrown.Wait());
    TCountDown next(1);
    pool.Run([&] { next.Done(); });
    ASSERT_TRUE(next.Wait());
    pool.Stop();
    EXPECT_EQ(pool.Threads(), 0u);
  }
}
