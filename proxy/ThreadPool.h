#pragma once
// TThreadPool: the threads that serve browser connections. A task runs on an idle thread when
// there is one, on a new thread otherwise; a thread whose task ended waits for the next, so a
// burst of short connections costs no thread creation. The caller bounds how many tasks run at
// once (the server's connection limit), so the pool never holds more threads than that.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TThreadPool {
 public:
  TThreadPool() = default;
  ~TThreadPool() { Stop(); }
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;

  // Runs ATask on a pool thread; throws std::system_error when a thread is needed and none can
  // be made (the task is then not run). Exceptions a task lets out are dropped.
  void Run(std::function<void()> ATask);
  // Lets the queued and running tasks finish, then ends and joins every thread. The pool can be
  // used again afterwards.
  void Stop();
  // Threads made so far and not yet ended by Stop.
  std::size_t Threads();

 private:
  void Work();

  std::mutex Lock_;
  std::condition_variable Wake_;             // signalled under Lock_
  std::deque<std::function<void()>> Tasks_;  // guarded by Lock_
  std::size_t Idle_ = 0;                     // threads waiting for a task; Lock_
  bool Stopping_ = false;                    // Lock_
  std::vector<std::thread> Threads_;         // Lock_
};
