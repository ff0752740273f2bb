/*
 * Runs each body on a pthread with the requested stack size. The new thread receives a heap copy
 * of the body and deletes it after running it, while the TThread object keeps only the handle and
 * a joinable flag.
 */
#include "proxy/Thread.h"

#include <cerrno>
#include <memory>
#include <system_error>

namespace {

void* RunBody(void* ABody) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(ABody));
  (*body)();
  return nullptr;
}

}  // namespace

TThread::TThread(std::function<void()> ABody, std::size_t AStackSize) {
  auto body = std::make_unique<std::function<void()>>(std::move(ABody));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, AStackSize);
  const int rc = pthread_create(&Handle_, &attributes, &RunBody, body.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  // Released only after pthread_create succeeded; on failure the throw above leaves body to free
  // the copy.
  body.release();  // the thread owns it now
  Joinable_ = true;
}

TThread& TThread::operator=(TThread&& AOther) noexcept {
  if (this != &AOther) {
    // Waits for any thread held so far, since its handle is overwritten next.
    Join();
    Handle_ = AOther.Handle_;
    Joinable_ = AOther.Joinable_;
    AOther.Joinable_ = false;
  }
  return *this;
}

void TThread::Join() {
  if (!Joinable_) return;
  pthread_join(Handle_, nullptr);
  Joinable_ = false;
}
