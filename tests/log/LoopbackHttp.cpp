/*
 * Serves one HTTP connection at a time on a loopback port and sends browser requests to a local
 * proxy, using raw POSIX sockets. The constructor binds, reads back the port and starts Run on a
 * thread. Run polls with a 50 ms timeout so it notices the destructor's Stop_ flag. It then reads
 * one request, sends Answer_'s reply and closes. SetReadLimit caps each recv and send at 30 s.
 */
#include "LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace {

constexpr int kReadLimitSeconds = 30;

void SetReadLimit(int AFd) {
  timeval limit{kReadLimitSeconds, 0};
  ::setsockopt(AFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(AFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool SendAll(int AFd, const std::string& ABytes) {
  std::size_t sent = 0;
  while (sent < ABytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, which
    // would end the test process.
    const ssize_t n = ::send(AFd, ABytes.data() + sent, ABytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one request: the header block, then Content-Length bytes of body when given.
std::string ReadRequest(int AFd) {
  std::string data;
  char buffer[16384];
  std::size_t headerEnd = std::string::npos;
  std::size_t wanted = 0;
  for (;;) {
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        headerEnd += 4;
        std::string lower = data.substr(0, headerEnd);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The search runs on a lowercased copy and starts from the CRLF before the name, so the
        // header matches in any case. The search string is 17 bytes long, so strtoul starts
        // reading at the value. For example, a 120-byte header block with a length of 30 gives
        // wanted 150.
        const std::size_t at = lower.find("\r\ncontent-length:");
        wanted = headerEnd +
                 (at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10));
      }
    }
    if (headerEnd != std::string::npos && data.size() >= wanted) return data;
    const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
    // On a close or a 30 s stall the function returns whatever has arrived, so a short request
    // still gets an answer.
    if (n <= 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

TLoopbackOrigin::TLoopbackOrigin(std::function<std::string(const std::string&)> AAnswer)
    : Answer_(std::move(AAnswer)) {
  ListenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so bind picks a free one, and getsockname reports it next.
  if (::bind(ListenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(ListenFd_, 256) != 0) {
    ::close(ListenFd_);
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t size = sizeof address;
  ::getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&address), &size);
  Port_ = ntohs(address.sin_port);
  Thread_ = std::thread([this] { Run(); });
}

TLoopbackOrigin::~TLoopbackOrigin() {
  // Run sees Stop_ within one 50 ms poll once the connection in hand has been served, and then
  // join returns.
  Stop_ = true;
  Thread_.join();
  ::close(ListenFd_);
}

void TLoopbackOrigin::Run() {
  while (!Stop_) {
    pollfd waiting{ListenFd_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    SetReadLimit(fd);
    const std::string request = ReadRequest(fd);
    SendAll(fd, Answer_(request));
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

std::string FetchThroughProxy(int AProxyPort, const std::string& ARequest) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SetReadLimit(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(AProxyPort));
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      SendAll(fd, ARequest)) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}
