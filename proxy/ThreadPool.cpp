#include "proxy/ThreadPool.h"

void TThreadPool::Run(std::function<void()> ATask) {
  std::lock_guard<std::mutex> hold(Lock_);
  Tasks_.push_back(std::move(ATask));
  if (Idle_ >= Tasks_.size()) {
    Wake_.notify_one();
    return;
  }
  try {
    Threads_.emplace_back([this] { Work(); });
  } catch (...) {
    Tasks_.pop_back();
    throw;
  }
}

void TThreadPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(Lock_);
    Stopping_ = true;
    threads.swap(Threads_);
  }
  Wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
  std::lock_guard<std::mutex> hold(Lock_);
  Stopping_ = false;
}

std::size_t TThreadPool::Threads() {
  std::lock_guard<std::mutex> hold(Lock_);
  return Threads_.size();
}

void TThreadPool::Work() {
  std::unique_lock<std::mutex> hold(Lock_);
  for (;;) {
    while (Tasks_.empty() && !Stopping_) {
      ++Idle_;
      Wake_.wait(hold);
      --Idle_;
    }
    if (Tasks_.empty()) return;  // stopping, nothing left to run
    std::function<void()> task = std::move(Tasks_.front());
    Tasks_.pop_front();
    hold.unlock();
    try {
      task();
    } catch (...) {
      // The task's own boundary reports what it needs to; the thread stays usable.
    }
    task = nullptr;  // release what the task holds before waiting for the next
    hold.lock();
  }
}
