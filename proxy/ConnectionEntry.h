#pragma once
// TConnectionEntry: one open browser connection as stop sees it. Stop may shut down its sockets
// from another thread; the connection's own thread closes them, always under Lock, so stop never
// touches a descriptor that was closed and reused.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class TConnection;

struct TConnectionEntry {
  std::mutex Lock;
  int BrowserFd = -1;                 // guarded by Lock
  int OriginFd = -1;                  // guarded by Lock
  std::atomic<bool> Stopping{false};  // set once by stop (under Lock)
  // Waiting for the next request of a kept connection: the first to close when slots run out.
  std::atomic<bool> IdleKeepAlive{false};
  // While the connection pipes bytes (a tunnel, an upgraded connection): when a byte last moved,
  // in steady-clock ticks; 0 otherwise. The longest-idle pipe closes next when slots run out.
  std::atomic<int64_t> PipeMoved{0};
  std::string LocalIP, PeerIP;  // of the browser socket; its own thread's
  bool RemoteClient = false;    // the browser is on another machine; its own thread's
  std::list<std::shared_ptr<TConnectionEntry>>::iterator Position;  // in the server's list

  // Wakes every thread blocked on this connection's sockets.
  void ShutdownAll();
  // Closes the browser connection under its thread when it still waits idle; true when it did.
  bool ReclaimIfIdle();
  // Ends the pipe this connection relays (both sockets shut down); true when it was piping.
  bool ReclaimPipe();
  // Publishes the origin socket so stop can wake it; throws TProxyError when stopping.
  void AttachOrigin(int AFd);
  // Withdraws and closes a socket published here (browser or origin).
  void CloseBrowser(TConnection& ABrowser);
  void CloseOrigin(TConnection& AOrigin);
};
