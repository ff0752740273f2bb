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

#include "proxy/Exchange.h"
#include "proxy/HeaderList.h"
#include "proxy/MemoryStream.h"
#include "proxy/ProxyOptions.h"

class THTTPProxyServer;
class TLiveExchanges;

// One listening endpoint: an IPv4 address text and a TCP port. Loopback only unless the user
// allows remote clients ("0.0.0.0").
struct TBinding {
  std::string IP = "127.0.0.1";
  int Port = 0;
};

// The document event: one call per relayed document, tunnel or error response, on the
// connection's thread, after the browser has received everything (the body streams through as it
// arrives). It fires once the body is complete or the origin has gone. VExchange describes the
// exchange (see TExchange); its ResponseBody copy is kept only while a handler is assigned. The
// body has already been sent, so a handler that takes the exchange's bytes (the body copies, the
// header lists) changes nothing on the wire: the engine does not read the exchange after the
// call. A handler may block; the browser connection closes after it returns (a browser that has
// seen the close knows the document has been reported).
using TOnHTTPDocument = std::function<void(THTTPProxyServer& ASender, TExchange& VExchange)>;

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

  // This running proxy's token in the Via header it adds ("vantrel-<instance>").
  std::string Instance() const;

  // Assign before starting.
  TOnHTTPDocument OnHTTPDocument;
  // Limits and network rules; change only while inactive.
  TProxyOptions Options;

  // The exchanges in flight, for readers on any thread (a snapshot takes one short lock).
  const TLiveExchanges& LiveExchanges() const;

  // Rest of the class is private to the engine (command table, connections, relay, tunnel).
 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl_;
  std::vector<TBinding> Bindings_;
  int DefaultPort_ = kDefaultPort;
  std::atomic<bool> Active_{false};
};
