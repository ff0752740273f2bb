#include "proxy/BytePipe.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "proxy/LiveExchanges.h"
#include "proxy/ProxyError.h"

namespace {

// Forwards what one side has through ABuffer (its size is the most one read takes); false once
// that side has closed. Adds the count to ACount.
bool ForwardSome(TConnection& AFrom, TConnection& ATo, std::string& ABuffer, uint64_t& ACount,
                 TLiveExchange* ALive = nullptr) {
  const std::size_t count = AFrom.ReadSome(ABuffer.data(), ABuffer.size());
  if (count == 0) return false;
  ATo.Write(std::string_view(ABuffer.data(), count));
  ACount += count;
  if (ALive != nullptr) ALive->AddBytes(count);
  return true;
}

// Now in steady-clock ticks, never 0 (0 means "not piping").
int64_t MovedStamp() {
  return std::max<int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
}

// Publishes the pipe's last movement on AMoved while the pipe runs; 0 again when it ends.
class TMovedMark {
 public:
  explicit TMovedMark(std::atomic<int64_t>* AMoved) : Moved_(AMoved) { Touch(); }
  ~TMovedMark() {
    if (Moved_ != nullptr) Moved_->store(0);
  }
  TMovedMark(const TMovedMark&) = delete;
  TMovedMark& operator=(const TMovedMark&) = delete;
  void Touch() {
    if (Moved_ != nullptr) Moved_->store(MovedStamp());
  }

 private:
  std::atomic<int64_t>* Moved_;
};

}  // namespace

TPipeCounts PumpBothWays(TConnection& ABrowser, TConnection& AOrigin,
                         std::chrono::milliseconds AIdleLimit, TLiveExchange* ALive,
                         std::atomic<int64_t>* AMoved) {
  TPipeCounts counts;
  TMovedMark moved(AMoved);
  // Sized once: every read fills it without clearing it first.
  std::string buffer(TConnection::kReceiveBlock, '\0');
  const int wait = AIdleLimit.count() > 0
                       ? static_cast<int>(std::min<long long>(AIdleLimit.count(), 1 << 30))
                       : -1;
  try {
    pollfd waits[2] = {{ABrowser.Fd(), POLLIN, 0}, {AOrigin.Fd(), POLLIN, 0}};
    for (;;) {
      waits[0].revents = waits[1].revents = 0;
      const bool held = ABrowser.Readable() > 0 || AOrigin.Readable() > 0;
      if (!held) {
        const int ready = ::poll(waits, 2, wait);
        if (ready < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (ready == 0) {
          counts.IdledOut = true;
          break;
        }
      }
      if ((ABrowser.Readable() > 0 || waits[0].revents != 0) &&
          !ForwardSome(ABrowser, AOrigin, buffer, counts.FromBrowser)) {
        break;
      }
      if ((AOrigin.Readable() > 0 || waits[1].revents != 0) &&
          !ForwardSome(AOrigin, ABrowser, buffer, counts.FromOrigin, ALive)) {
        break;
      }
      moved.Touch();
    }
  } catch (const TProxyError&) {
    // A failed read or write ends the pipe like a close.
  }
  return counts;
}
