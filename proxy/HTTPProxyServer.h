#pragma once
// THTTPProxyServer: the proxy's multi-threaded listener. Each browser connection gets its own
// thread that reads command lines, dispatches them through the command table (GET, POST, HEAD,
// CONNECT, Help) and answers "400 <line>" to anything else. GET and POST are relayed to the
// origin and reported through OnHTTPDocument; CONNECT opens a byte tunnel.
//
// Start and stop run on the caller's thread (the GUI thread). OnHTTPDocument runs on connection
// threads, several at once. No Qt here.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HeaderList.h"
#include "MemoryStream.h"

class THTTPProxyServer;

// One listening endpoint: an IPv4 address text and a TCP port.
struct TBinding {
  std::string IP = "0.0.0.0";
  int Port = 0;
};

// The document event: one call per relayed GET or POST document, on the connection's thread.
// The lists, texts and stream belong to the proxy for the duration of the call. VStream is
// positioned at 0; a handler may replace it (the proxy then writes and frees the replacement).
using TOnHTTPDocument = std::function<void(
    THTTPProxyServer& ASender, const std::string& AVantrelIP, const std::string& AClientIP,
    const std::string& ADocument, std::unique_ptr<TMemoryStream>& VStream,
    const THeaderList& ALocalHeaders, const THeaderList& ARemoteHeaders,
    std::chrono::system_clock::time_point ATimeStamp, int64_t AElapsed,
    const std::string& AHTTPOperation, const std::string& APostParameters)>;

class THTTPProxyServer {
 public:
  static constexpr int kDefaultPort = 1080;

  THTTPProxyServer();
  ~THTTPProxyServer();  // stops the server when active
  THTTPProxyServer(const THTTPProxyServer&) = delete;
  THTTPProxyServer& operator=(const THTTPProxyServer&) = delete;

  // Listening endpoints; a binding added takes the current DefaultPort as its port.
  std::vector<TBinding>& Bindings() { return Bindings_; }
  TBinding& AddBinding();

  int DefaultPort() const { return DefaultPort_; }
  void SetDefaultPort(int APort) { DefaultPort_ = APort; }

  bool Active() const { return Active_.load(); }
  // true starts listening (throws std::runtime_error with the bind error and stays inactive on
  // failure); false stops: closes listeners, browser and origin sockets, waits for the threads.
  void SetActive(bool AValue);

  // Assign before starting.
  TOnHTTPDocument OnHTTPDocument;

  // Rest of the class is private to the engine (command table, connections, relay, tunnel).
 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl_;
  std::vector<TBinding> Bindings_;
  int DefaultPort_ = kDefaultPort;
  std::atomic<bool> Active_{false};
};
