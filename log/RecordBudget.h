#pragma once
// TRecordBudget: the one memory budget that the recorder's copies of bodies in flight share,
// requests and responses together, from the connection thread until the writer has stored them.
// A copy takes bytes before it holds them and gives them back when it lets them go; a copy that
// cannot take more continues in a spool file (TRecordedBody). Any thread.
#include <QtGlobal>
#include <atomic>
#include <cstdint>

// Body copies held in memory at once, in all: 256 MiB (ten parallel large downloads would
// otherwise keep up to 256 MiB each).
inline constexpr int64_t kDefaultRecordMemory = int64_t(256) * 1024 * 1024;

class TRecordBudget {
 public:
  explicit TRecordBudget(int64_t ALimit = kDefaultRecordMemory) : Limit_(ALimit) {}

  // Takes ABytes; false (nothing taken) when that would pass the limit.
  bool TryTake(int64_t ABytes);
  void Give(int64_t ABytes) { Used_.fetch_sub(ABytes, std::memory_order_relaxed); }
  int64_t Used() const { return Used_.load(std::memory_order_relaxed); }
  int64_t Limit() const { return Limit_.load(std::memory_order_relaxed); }
  void SetLimit(int64_t ALimit) { Limit_.store(ALimit, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> Used_{0};
  std::atomic<int64_t> Limit_;
};
