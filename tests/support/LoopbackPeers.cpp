#include "LoopbackPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vtest {

namespace {

// The send and receive limit in seconds that SetReadLimit applies to the recording origin's
// connections and to FetchThroughProxy's socket.
constexpr int kFetchLimitSeconds = 30;

// Sets the same 30 s limit for both directions, so a recv or send stalled that long returns an
// error instead of blocking. Both setsockopt results are ignored.
void SetReadLimit(int AFd) {
  timeval limit{kFetchLimitSeconds, 0};
  ::setsockopt(AFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(AFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of SIGPIPE. Returns false on the first send that fails or
// writes nothing; an empty string returns true at once.
bool SendEverything(int AFd, const std::string& ABytes) {
  std::size_t sent = 0;
  while (sent < ABytes.size()) {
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
  // Each pass looks for the end of the header block until it is found, returns once enough bytes
  // are held, and otherwise reads more.
  for (;;) {
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        // headerEnd now counts the bytes up to and including the blank line.
        headerEnd += 4;
        // Header names are matched case-insensitively on a lowercased copy, and the returned bytes
        // keep their case.
        std::string lower = data.substr(0, headerEnd);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The leading CRLF makes the name match only at the start of a line. The pattern is 17
        // bytes long, so strtoul starts right after the colon and skips spaces. Example: a 60-byte
        // header block with "Content-Length: 5" gives wanted = 65; without that header, wanted =
        // headerEnd.
        const std::size_t at = lower.find("\r\ncontent-length:");
        wanted = headerEnd +
                 (at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10));
      }
    }
    // Bytes that arrived beyond wanted in the same read, such as a pipelined next request, stay in
    // the result.
    if (headerEnd != std::string::npos && data.size() >= wanted) return data;
    const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
    // On close, error or timeout the partial data is returned; a caller tells this case by the
    // missing blank line.
    if (n <= 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

// Longer than the client's limit, so a proxy that wrongly waits for an origin to close shows up
// as a client timeout rather than a late success.
constexpr auto kPeerLimit = std::chrono::seconds(20);

// Accepts with a short poll so the serving thread can notice Stop.
int AcceptSliced(int AListenFd, const std::atomic<bool>& AStop) {
  // Returns -1 only after AStop is set. A poll timeout or a failed accept just loops again.
  while (!AStop) {
    pollfd waiting{AListenFd, POLLIN, 0};
    // The 50 ms slice bounds how long a stop waits for this thread.
    if (::poll(&waiting, 1, 50) > 0) {
      const int fd = ::accept(AListenFd, nullptr, nullptr);
      if (fd >= 0) {
        // A 20 s receive limit, so a serving loop blocked in recv ends at most that long after the
        // peer goes quiet.
        timeval limit{static_cast<time_t>(kPeerLimit.count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
      }
    }
  }
  return -1;
}

}  // namespace

// The zeroed address leaves port 0, so the system chooses one, and getsockname reads it back into
// APort. Throws std::runtime_error when bind or listen fails.
int ListenLoopback(int& APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  APort = ntohs(address.sin_port);
  return fd;
}

// Unlike ListenLoopback, this returns -1 on failure instead of throwing, closing the socket first.
// IPV6_V6ONLY keeps the socket to IPv6 only.
int ListenIpv6Loopback(int& APort) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  APort = ntohs(address.sin6_port);
  return fd;
}

int ConnectLoopback(int APort, std::chrono::milliseconds ATimeout, const char* ASource) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding the source address (port 0) before connect fixes the local address the proxy sees. A
  // bind failure closes the socket and returns -1.
  if (ASource != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, ASource, &source.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(APort));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Splits the milliseconds into seconds and microseconds: 2500 ms gives {2, 500000}. Only
  // receives get the limit.
  const auto ms = ATimeout.count();
  timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// The same loop as SendEverything but without a result: a failed send just stops and leaves the
// rest unsent.
void SendAllBytes(int AFd, const std::string& ABytes) {
  std::size_t sent = 0;
  while (sent < ABytes.size()) {
    const ssize_t n = ::send(AFd, ABytes.data() + sent, ABytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// ---- TRawClient -------------------------------------------------------------------------------

TRawClient::TRawClient(int APort, const char* ASource)
    : Fd_(ConnectLoopback(APort, std::chrono::seconds(5), ASource)) {}
TRawClient::~TRawClient() {
  Close();
}

// Resetting Fd_ to -1 makes a second Close, or the destructor after an explicit Close, do nothing.
void TRawClient::Close() {
  if (Fd_ >= 0) ::close(Fd_);
  Fd_ = -1;
}

// Gathers every byte until recv returns 0 or fails. A reset counts as a close, while a timeout or
// any other error leaves EndedByClose_ false.
std::string TRawClient::ReadToClose() {
  std::string bytes;
  char block[65536];
  for (;;) {
    const ssize_t n = ::recv(Fd_, block, sizeof block, 0);
    if (n <= 0) {
      EndedByClose_ = n == 0 || errno == ECONNRESET;  // not a receive timeout
      return bytes;
    }
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

// May return more than ACount, because each recv takes up to 64 KiB. Returns short on close, error
// or timeout.
std::string TRawClient::ReadAtLeast(std::size_t ACount) {
  std::string bytes;
  char block[65536];
  while (bytes.size() < ACount) {
    const ssize_t n = ::recv(Fd_, block, sizeof block, 0);
    if (n <= 0) break;
    bytes.append(block, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A byte that arrives is consumed and gives false; a receive timeout also gives false.
bool TRawClient::ClosedWithoutBytes() {
  char byte;
  const ssize_t n = ::recv(Fd_, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// ---- TScriptedOrigin --------------------------------------------------------------------------

TScriptedOrigin::TScriptedOrigin(TScript AScript, std::function<void(int AFd)> AAfterAnswer)
    : Script_(std::move(AScript)), AfterAnswer_(std::move(AAfterAnswer)) {
  // Listening before the thread starts makes Port() valid as soon as the constructor returns.
  ListenFd_ = ListenLoopback(Port_);
  Thread_ = std::thread([this] { Run(); });
}

// Stop_ is set first so that, once the served connection's recv returns, AcceptSliced sees it and
// Run exits instead of waiting for another connection.
TScriptedOrigin::~TScriptedOrigin() {
  Stop_ = true;
  // A connection a proxy keeps for reuse would hold the thread until its receive limit.
  const int current = CurrentFd_.exchange(-1);
  // shutdown rather than close wakes the blocked recv with 0 and leaves the descriptor for Run to
  // close.
  if (current >= 0) ::shutdown(current, SHUT_RDWR);
  Thread_.join();
  ::close(ListenFd_);
}

// Serves one connection at a time. Bytes accumulate until the header block plus ExtraBytes are in;
// that snapshot goes to AnsweredWith_ and the answer is sent once. Then AfterAnswer_ runs, and Run
// either breaks (CloseAfterAnswer) or reads on until close, error or the 20 s limit.
void TScriptedOrigin::Run() {
  for (;;) {
    const int fd = AcceptSliced(ListenFd_, Stop_);
    if (fd < 0) return;
    ++Connections_;
    CurrentFd_ = fd;
    std::string received;
    char block[65536];
    bool answered = false;
    for (;;) {
      if (!answered) {
        const std::size_t end = received.find("\r\n\r\n");
        // Example: with ExtraBytes 5 and the blank line starting at offset 36, at least 45 bytes
        // are needed (36 + 4 + 5). The check runs before each recv, so bytes from the same read as
        // the header count.
        if (end != std::string::npos && received.size() >= end + 4 + Script_.ExtraBytes) {
          {
            std::lock_guard<std::mutex> hold(Lock_);
            AnsweredWith_.push_back(received);
          }
          SendAllBytes(fd, Script_.Answer);
          // Runs on this thread, so reading resumes only after the callback returns.
          if (AfterAnswer_) AfterAnswer_(fd);
          answered = true;
          if (Script_.CloseAfterAnswer) break;
        }
      }
      const ssize_t n = ::recv(fd, block, sizeof block, 0);
      if (n <= 0) break;
      received.append(block, static_cast<std::size_t>(n));
    }
    // Clears CurrentFd_ only if it still holds this fd; after the destructor took it, the value
    // stays -1.
    int expected = fd;
    CurrentFd_.compare_exchange_strong(expected, -1);
    ::close(fd);
    std::lock_guard<std::mutex> hold(Lock_);
    // Filled only when a connection ends, so Received(i) waits for the end while Request(i) needs
    // only the answer.
    Received_.push_back(std::move(received));
  }
}

// Polls every 5 ms up to kPeerLimit and releases the lock while sleeping so Run can append. On
// timeout it returns a marker text, which a test's comparison then reports.
std::string TScriptedOrigin::Request(std::size_t AIndex) {
  const auto deadline = std::chrono::steady_clock::now() + kPeerLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> hold(Lock_);
      if (AnsweredWith_.size() > AIndex) return AnsweredWith_[AIndex];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "<origin never answered>";
}

std::string TScriptedOrigin::Received(std::size_t AIndex) {
  const auto deadline = std::chrono::steady_clock::now() + kPeerLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> hold(Lock_);
      if (Received_.size() > AIndex) return Received_[AIndex];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "<origin connection never ended>";
}

// ---- TEchoServer ------------------------------------------------------------------------------

TOneShotOrigin::TOneShotOrigin(std::function<void(int AFd)> AServe,
                               std::chrono::milliseconds AAcceptWithin) {
  // Accepts at most one connection; with none pending within AAcceptWithin, or a poll error, the
  // thread ends unserved. serve is moved into the lambda, so the thread owns the callback.
  ListenFd_ = ListenLoopback(Port_);
  Thread_ = std::thread([this, serve = std::move(AServe), AAcceptWithin] {
    pollfd waiting{ListenFd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(AAcceptWithin.count())) <= 0) return;
    const int fd = ::accept(ListenFd_, nullptr, nullptr);
    if (fd < 0) return;
    serve(fd);
    ::close(fd);
  });
}

// Nothing interrupts the thread: the join waits for AAcceptWithin to pass or for the serve
// callback to return.
TOneShotOrigin::~TOneShotOrigin() {
  Thread_.join();
  ::close(ListenFd_);
}

TEchoServer::TEchoServer() {
  ListenFd_ = ListenLoopback(Port_);
  // Echoes each received chunk as it arrives, one connection at a time, until the peer closes or
  // the 20 s limit passes.
  Thread_ = std::thread([this] {
    for (;;) {
      const int fd = AcceptSliced(ListenFd_, Stop_);
      if (fd < 0) return;
      char block[65536];
      for (;;) {
        const ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n <= 0) break;
        SendAllBytes(fd, std::string(block, static_cast<std::size_t>(n)));
      }
      ::close(fd);
    }
  });
}

// Stop_ is seen only between connections, so with a client still connected the join waits for it
// to close or for its receive limit.
TEchoServer::~TEchoServer() {
  Stop_ = true;
  Thread_.join();
  ::close(ListenFd_);
}

TRecordingOrigin::TRecordingOrigin(std::function<std::string(const std::string&)> AAnswer)
    : Answer_(std::move(AAnswer)) {
  // Binds port 0 like ListenLoopback, but with close-on-exec and a backlog of 256, and closes the
  // socket before throwing.
  ListenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

TRecordingOrigin::~TRecordingOrigin() {
  Stop_ = true;
  Thread_.join();
  ::close(ListenFd_);
}

// One exchange per connection: read one request, send Answer_'s reply, then half-close writing so
// the peer sees the response end before the descriptor is closed.
void TRecordingOrigin::Run() {
  while (!Stop_) {
    pollfd waiting{ListenFd_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The 30 s limits bound both ReadRequest and SendEverything on this connection.
    SetReadLimit(fd);
    const std::string request = ReadRequest(fd);
    SendEverything(fd, Answer_(request));
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

// The acceptor numbers connections from 0 in accept order and records each socket in Open_ for the
// destructor. It starts a Serve thread per connection and, once stopped, joins them all before its
// own thread ends.
TKeepAliveOrigin::TKeepAliveOrigin(TAnswer AAnswer) : Answer_(std::move(AAnswer)) {
  ListenFd_ = ListenLoopback(Port_);
  Thread_ = std::thread([this] {
    for (int connection = 0;; ++connection) {
      const int fd = AcceptSliced(ListenFd_, Stop_);
      if (fd < 0) break;
      ++Accepts_;
      {
        std::lock_guard<std::mutex> hold(Lock_);
        Open_.push_back(fd);
      }
      // Servers_ is touched only by the acceptor thread, so it needs no lock.
      Servers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
    }
    for (std::thread& server : Servers_) server.join();
  });
}

// Shutting every recorded socket down wakes each Serve thread from recv, so the join does not wait
// out the receive limits. Descriptors are closed only after all threads have ended.
TKeepAliveOrigin::~TKeepAliveOrigin() {
  Stop_ = true;
  {
    std::lock_guard<std::mutex> hold(Lock_);
    for (const int fd : Open_) ::shutdown(fd, SHUT_RDWR);
  }
  Thread_.join();
  for (const int fd : Open_) ::close(fd);
  ::close(ListenFd_);
}

// Returns a copy taken under the lock.
std::vector<std::string> TKeepAliveOrigin::Requests() {
  std::lock_guard<std::mutex> hold(Lock_);
  return Requests_;
}

// nth counts requests on this connection from 0. A read without a full header block (close, error
// or the 20 s limit) ends the loop. The request is recorded before Answer_ runs, so Requests() may
// show it before its answer is sent.
void TKeepAliveOrigin::Serve(int AFd, int AConnection) {
  for (int nth = 0; !Stop_; ++nth) {
    const std::string request = ReadRequest(AFd);
    if (request.find("\r\n\r\n") == std::string::npos) break;
    {
      std::lock_guard<std::mutex> hold(Lock_);
      Requests_.push_back(request);
    }
    const std::string answer = Answer_(request, AConnection, nth);
    if (answer.empty() || !SendEverything(AFd, answer)) break;
    // Matches the exact text, case and spacing included, anywhere in the answer.
    if (answer.find("Connection: close") != std::string::npos) break;
  }
  // Only shuts the socket down; the descriptor stays in Open_ and the destructor closes it.
  std::lock_guard<std::mutex> hold(Lock_);
  ::shutdown(AFd, SHUT_RDWR);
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
      SendEverything(fd, ARequest)) {
    // Nothing more will be asked: the proxy ends a kept-alive connection after this response
    // instead of waiting out its idle limit.
    ::shutdown(fd, SHUT_WR);
    char buffer[65536];
    for (;;) {
      // Ends on close, error or the 30 s limit from SetReadLimit; whatever arrived is returned.
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

TAsyncFetch::TAsyncFetch(int AProxyPort, std::string ARequest) {
  // The request is moved into the thread. Reply is written before the atomic store to Done, so a
  // reader that sees Done true also sees Reply.
  Thread_ = std::thread([this, AProxyPort, request = std::move(ARequest)] {
    Reply = FetchThroughProxy(AProxyPort, request);
    Done = true;
  });
}

}  // namespace vtest
