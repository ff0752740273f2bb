#pragma once
// Engine internals of THTTPProxyServer: listeners, the list of open connections and the
// handlers of the command table. Included only by the engine's own .cpp files.
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proxy/CommandTable.h"
#include "proxy/Connection.h"
#include "proxy/HTTPProxyServer.h"
#include "proxy/Thread.h"

// One open browser connection as stop sees it. Stop may shut down its sockets from another
// thread; the connection's own thread closes them, always under Lock, so stop never touches a
// descriptor that was closed and reused.
struct TConnectionEntry {
  std::mutex Lock;
  int BrowserFd = -1;           // guarded by Lock
  int OriginFd = -1;            // guarded by Lock
  bool Stopping = false;        // guarded by Lock; set once by stop
  std::string LocalIP, PeerIP;  // of the browser socket; its own thread's
  TThread Thread;               // guarded by the server's ConnectionsLock
  std::list<std::shared_ptr<TConnectionEntry>>::iterator Position;  // in Connections; same lock

  // Wakes every thread blocked on this connection's sockets.
  void ShutdownAll();
  // Publishes the origin socket so stop can wake it; throws when the server is stopping.
  void AttachOrigin(int AFd);
  // Withdraws and closes a socket published here (browser or origin).
  void CloseBrowser(TConnection& ABrowser);
  void CloseOrigin(TConnection& AOrigin);
};

// An origin connection published on its entry for the whole of its life; closed on every path.
class TOriginLink {
 public:
  TOriginLink(TConnectionEntry& AEntry, const std::string& AHost, int APort);
  ~TOriginLink() { Entry_.CloseOrigin(Connection_); }
  TOriginLink(const TOriginLink&) = delete;
  TOriginLink& operator=(const TOriginLink&) = delete;
  TConnection& Connection() { return Connection_; }

 private:
  TConnectionEntry& Entry_;
  TConnection Connection_;
};

struct THTTPProxyServer::TImpl {
  static constexpr int kListenQueue = 15;
  static constexpr int kAcceptSliceMs = 250;
  static constexpr auto kStopCheck = std::chrono::milliseconds(500);

  explicit TImpl(THTTPProxyServer& AServer) : Server(AServer) {}
  ~TImpl();

  void Start();
  void Stop();

  void AcceptLoop(TSocket& AListener);
  void Serve(std::shared_ptr<TConnectionEntry> AEntry, TSocket ASocket);
  void ReapFinished();

  // Command handlers (the relay in Relay.cpp, the tunnel in Tunnel.cpp).
  void ForwardGet(TCommandContext& AContext);
  void ForwardPost(TCommandContext& AContext);
  void Forward(TCommandContext& AContext, const std::string& AOperation);
  void RelayDocument(TConnection& AOrigin, TConnection& ABrowser, const TConnectionEntry& AEntry,
                     const std::string& ADocument, int32_t AResponseLength,
                     const THeaderList& ALocalHeaders, const THeaderList& ARemoteHeaders,
                     std::chrono::system_clock::time_point ATimeStamp,
                     std::chrono::steady_clock::time_point AStarted, const std::string& AOperation,
                     const std::string& APostParameters);
  void FireHTTPDocument(const std::string& AVantrelIP, const std::string& AClientIP,
                        const std::string& ADocument, std::unique_ptr<TMemoryStream>& VStream,
                        const THeaderList& ALocalHeaders, const THeaderList& ARemoteHeaders,
                        std::chrono::system_clock::time_point ATimeStamp, int64_t AElapsed,
                        const std::string& AOperation, const std::string& APostParameters);
  void OpenTunnel(TCommandContext& AContext);
  // HEAD is answered by the normal reply alone; the request's header lines are not read.
  static void IgnoreHead(TCommandContext&) {}

  THTTPProxyServer& Server;
  TCommandTable CommandHandlers;  // built on the first start, read-only afterwards

  struct TListener {
    TSocket Socket;
    std::thread Thread;
  };
  std::vector<std::unique_ptr<TListener>> Listeners;  // touched by the starting/stopping thread
  std::atomic<bool> Stopping{false};

  std::mutex ConnectionsLock;
  std::condition_variable ConnectionEnded;                   // signalled under ConnectionsLock
  std::list<std::shared_ptr<TConnectionEntry>> Connections;  // guarded by ConnectionsLock
  std::vector<TThread> Finished;  // ended connection threads to join; ConnectionsLock
};
