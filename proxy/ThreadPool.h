#pragma once
// TThreadPool: the threads that serve browser connections. A task runs on an idle thread when
// there is one, on a new thread otherwise; a thread whose task ended waits for the next, so a
// burst of short connections costs no thread creation. The caller bounds how many tasks run at
// once (the server's connection limit), so the pool never holds more threads than that. Each
// idle thread waits on a signal of its own and is handed its task directly: a woken thread takes
// no shared lock to start, which under a burst of connections would have every thread wait on
// the one that hands tasks out.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
  // Lets the running tasks finish, then ends and joins every thread. The pool can be used again
  // afterwards. Not called while another thread is in Run.
  void Stop();
  // Threads made so far and not yet ended by Stop.
  std::size_t Threads();
  // Of those, the ones waiting for a task.
  std::size_t IdleThreads();

 private:
  // One thread of the pool, with the task it is handed and the signal it waits on while idle.
  struct TWorker {
    // Set (1) by whoever hands the worker its task, taken back (0) by the worker; the worker
    // waits on it with a futex of its own: one system call to sleep and one to wake. (A lock
    // and condition take a third to unlock after the wait; a semaphore spins through system
    // calls first.)
    std::atomic<uint32_t> Woken{0};
    std::function<void()> Task;  // written before Woken is set; empty: end the thread
    std::thread Thread;
  };
  // Hands AWorker, idle, its task (empty: it ends).
  static void Hand(TWorker& AWorker, std::function<void()> ATask);
  // Waits until AWorker is handed something.
  static void WaitForTask(TWorker& AWorker);
  void Work(TWorker& AWorker);

  std::mutex Lock_;
  std::vector<TWorker*> Idle_;                     // Lock_; the most recently idle last
  std::vector<std::unique_ptr<TWorker>> Workers_;  // Lock_
  bool Stopping_ = false;                          // Lock_
};
