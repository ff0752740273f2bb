#include "proxy/OriginPool.h"

#include <poll.h>

#include <iterator>

bool StillUsable(TConnection& AConnection) {
  if (!AConnection.Open() || AConnection.Readable() > 0) return false;
  pollfd waiting{AConnection.Fd(), POLLIN, 0};
  return ::poll(&waiting, 1, 0) == 0;
}

TOriginPool::TIdle TOriginPool::Take(const std::string& AKey, bool AProbe) {
  // Each round takes one candidate out of the list, so the rounds end. The candidate is checked
  // outside the lock: a system call under it would hold up every other connection thread.
  for (;;) {
    std::list<TIdle> stale;  // closed outside the lock
    TIdle found;
    {
      std::lock_guard<std::mutex> hold(Lock_);
      const auto now = std::chrono::steady_clock::now();
      // Newest first; the expired ones met on the way leave the list.
      auto it = Idle_.end();
      while (it != Idle_.begin()) {
        const auto current = std::prev(it);
        if (current->Key != AKey) {
          it = current;
          continue;
        }
        if (now - current->Since <= kIdleLimit) {
          found = std::move(*current);
          Idle_.erase(current);
          break;
        }
        stale.splice(stale.end(), Idle_, current);  // it stays valid: it is not current
      }
    }
    for (TIdle& idle : stale) idle.Connection->Close();
    if (!found.Connection) return found;
    const bool fresh = !AProbe && std::chrono::steady_clock::now() - found.Since <= kFreshFor;
    if (fresh ? found.Connection->Readable() == 0 : StillUsable(*found.Connection)) return found;
    found.Connection->Close();
  }
}

void TOriginPool::Put(TIdle AIdle) {
  std::list<TIdle> dropped;
  {
    std::lock_guard<std::mutex> hold(Lock_);
    AIdle.Since = std::chrono::steady_clock::now();
    std::size_t same = 0;
    for (const TIdle& idle : Idle_) same += idle.Key == AIdle.Key ? 1 : 0;
    for (auto it = Idle_.begin(); same >= kPerOrigin && it != Idle_.end();) {
      auto current = it++;
      if (current->Key != AIdle.Key) continue;
      dropped.splice(dropped.end(), Idle_, current);
      --same;
    }
    if (Idle_.size() >= kTotal) dropped.splice(dropped.end(), Idle_, Idle_.begin());
    Idle_.push_back(std::move(AIdle));
  }
  // Ended with a reset: under a stream of connections to one origin the pool gives up most of
  // them, and an orderly close would leave each in TIME_WAIT here, holding one of the few
  // thousand local ports the next connects to that origin must search through.
  for (TIdle& idle : dropped) {
    idle.Connection->Socket().ResetOnClose();
    idle.Connection->Close();
  }
}

void TOriginPool::Sweep() {
  std::list<TIdle> expired;
  {
    std::lock_guard<std::mutex> hold(Lock_);
    const auto now = std::chrono::steady_clock::now();
    while (!Idle_.empty() && now - Idle_.front().Since > kIdleLimit) {
      expired.splice(expired.end(), Idle_, Idle_.begin());
    }
  }
  for (TIdle& idle : expired) idle.Connection->Close();
}

void TOriginPool::Clear() {
  std::list<TIdle> all;
  {
    std::lock_guard<std::mutex> hold(Lock_);
    all.swap(Idle_);
  }
  for (TIdle& idle : all) idle.Connection->Close();
}

std::size_t TOriginPool::Size() {
  std::lock_guard<std::mutex> hold(Lock_);
  return Idle_.size();
}
