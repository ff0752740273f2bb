#pragma once
// TDiskFullPause: the log writer's state while the store cannot write for lack of space. The
// writer enters it when a batch fails for a full disk and keeps that batch; while paused,
// documents handed are dropped at once and counted (relaying goes on, the queue never blocks the
// proxy); every retry interval the writer tries the kept batch again and, once it is stored,
// resumes and reports how many documents were dropped. Any thread.
#include <QString>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>

// The words the window's status bar and vantrel-proxy show.
inline constexpr const char* kDiskFullMessage = "Recording paused: the disk is full";

class TDiskFullPause {
 public:
  using TClock = std::chrono::steady_clock;
  explicit TDiskFullPause(std::chrono::milliseconds ARetry = std::chrono::seconds(10))
      : Retry_(ARetry) {}

  bool Paused() const { return Paused_.load(std::memory_order_acquire); }
  // Enters the pause (when not paused yet); the first retry is one interval from now.
  void Enter();
  // Counts a document dropped while paused; false (nothing counted) when not paused.
  bool Drop();
  TClock::time_point NextRetry() const;
  void Retried();  // a retry failed: the next one is an interval later
  // Leaves the pause; returns the documents dropped meanwhile.
  long long Resume();
  void SetRetry(std::chrono::milliseconds ARetry) { Retry_ = ARetry; }

 private:
  std::chrono::milliseconds Retry_;
  std::atomic<bool> Paused_{false};
  std::atomic<long long> Dropped_{0};
  mutable std::mutex Mutex_;
  TClock::time_point NextRetry_;
};

// Whether a store failure means there is no space left (SQLITE_FULL, or an I/O error with ENOSPC
// text from the system).
bool IsDiskFull(const std::exception& AError);
