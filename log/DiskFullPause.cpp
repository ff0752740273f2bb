/*
 * Keeps the writer's disk-full pause: Paused_ and Dropped_ are atomics so Drop takes no lock,
 * while the mutex orders entering, leaving and the retry time.
 */
#include "log/DiskFullPause.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "log/StoreError.h"

void TDiskFullPause::Enter() {
  const std::lock_guard<std::mutex> lock(Mutex_);
  // A second Enter while paused keeps the count and the retry time.
  if (Paused_.load()) return;
  Dropped_.store(0);
  NextRetry_ = TClock::now() + Retry_;
  Paused_.store(true, std::memory_order_release);
}

bool TDiskFullPause::Drop() {
  if (!Paused()) return false;
  Dropped_.fetch_add(1);
  return true;
}

TDiskFullPause::TClock::time_point TDiskFullPause::NextRetry() const {
  const std::lock_guard<std::mutex> lock(Mutex_);
  return NextRetry_;
}

void TDiskFullPause::Retried() {
  const std::lock_guard<std::mutex> lock(Mutex_);
  NextRetry_ = TClock::now() + Retry_;
}

long long TDiskFullPause::Resume() {
  const std::lock_guard<std::mutex> lock(Mutex_);
  Paused_.store(false, std::memory_order_release);
  return Dropped_.exchange(0);
}

bool IsDiskFull(const std::exception& AError) {
  if (const auto* store = dynamic_cast<const TStoreError*>(&AError)) {
    if (store->Code() == SQLITE_FULL) return true;
  }
  // Any other error counts when its message holds the system's ENOSPC text.
  return std::strstr(AError.what(), std::strerror(ENOSPC)) != nullptr;
}
