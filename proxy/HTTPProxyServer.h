#pragma once
// THTTPProxyServer: the proxy's multi-threaded listener. Each browser connection is served by a
// thread of a pool that reads command lines, dispatches them through the command table (GET,
// POST, HEAD, CONNECT, Help), relays any other request line ("PUT target HTTP/1.1") like POST and
// answers "400 <line>" to lines that are no request. Relayed requests and tunnels are reported
// through OnHTTPDocument, and so are the error responses the proxy writes itself (400, 403, 413,
// 431, 502, 508) once it has read a request target.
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
#include "ProxyOptions.h"

class THTTPProxyServer;

// One listening endpoint: an IPv4 address text and a TCP port. Loopback only unless the user
// allows remote clients ("0.0.0.0").
struct TBinding {
  std::string IP = "127.0.0.1";
  int Port = 0;
};

// The document event: one call per relayed document, tunnel or error response, on the
// connection's thread, after the browser has received everything (the body streams through as it
// arrives). It fires once the body is complete or the origin has gone. VStream holds a copy of
// the body (at most TProxyOptions::kMaxRecordedBody bytes), positioned at 0; the copy is kept
// only while a handler is assigned. The body has already been sent, so a handler that replaces
// or frees the stream, or takes its bytes, changes nothing on the wire (the engine does not read
// the stream after the call). The lists, texts and stream belong to the
// proxy for the duration of the call. A handler may block; the browser connection closes after
// it returns (a browser that has seen the close knows the document has been reported).
// AHTTPOperation is the method as the browser wrote it for relayed methods outside the command
// table ("PUT", "OPTIONS"), else "GET", "POST", "HEAD" or "CONNECT"; APostParameters holds the
// request body of any method. For a tunnel ADocument is the target as requested
// ("example.com:443"), ARemoteHeaders the status line sent to the browser and "Content-Length: N"
// with the bytes that came from the origin, VStream empty and AElapsed the tunnel's whole life.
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
  // Limits and network rules; change only while inactive.
  TProxyOptions Options;

  // Rest of the class is private to the engine (command table, connections, relay, tunnel).
 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl_;
  std::vector<TBinding> Bindings_;
  int DefaultPort_ = kDefaultPort;
  std::atomic<bool> Active_{false};
};
