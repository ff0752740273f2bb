/*
 * Takes bytes from a budget shared between threads without a lock, refusing any take that would
 * pass Limit().
 */
#include "log/RecordBudget.h"

bool TRecordBudget::TryTake(int64_t ABytes) {
  int64_t used = Used_.load(std::memory_order_relaxed);
  const int64_t limit = Limit();
  do {
    // A failed exchange reloads used, so this check reruns against the latest total.
    if (used + ABytes > limit) return false;
  } while (!Used_.compare_exchange_weak(used, used + ABytes, std::memory_order_relaxed));
  return true;
}
