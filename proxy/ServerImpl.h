#pragma once
// Engine internals of THTTPProxyServer: listeners, the list of open connections, the thread pool
// and the command table. The relay and the tunnel know only TRelayServices, not this.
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
#include "proxy/ConnectionEntry.h"
#include "proxy/ExchangeReporter.h"
#include "proxy/HTTPProxyServer.h"
#include "proxy/OriginConnector.h"
#include "proxy/ProxyError.h"
#include "proxy/RelayServices.h"
#include "proxy/ThreadPool.h"

struct THTTPProxyServer::TImpl {
  static constexpr int kListenQueue = SOMAXCONN;
  static constexpr int kAcceptSliceMs = 250;
  static constexpr auto kStopCheck = std::chrono::milliseconds(500);

  explicit TImpl(THTTPProxyServer& AServer);
  ~TImpl();

  void Start();
  void Stop();

  // ALocalIP: the address connections arrive at, empty when the listener's is a wildcard.
  void AcceptLoop(TSocket& AListener, const std::string& ALocalIP);
  void Serve(const std::shared_ptr<TConnectionEntry>& AEntry, TSocket ASocket);
  // With every slot taken and a browser waiting: closes an idle kept browser connection, else
  // the pipe (tunnel, upgraded connection) idle longest. Called under ConnectionsLock.
  void MakeRoom();
  // Closes origin connections idle past their limit, at most once a second.
  void SweepOriginPool();
  // Answers 503 on a connection no thread could be started for.
  static void RefuseWithoutThread(TSocket& ASocket, const std::string& AReason);
  // Reads and dispatches command lines until a command ends the connection.
  void ServeCommands(TConnection& ABrowser, TConnectionEntry& AEntry);

  THTTPProxyServer& Server;
  TCommandTable CommandHandlers;    // built on the first start, read-only afterwards
  std::vector<int> ListeningPorts;  // set by start, read-only while active
  TOriginConnector Origins;
  TExchangeReporter Reporter;  // its sink is set by start
  TLiveExchanges Live;
  std::string Via;  // "vantrel-<instance>", made at construction
  TRelayServices Services;
  std::chrono::steady_clock::time_point LastSweep;  // of the origin pool; the accept thread's

  struct TListener {
    TSocket Socket;
    std::thread Thread;
    // The address its connections arrive at; empty on a wildcard address, where each
    // connection's own is asked.
    std::string LocalIP;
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
