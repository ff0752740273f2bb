#include "proxy/SpliceBody.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "proxy/Transport.h"

namespace {

// The most one splice asks for; the pipe is grown to it where the system allows.
constexpr std::size_t kPiece = std::size_t(1) << 20;

// One pipe per connection thread, reused by every body it splices; dropped (and made again on
// the next use) after a failure, which may leave bytes in it.
class TSplicePipe {
 public:
  ~TSplicePipe() { Drop(); }
  bool Ready() {
    if (Read_ >= 0) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    Read_ = fds[0];
    Write_ = fds[1];
    ::fcntl(Write_, F_SETPIPE_SZ, static_cast<int>(kPiece));  // a smaller pipe still works
    return true;
  }
  void Drop() {
    if (Read_ >= 0) ::close(Read_);
    if (Write_ >= 0) ::close(Write_);
    Read_ = Write_ = -1;
  }
  int Read() const { return Read_; }
  int Write() const { return Write_; }

 private:
  int Read_ = -1;
  int Write_ = -1;
};

thread_local TSplicePipe Pipe;

// Waits until AFd is readable; false when AIdle passes first or the wait fails.
bool WaitReadable(int AFd, std::chrono::milliseconds AIdle) {
  const auto until = std::chrono::steady_clock::now() + AIdle;
  for (;;) {
    int wait = -1;
    if (AIdle.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      wait = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd waiting{AFd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, wait);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Moves ACount bytes from the pipe to the browser's socket (blocking, within its send timeout).
bool Drain(int ABrowser, std::size_t ACount, bool AMoreFollows) {
  while (ACount > 0) {
    const ssize_t out = ::splice(Pipe.Read(), nullptr, ABrowser, nullptr, ACount,
                                 SPLICE_F_MOVE | (AMoreFollows ? SPLICE_F_MORE : 0));
    if (out < 0 && errno == EINTR) continue;
    if (out <= 0) return false;
    ACount -= static_cast<std::size_t>(out);
  }
  return true;
}

}  // namespace

bool CanSplice(TConnection& AOrigin, TConnection& ABrowser) {
  return dynamic_cast<TPlainTransport*>(&AOrigin.Transport()) != nullptr &&
         dynamic_cast<TPlainTransport*>(&ABrowser.Transport()) != nullptr;
}

TSpliceEnd SpliceBody(TConnection& AOrigin, TConnection& ABrowser, int64_t ALength,
                      std::chrono::milliseconds AIdle,
                      const std::function<void(std::size_t)>& AMoved) {
  if (AOrigin.Buffered() > 0 || !Pipe.Ready()) return TSpliceEnd::NotUsed;
  const int origin = AOrigin.Fd();
  const int browser = ABrowser.Fd();
  int64_t moved = 0;
  for (;;) {
    std::size_t want = kPiece;
    if (ALength >= 0) {
      if (moved >= ALength) return TSpliceEnd::Done;
      want = static_cast<std::size_t>(std::min<int64_t>(ALength - moved, int64_t(kPiece)));
    }
    const ssize_t in =
        ::splice(origin, nullptr, Pipe.Write(), nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (in < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (WaitReadable(origin, AIdle)) continue;
        return TSpliceEnd::OriginEnded;
      }
      // The system cannot splice these descriptors: nothing has moved, the caller copies.
      if (moved == 0 && (errno == EINVAL || errno == ENOSYS)) return TSpliceEnd::NotUsed;
      Pipe.Drop();
      return TSpliceEnd::OriginEnded;
    }
    if (in == 0) return ALength < 0 ? TSpliceEnd::Done : TSpliceEnd::OriginEnded;
    const auto count = static_cast<std::size_t>(in);
    const bool more = ALength < 0 || moved + in < ALength;
    if (!Drain(browser, count, more)) {
      Pipe.Drop();
      return TSpliceEnd::BrowserLeft;
    }
    moved += in;
    AMoved(count);
  }
}
