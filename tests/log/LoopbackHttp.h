#pragma once
// Loopback peers for the recorder's wire tests: an HTTP origin on 127.0.0.1 that answers each
// request through a callback (one connection at a time), and a browser-side fetch through the
// proxy. Every socket wait is bounded, so a broken proxy fails a test instead of hanging it.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

class TLoopbackOrigin {
 public:
  // AAnswer gets the whole request (header block and body) and returns the whole response; the
  // origin closes the connection after sending it.
  explicit TLoopbackOrigin(std::function<std::string(const std::string&)> AAnswer);
  ~TLoopbackOrigin();
  int Port() const { return Port_; }

 private:
  void Run();
  std::function<std::string(const std::string&)> Answer_;
  int ListenFd_ = -1;
  int Port_ = 0;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

// Sends ARequest to 127.0.0.1:AProxyPort and returns every byte received until the close (empty
// when the connection fails; a read stalled for 30 s ends it).
std::string FetchThroughProxy(int AProxyPort, const std::string& ARequest);
