// Loopback peers for end-to-end window tests: a one-shot origin server and a proxy client, each
// on its own thread with blocking sockets and bounded waits.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

// Reads until the peer closes or 5 s pass without data.
inline std::string ReadAll(int AFd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    pollfd p{AFd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = recv(AFd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

// An origin on 127.0.0.1 answering each of ACount connections with AResponse.
class TOrigin {
 public:
  TOrigin(std::string AResponse, int ACount) : Response_(std::move(AResponse)) {
    Fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(Fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(Fd_, 8);
    socklen_t len = sizeof a;
    getsockname(Fd_, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
    Thread_ = std::thread([this, ACount] {
      for (int i = 0; i < ACount; ++i) {
        pollfd p{Fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        const int c = accept(Fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string request;
        char buffer[2048];
        while (request.find("\r\n\r\n") == std::string::npos) {
          pollfd q{c, POLLIN, 0};
          if (poll(&q, 1, 5000) <= 0) break;
          const ssize_t n = recv(c, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        send(c, Response_.data(), Response_.size(), MSG_NOSIGNAL);
        close(c);
      }
    });
  }
  ~TOrigin() {
    shutdown(Fd_, SHUT_RDWR);
    Thread_.join();
    close(Fd_);
  }
  int Port = 0;

 private:
  std::string Response_;
  int Fd_ = -1;
  std::thread Thread_;
};

// Sends ARequest to the proxy on 127.0.0.1:AProxyPort on a thread; Done and Reply when finished.
class TProxyClient {
 public:
  TProxyClient(int AProxyPort, std::string ARequest) {
    Thread_ = std::thread([this, AProxyPort, ARequest] {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(AProxyPort));
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        send(fd, ARequest.data(), ARequest.size(), MSG_NOSIGNAL);
        Reply = ReadAll(fd);
      }
      close(fd);
      Done = true;
    });
  }
  ~TProxyClient() { Thread_.join(); }
  std::atomic<bool> Done{false};
  std::string Reply;

 private:
  std::thread Thread_;
};
