#pragma once
// TOriginPool: idle origin connections that ended a response cleanly, kept per origin (scheme,
// host and port) for the next request to it from any browser connection. At most kPerOrigin idle
// per origin and kTotal in all (the oldest go first); each is closed after kIdleLimit without
// use, and all at Clear (stop). A connection the origin closed meanwhile, or that holds stray
// bytes, is never handed out. Thread-safe.
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "proxy/Connection.h"

// Whether an idle origin connection is still usable: nothing arrived on it. A readable idle
// connection was closed or reset by the origin, or carries bytes no request asked for.
bool StillUsable(TConnection& AConnection);

class TOriginPool {
 public:
  static constexpr std::size_t kPerOrigin = 8;
  static constexpr std::size_t kTotal = 256;
  static constexpr auto kIdleLimit = std::chrono::seconds(30);
  // A connection idle for less than this is handed out without asking its socket whether the
  // origin closed it, where the caller can send its request once more on a new connection (see
  // Take): a close that recent is rare, and the question costs a system call per request.
  static constexpr auto kFreshFor = std::chrono::seconds(1);

  // A pooled connection and the origin address it reaches.
  struct TIdle {
    std::string Key;
    std::string OriginIP;
    std::unique_ptr<TConnection> Connection;
    std::chrono::steady_clock::time_point Since;
  };

  // The most recently pooled live connection for AKey, or an empty TIdle. AProbe false: one
  // pooled within kFreshFor is taken without a look at its socket.
  TIdle Take(const std::string& AKey, bool AProbe = true);
  void Put(TIdle AIdle);
  // Closes connections idle past the limit.
  void Sweep();
  // Closes every pooled connection.
  void Clear();
  std::size_t Size();

 private:
  std::mutex Lock_;
  std::list<TIdle> Idle_;  // oldest first; guarded by Lock_
};
