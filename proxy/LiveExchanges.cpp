/*
 * Keeps the registry of exchanges in flight. Register builds an entry from the exchange, numbers
 * it under the lock and points the exchange at it. Withdraw drops the entry by that number, and
 * Snapshot copies every entry into views under the same lock. TLiveScope ties Register and
 * Withdraw to a scope, clearing the exchange's pointer before its entry leaves the map.
 */
#include "proxy/LiveExchanges.h"

#include "proxy/Exchange.h"

std::shared_ptr<TLiveExchange> TLiveExchanges::Register(TExchange& VExchange) {
  auto entry = std::make_shared<TLiveExchange>();
  entry->Method_ = VExchange.Method;
  entry->URL_ = VExchange.URL;
  const auto now = std::chrono::steady_clock::now();
  // An exchange whose start was never recorded counts from the moment it registers.
  entry->Began_ = TExchangeTimes::Happened(VExchange.Times.Began) ? VExchange.Times.Began : now;
  // The wall-clock start is the current wall clock minus the entry's steady-clock age: an exchange
  // that began 250 ms ago gets system now minus 250 ms.
  entry->BeganWall_ =
      std::chrono::system_clock::now() -
      std::chrono::duration_cast<std::chrono::system_clock::duration>(now - entry->Began_);
  {
    std::lock_guard<std::mutex> hold(Lock_);
    entry->Id_ = NextId_++;
    Entries_.emplace(entry->Id_, entry);
  }
  // The exchange keeps a raw pointer, while the returned shared_ptr keeps the entry alive even
  // after Withdraw has erased it from the map.
  VExchange.Live = entry.get();
  return entry;
}

void TLiveExchanges::Withdraw(const TLiveExchange& AEntry) {
  std::lock_guard<std::mutex> hold(Lock_);
  Entries_.erase(AEntry.Id_);
}

std::vector<TLiveExchangeView> TLiveExchanges::Snapshot() const {
  std::vector<TLiveExchangeView> views;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> hold(Lock_);
  views.reserve(Entries_.size());
  for (const auto& [id, entry] : Entries_) {
    TLiveExchangeView& view = views.emplace_back();
    view.Id = id;
    view.Method = entry->Method_;
    view.URL = entry->URL_;
    view.Began = entry->BeganWall_;
    view.ElapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - entry->Began_).count();
    view.Bytes = entry->Bytes();
  }
  return views;
}

std::size_t TLiveExchanges::Count() const {
  std::lock_guard<std::mutex> hold(Lock_);
  return Entries_.size();
}

TLiveScope::TLiveScope(TLiveExchanges& ARegistry, TExchange& VExchange)
    : Registry_(ARegistry), Exchange_(VExchange), Entry_(ARegistry.Register(VExchange)) {}

TLiveScope::~TLiveScope() {
  // Cleared before withdrawing, so the exchange never points at an entry that has left the
  // registry.
  Exchange_.Live = nullptr;
  Registry_.Withdraw(*Entry_);
}
