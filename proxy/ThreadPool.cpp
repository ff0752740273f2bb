#include "proxy/ThreadPool.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

void TThreadPool::Run(std::function<void()> ATask) {
  TWorker* worker = nullptr;
  {
    std::lock_guard<std::mutex> hold(Lock_);
    if (Idle_.empty()) {
      Workers_.push_back(std::make_unique<TWorker>());
      TWorker* made = Workers_.back().get();
      made->Task = std::move(ATask);
      try {
        made->Thread = std::thread([this, made] { Work(*made); });
      } catch (...) {
        Workers_.pop_back();
        throw;
      }
      return;
    }
    // The most recently idle thread: its stack and data are the likeliest still in cache.
    worker = Idle_.back();
    Idle_.pop_back();
  }
  Hand(*worker, std::move(ATask));
}

void TThreadPool::Hand(TWorker& AWorker, std::function<void()> ATask) {
  AWorker.Task = std::move(ATask);
  AWorker.Woken.store(1, std::memory_order_release);
  ::syscall(SYS_futex, &AWorker.Woken, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void TThreadPool::WaitForTask(TWorker& AWorker) {
  // A wake that comes before the wait makes the wait return at once (the word is no longer 0).
  while (AWorker.Woken.load(std::memory_order_acquire) == 0) {
    ::syscall(SYS_futex, &AWorker.Woken, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
  AWorker.Woken.store(0, std::memory_order_relaxed);
}

void TThreadPool::Stop() {
  std::vector<std::unique_ptr<TWorker>> workers;
  std::vector<TWorker*> idle;
  {
    std::lock_guard<std::mutex> hold(Lock_);
    Stopping_ = true;
    workers.swap(Workers_);
    idle.swap(Idle_);
  }
  for (TWorker* worker : idle) Hand(*worker, nullptr);  // with no task: the thread ends
  for (auto& worker : workers) worker->Thread.join();
  std::lock_guard<std::mutex> hold(Lock_);
  Stopping_ = false;
}

std::size_t TThreadPool::Threads() {
  std::lock_guard<std::mutex> hold(Lock_);
  return Workers_.size();
}

std::size_t TThreadPool::IdleThreads() {
  std::lock_guard<std::mutex> hold(Lock_);
  return Idle_.size();
}

void TThreadPool::Work(TWorker& AWorker) {
  // Batch scheduling: the same share of the processor, but a connection thread woken by its
  // socket waits for the running task's turn to end instead of taking the processor at once.
  // Hundreds of connection threads each waking for a few microseconds would otherwise keep
  // preempting the browser and the origin (and each other); on a busy machine that switching
  // cost more than the relaying and made the slowest requests several times slower. On an idle
  // processor a woken thread runs at once either way. Best effort: a refusal changes nothing.
  const sched_param batch{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
  for (;;) {
    try {
      AWorker.Task();
    } catch (...) {
      // The task's own boundary reports what it needs to; the thread stays usable.
    }
    AWorker.Task = nullptr;  // release what the task holds before waiting for the next
    {
      std::lock_guard<std::mutex> hold(Lock_);
      if (Stopping_) return;
      Idle_.push_back(&AWorker);
    }
    WaitForTask(AWorker);
    if (!AWorker.Task) return;  // ended by Stop
  }
}
