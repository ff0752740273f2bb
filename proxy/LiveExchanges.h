#pragma once
// TLiveExchanges: the exchanges in flight, for readers outside the engine (the window's list).
// A connection's thread registers an exchange once its request line is read and withdraws it
// when the exchange has been reported (or has failed); in between it adds the response bytes
// relayed so far with a relaxed atomic. Registering and withdrawing take one short lock each;
// a snapshot copies the entries under the same lock. Thread-safe.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TExchange;

// One exchange in flight, as a reader sees it at the moment of the snapshot.
struct TLiveExchangeView {
  uint64_t Id = 0;  // unique within the server's life, ascending in the order of registering
  std::string Method;
  std::string URL;
  std::chrono::system_clock::time_point Began;  // wall clock of the request line's first byte
  int64_t ElapsedMs = 0;                        // from Began to the snapshot
  uint64_t Bytes = 0;                           // response bytes from the origin so far
};

// The registry's record of one exchange; its connection's thread adds bytes through it.
class TLiveExchange {
 public:
  void AddBytes(uint64_t ACount) { Bytes_.fetch_add(ACount, std::memory_order_relaxed); }
  uint64_t Bytes() const { return Bytes_.load(std::memory_order_relaxed); }

 private:
  friend class TLiveExchanges;
  uint64_t Id_ = 0;
  std::string Method_, URL_;
  std::chrono::steady_clock::time_point Began_;
  std::chrono::system_clock::time_point BeganWall_;
  std::atomic<uint64_t> Bytes_{0};
};

class TLiveExchanges {
 public:
  // Registers VExchange (its method, URL and Times.Began) and points VExchange.Live at the entry.
  std::shared_ptr<TLiveExchange> Register(TExchange& VExchange);
  void Withdraw(const TLiveExchange& AEntry);
  // The exchanges in flight, oldest first.
  std::vector<TLiveExchangeView> Snapshot() const;
  std::size_t Count() const;

 private:
  mutable std::mutex Lock_;
  uint64_t NextId_ = 1;                                         // guarded by Lock_
  std::map<uint64_t, std::shared_ptr<TLiveExchange>> Entries_;  // guarded by Lock_
};

// Registers an exchange for the scope of its relay; withdraws it (and clears VExchange.Live)
// at the end of the scope, after the report.
class TLiveScope {
 public:
  TLiveScope(TLiveExchanges& ARegistry, TExchange& VExchange);
  ~TLiveScope();
  TLiveScope(const TLiveScope&) = delete;
  TLiveScope& operator=(const TLiveScope&) = delete;

 private:
  TLiveExchanges& Registry_;
  TExchange& Exchange_;
  std::shared_ptr<TLiveExchange> Entry_;
};
