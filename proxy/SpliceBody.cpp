#include "proxy/SpliceBody.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "proxy/Socket.h"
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
    // A smaller pipe still works: pieces are then as large as it is.
    int size = ::fcntl(Write_, F_SETPIPE_SZ, static_cast<int>(kPiece));
    if (size <= 0) size = ::fcntl(Write_, F_GETPIPE_SZ);
    Size_ = size > 0 ? std::min(static_cast<std::size_t>(size), kPiece) : std::size_t(4096);
    return true;
  }
  void Drop() {
    if (Read_ >= 0) ::close(Read_);
    if (Write_ >= 0) ::close(Write_);
    Read_ = Write_ = -1;
  }
  int Read() const { return Read_; }
  int Write() const { return Write_; }
  std::size_t Size() const { return Size_; }

 private:
  int Read_ = -1;
  int Write_ = -1;
  std::size_t Size_ = 0;
};

thread_local TSplicePipe Pipe;

// Moves ACount bytes from the pipe to the browser's socket (blocking, within its send timeout).
// Each piece is pushed out as it is: marking it "more follows" would let the kernel hold a short
// tail for up to 200 ms, and the next piece of a stream (an event, a trickled body) may be that
// far away.
bool Drain(int ABrowser, std::size_t ACount) {
  while (ACount > 0) {
    const ssize_t out = ::splice(Pipe.Read(), nullptr, ABrowser, nullptr, ACount, SPLICE_F_MOVE);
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
  // A splice out of a socket waits on the socket itself (its receive timeout), whatever flags
  // the call or the pipe carry.
  AOrigin.LimitReceive(AIdle);
  int64_t moved = 0;
  for (;;) {
    std::size_t want = Pipe.Size();
    if (ALength >= 0) {
      if (moved >= ALength) return TSpliceEnd::Done;
      want = static_cast<std::size_t>(std::min<int64_t>(ALength - moved, int64_t(want)));
    }
    // Waits for the origin's first byte, then takes what has arrived (up to want): one call
    // where a non-waiting splice would need a poll and a second try. The pipe is empty here.
    const ssize_t in = ::splice(origin, nullptr, Pipe.Write(), nullptr, want, SPLICE_F_MOVE);
    if (in < 0) {
      if (errno == EINTR) continue;
      // The system cannot splice these descriptors: nothing has moved, the caller copies.
      if (moved == 0 && (errno == EINVAL || errno == ENOSYS)) return TSpliceEnd::NotUsed;
      // EAGAIN: nothing came within AIdle.
      Pipe.Drop();
      return TSpliceEnd::OriginEnded;
    }
    if (in == 0) return ALength < 0 ? TSpliceEnd::Done : TSpliceEnd::OriginEnded;
    const auto count = static_cast<std::size_t>(in);
    if (!Drain(browser, count)) {
      Pipe.Drop();
      return TSpliceEnd::BrowserLeft;
    }
    moved += in;
    AMoved(count);
  }
}
