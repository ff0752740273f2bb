#pragma once
// Engine internals of THTTPProxyServer: listeners, the list of open connections, the thread pool
// and the handlers of the command table. Included only by the engine's own .cpp files.
#include <sys/socket.h>

#include <atomic>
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
#include "proxy/ProxyError.h"
#include "proxy/ThreadPool.h"

// One open browser connection as stop sees it. Stop may shut down its sockets from another
// thread; the connection's own thread closes them, always under Lock, so stop never touches a
// descriptor that was closed and reused.
struct TConnectionEntry {
  std::mutex Lock;
  int BrowserFd = -1;                 // guarded by Lock
  int OriginFd = -1;                  // guarded by Lock
  std::atomic<bool> Stopping{false};  // set once by stop (under Lock)
  std::string LocalIP, PeerIP;        // of the browser socket; its own thread's
  bool RemoteClient = false;          // the browser is on another machine; its own thread's
  std::list<std::shared_ptr<TConnectionEntry>>::iterator Position;  // in Connections; its lock

  // Wakes every thread blocked on this connection's sockets.
  void ShutdownAll();
  // Publishes the origin socket so stop can wake it; throws when the server is stopping.
  void AttachOrigin(int AFd);
  // Withdraws and closes a socket published here (browser or origin).
  void CloseBrowser(TConnection& ABrowser);
  void CloseOrigin(TConnection& AOrigin);
};

// An origin connection published on its entry for the whole of its life; closed on every path.
// The constructor connects and throws TProxyError with the system's reason.
class TOriginLink {
 public:
  TOriginLink(TConnectionEntry& AEntry, in_addr AAddress, int APort);
  ~TOriginLink() { Entry_.CloseOrigin(Connection_); }
  TOriginLink(const TOriginLink&) = delete;
  TOriginLink& operator=(const TOriginLink&) = delete;
  TConnection& Connection() { return Connection_; }

 private:
  TConnectionEntry& Entry_;
  TConnection Connection_;
};

// What a relayed request has gathered so far; an error response reports it as its row.
struct TRequestRecord {
  std::string Document;  // the document URL, or the target as written when it has none
  std::string Operation;
  THeaderList LocalHeaders;
  std::string Body;  // the request body as read
  std::chrono::system_clock::time_point TimeStamp = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
  bool Reported = true;  // false when the request line named no target: nothing to list

  int64_t ElapsedMs() const;
};

struct THTTPProxyServer::TImpl {
  static constexpr int kListenQueue = SOMAXCONN;
  static constexpr int kAcceptSliceMs = 250;
  static constexpr auto kStopCheck = std::chrono::milliseconds(500);
  // The one fixed-size buffer through which a response body streams.
  static constexpr std::size_t kRelayBuffer = 128 * 1024;

  explicit TImpl(THTTPProxyServer& AServer) : Server(AServer) {}
  ~TImpl();

  void Start();
  void Stop();

  void AcceptLoop(TSocket& AListener);
  void Serve(const std::shared_ptr<TConnectionEntry>& AEntry, TSocket ASocket);

  // Command handlers (the relay in Relay.cpp, the tunnel in Tunnel.cpp).
  void Forward(TCommandContext& AContext, const std::string& AOperation);
  void Relay(TCommandContext& AContext, TRequestRecord& ARecord, const std::string& ATarget);
  void OpenTunnel(TCommandContext& AContext);
  // The origin's address for a request from AEntry's browser, after the checks that keep the
  // proxy from relaying to itself (508) and remote clients from this machine's own services
  // (403). Lookup failures are answered 502.
  in_addr OriginAddress(TConnectionEntry& AEntry, const std::string& AHost, int APort);
  bool IsLocalAddress(const std::string& AAddress) const;
  // Writes the error response for AError, reports it as ARecord's row and lets the browser's
  // remaining request bytes drain briefly so the response is not lost to a reset.
  void Answer(TConnection& ABrowser, const TConnectionEntry& AEntry, TRequestRecord& ARecord,
              const THTTPError& AError);
  void FireHTTPDocument(const TConnectionEntry& AEntry, const std::string& ADocument,
                        std::unique_ptr<TMemoryStream>& VStream, const THeaderList& ALocalHeaders,
                        const THeaderList& ARemoteHeaders,
                        std::chrono::system_clock::time_point ATimeStamp, int64_t AElapsed,
                        const std::string& AOperation, const std::string& APostParameters);

  THTTPProxyServer& Server;
  TCommandTable CommandHandlers;    // built on the first start, read-only afterwards
  std::vector<int> ListeningPorts;  // set by start, read-only while active

  struct TListener {
    TSocket Socket;
    std::thread Thread;
  };
  std::vector<std::unique_ptr<TListener>> Listeners;  // touched by the starting/stopping thread
  std::atomic<bool> Stopping{false};
  TThreadPool Pool;  // runs Serve

  std::mutex ConnectionsLock;
  std::condition_variable ConnectionEnded;                   // signalled under ConnectionsLock
  std::list<std::shared_ptr<TConnectionEntry>> Connections;  // guarded by ConnectionsLock
  // Connections.size(), changed under ConnectionsLock; read without it to skip the lock while
  // below the limit.
  std::atomic<std::size_t> OpenConnections{0};
};
