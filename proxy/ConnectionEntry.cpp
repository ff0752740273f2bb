/*
 * Each method holds Lock while it reads or changes BrowserFd and OriginFd, so the stopping
 * thread's shutdowns and the connection thread's closes never interleave. The close methods set
 * the stored descriptor to -1 before closing it.
 */
#include "proxy/ConnectionEntry.h"

#include "proxy/Connection.h"
#include "proxy/ProxyError.h"

void TConnectionEntry::ShutdownAll() {
  std::lock_guard<std::mutex> hold(Lock);
  Stopping = true;
  TSocket::ShutdownBoth(BrowserFd);
  TSocket::ShutdownBoth(OriginFd);
}

bool TConnectionEntry::ReclaimIfIdle() {
  std::lock_guard<std::mutex> hold(Lock);
  // exchange clears the flag as it reads it, so of two callers at most one shuts the browser down.
  if (!IdleKeepAlive.exchange(false)) return false;
  TSocket::ShutdownBoth(BrowserFd);  // its thread sees the end and gives the slot back
  return true;
}

bool TConnectionEntry::ReclaimPipe() {
  std::lock_guard<std::mutex> hold(Lock);
  if (PipeMoved.exchange(0) == 0) return false;
  TSocket::ShutdownBoth(BrowserFd);
  TSocket::ShutdownBoth(OriginFd);
  return true;
}

void TConnectionEntry::AttachOrigin(int AFd) {
  std::lock_guard<std::mutex> hold(Lock);
  if (Stopping) throw TProxyError("the proxy is stopping");
  OriginFd = AFd;
}

void TConnectionEntry::CloseBrowser(TConnection& ABrowser) {
  std::lock_guard<std::mutex> hold(Lock);
  BrowserFd = -1;
  ABrowser.Close();
}

void TConnectionEntry::CloseOrigin(TConnection& AOrigin) {
  std::lock_guard<std::mutex> hold(Lock);
  OriginFd = -1;
  AOrigin.Close();
}
