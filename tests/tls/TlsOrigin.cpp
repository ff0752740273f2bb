/*
 * Runs a TLS test origin on three threads of control. The constructor opens a loopback listener
 * and starts Run on a thread of its own. Run polls the listener, accepts each connection and hands
 * it to a worker thread, which calls ServeOne and then closes the descriptor. ServeOne does the
 * handshake, cuts the decrypted stream into requests and answers each one through the callback.
 * Connections_ and Handshakes_ are atomics that these threads write while the test thread reads
 * them.
 */
#include "TlsOrigin.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "LoopbackPeers.h"
#include "proxy/tls/OpenSsl.h"

TTlsOrigin::TTlsOrigin(std::shared_ptr<SSL_CTX> AContext, TAnswer AAnswer)
    : Context_(std::move(AContext)), Answer_(std::move(AAnswer)) {
  ListenFd_ = vtest::ListenLoopback(Port_);
  Thread_ = std::thread([this] { Run(); });
}

TTlsOrigin::~TTlsOrigin() {
  // Run is joined before the workers, so no worker can be added to Workers_ while that list is
  // being joined.
  Stop_ = true;
  Thread_.join();
  std::lock_guard<std::mutex> hold(Lock_);
  for (auto& worker : Workers_) worker.join();
  ::close(ListenFd_);
}

void TTlsOrigin::Run() {
  while (!Stop_) {
    pollfd waiting{ListenFd_, POLLIN, 0};
    // The 50 ms timeout bounds how late Stop_ is seen; a timeout or a poll error just goes round
    // again.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    // Not inherited by the curl processes the tests start: a close must reach the proxy.
    const int fd = ::accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted at accept, before any handshake, so a test can tell a TCP connection that never
    // finished TLS (Connections above Handshakes).
    ++Connections_;
    std::lock_guard<std::mutex> hold(Lock_);
    Workers_.emplace_back([this, fd] {
      ServeOne(fd);
      ::close(fd);
    });
  }
}

void TTlsOrigin::ServeOne(int AFd) {
  // The 5 s limits make a silent peer end SSL_read or SSL_write with an error instead of blocking,
  // so the worker and the destructor's join finish.
  timeval limit{5, 0};
  ::setsockopt(AFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(AFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  TSslPtr ssl(SSL_new(Context_.get()));
  SSL_set_fd(ssl.get(), AFd);
  if (SSL_accept(ssl.get()) != 1) return;
  ++Handshakes_;
  char block[16384];
  std::string input;
  // Requests one after another while the client keeps the connection (HTTP/1.1 without
  // "Connection: close", or HTTP/1.0 with "Connection: keep-alive").
  for (int served = 0; served < 100; ++served) {
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    // Reads until the whole head and its Content-Length bytes of body are buffered; bytes beyond
    // that stay in input for the next request.
    for (;;) {
      if (headEnd == std::string::npos) {
        headEnd = input.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
          // Only a header before the blank line counts. For example, with "\r\n\r\n" at 40 and a
          // length of 10, wanted is 40 + 4 + 10 = 54.
          const std::size_t at = input.find("Content-Length: ");
          const std::size_t length =
              at != std::string::npos && at < headEnd ? std::stoul(input.substr(at + 16)) : 0;
          wanted = headEnd + 4 + length;
        }
      }
      if (headEnd != std::string::npos && input.size() >= wanted) break;
      const int n = SSL_read(ssl.get(), block, sizeof block);
      if (n <= 0) return;
      input.append(block, static_cast<std::size_t>(n));
    }
    const std::string request = input.substr(0, wanted);
    input.erase(0, wanted);
    const bool http11 =
        request.substr(0, request.find("\r\n")).find("HTTP/1.1") != std::string::npos;
    const bool keep = http11 ? request.find("\r\nConnection: close\r\n") == std::string::npos
                             : request.find("\r\nConnection: keep-alive\r\n") != std::string::npos;
    std::string answer = Answer_(request);
    if (answer.empty()) return;  // closes without a word, as an origin dropping an idle one
    // The header goes right after the status line; a 101 answer is left as it is.
    if (keep && answer.rfind("HTTP/1.1 101", 0) != 0) {
      answer.insert(answer.find("\r\n") + 2, "Connection: keep-alive\r\n");
    }
    SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
    if (answer.rfind("HTTP/1.1 101", 0) == 0) {
      // At most 100 reads are echoed; a read error, a timeout or a close ends the loop, and then
      // the connection.
      for (int i = 0; i < 100; ++i) {
        const int n = SSL_read(ssl.get(), block, sizeof block);
        if (n <= 0) break;
        SSL_write(ssl.get(), block, n);
      }
      break;
    }
    if (!keep) break;
  }
  SSL_shutdown(ssl.get());
}
