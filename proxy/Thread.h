#pragma once
// TThread: a joinable thread with a chosen stack size. Connection threads are many and short; a
// small stack stays in the C library's stack cache, so a new connection reuses one instead of
// mapping a fresh 8 MB stack and unmapping it (with a TLB flush on every core) when it ends.
#include <pthread.h>

#include <cstddef>
#include <functional>

class TThread {
 public:
  static constexpr std::size_t kConnectionStack = 512 * 1024;

  TThread() = default;
  // Starts ABody on a new thread; throws std::system_error when no thread can be made.
  TThread(std::function<void()> ABody, std::size_t AStackSize);
  TThread(TThread&& AOther) noexcept : Handle_(AOther.Handle_), Joinable_(AOther.Joinable_) {
    AOther.Joinable_ = false;
  }
  TThread& operator=(TThread&& AOther) noexcept;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  ~TThread() { Join(); }

  bool Joinable() const { return Joinable_; }
  // Waits for the thread to end; does nothing when there is none.
  void Join();

 private:
  pthread_t Handle_{};
  bool Joinable_ = false;
};
