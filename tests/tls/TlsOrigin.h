#pragma once
// A local HTTPS origin for the decryption tests: listens on 127.0.0.1, presents a given
// certificate, and serves each connection on a thread of its own: it reads request heads (and
// Content-Length bytes of body) and answers each through a callback while the client keeps the
// connection; an empty answer closes it without a word; after a 101 answer it echoes every byte
// it receives (a WebSocket stand-in). Every wait is bounded.
#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TTlsOrigin {
 public:
  using TAnswer = std::function<std::string(const std::string& ARequest)>;
  TTlsOrigin(std::shared_ptr<SSL_CTX> AContext, TAnswer AAnswer);
  ~TTlsOrigin();
  int Port() const { return Port_; }
  int Connections() const { return Connections_.load(); }
  int Handshakes() const { return Handshakes_.load(); }

 private:
  void Run();
  void ServeOne(int AFd);

  std::shared_ptr<SSL_CTX> Context_;
  TAnswer Answer_;
  int ListenFd_ = -1;
  int Port_ = 0;
  std::atomic<bool> Stop_{false};
  std::atomic<int> Connections_{0}, Handshakes_{0};
  std::mutex Lock_;
  std::vector<std::thread> Workers_;  // guarded by Lock_
  std::thread Thread_;
};
