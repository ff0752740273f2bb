#include "proxy/Socket.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "proxy/ProxyError.h"

namespace {

// Slice of a connect wait between checks whether the proxy is stopping.
constexpr int kConnectSliceMs = 100;

// The system's reason for the last failure, as the message (for example "Connection refused").
[[noreturn]] void ThrowErrno() {
  throw TProxyError(std::strerror(errno));
}

void EnableNoDelay(int AFd) {
  const int one = 1;
  ::setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A connection to or from this machine itself has no path to probe and no queue to spare: a
// paced congestion control (the system's default may be one) only cuts each send into small
// timed bursts, which on loopback costs several times the processor time per byte and leaves
// the relay waiting on its timers. Such connections use the plain window-based one, which every
// user may choose.
void UseWindowCongestionOnLoopback(int AFd, const sockaddr* APeer) {
  if (!IsLoopbackAddress(APeer)) return;
  static constexpr char kReno[] = "reno";
  ::setsockopt(AFd, IPPROTO_TCP, TCP_CONGESTION, kReno, sizeof kReno - 1);
}

}  // namespace

TSocket& TSocket::operator=(TSocket&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    Fd_ = AOther.Fd_;
    LoopbackListener_ = AOther.LoopbackListener_;
    ResetOnClose_ = AOther.ResetOnClose_;
    AOther.Fd_ = -1;
  }
  return *this;
}

TSocket TSocket::CreateTcp(int AFamily) {
  const int fd = ::socket(AFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowErrno();
  EnableNoDelay(fd);
  return TSocket(fd);
}

TSocket TSocket::Listen(const std::string& AIP, int APort, int ABacklog) {
  if (APort < 0 || APort > 65535)
    throw TProxyError("port " + std::to_string(APort) + " is not a valid TCP port");
  // "[::1]" as a URL writes it is taken for "::1".
  const bool bracketed = AIP.size() > 2 && AIP.front() == '[' && AIP.back() == ']';
  TNetAddress address;
  if (!ParseNumericAddress(bracketed ? AIP.substr(1, AIP.size() - 2) : AIP, APort, address))
    throw TProxyError(AIP + " is not an IPv4 or IPv6 address");
  const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) ThrowErrno();
  TSocket socket(fd);
  EnableNoDelay(fd);  // accepted sockets inherit it
  // Lets Stop then Start reuse the port at once; a port another program listens on still fails.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (address.Family() == AF_INET6) {
    // Dual stack: "::" takes IPv4 clients too (seen as mapped addresses) where the system lets it.
    const int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  // Accepted sockets inherit a congestion control set on the listener.
  socket.LoopbackListener_ = IsLoopbackAddress(address.Raw());
  if (socket.LoopbackListener_) UseWindowCongestionOnLoopback(fd, address.Raw());
  if (::bind(fd, address.Raw(), address.Size) != 0) ThrowErrno();
  if (::listen(fd, ABacklog) != 0) ThrowErrno();
  return socket;
}

void TSocket::Connect(in_addr AAddress, int APort, const std::function<bool()>& AStopping) {
  if (APort <= 0 || APort > 65535)
    throw TProxyError("port " + std::to_string(APort) + " is not a valid TCP port");
  TNetAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.Storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<uint16_t>(APort));
  v4->sin_addr = AAddress;
  address.Size = sizeof(sockaddr_in);
  Connect(address, AStopping);
}

void TSocket::Connect(const TNetAddress& AAddress, const std::function<bool()>& AStopping,
                      std::chrono::milliseconds ALimit) {
  const auto giveUp = std::chrono::steady_clock::now() + ALimit;
  // A blocking connect that gives up after one slice (the send timeout bounds it) costs no extra
  // system call when the origin answers at once; a slow one goes on in slices below.
  SetSendTimeout(std::chrono::milliseconds(kConnectSliceMs));
  UseWindowCongestionOnLoopback(Fd_, AAddress.Raw());
  if (::connect(Fd_, AAddress.Raw(), AAddress.Size) != 0) {
    if (errno != EINPROGRESS && errno != EINTR && errno != EALREADY) ThrowErrno();
    for (;;) {
      if (AStopping && AStopping()) throw TProxyError("the proxy is stopping");
      if (ALimit.count() > 0 && std::chrono::steady_clock::now() >= giveUp) {
        throw TProxyError("no answer within " + std::to_string(ALimit.count()) + " ms");
      }
      pollfd waiting{Fd_, POLLOUT, 0};
      const int ready = ::poll(&waiting, 1, kConnectSliceMs);
      if (ready < 0 && errno != EINTR) ThrowErrno();
      if (ready > 0) break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(Fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      errno = error;
      ThrowErrno();
    }
  }
}

TSocket TSocket::Accept(int ATimeoutMs, std::string* VPeerIP) {
  // The listener is non-blocking: under load the next connection is taken without a wait.
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  auto* raw = reinterpret_cast<sockaddr*>(&peer);
  int fd = ::accept4(Fd_, raw, &size, SOCK_CLOEXEC);
  if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    pollfd waiting{Fd_, POLLIN, 0};
    if (::poll(&waiting, 1, ATimeoutMs) <= 0) return TSocket();
    size = sizeof peer;
    fd = ::accept4(Fd_, raw, &size, SOCK_CLOEXEC);
  }
  if (fd < 0) {
    // Out of descriptors and similar: back off briefly instead of spinning on a ready listener.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) ::usleep(20000);
    return TSocket();
  }
  if (!LoopbackListener_) UseWindowCongestionOnLoopback(fd, raw);
  if (VPeerIP != nullptr) *VPeerIP = AddressText(raw);
  return TSocket(fd);
}

bool SetSocketTimeout(int AFd, int AOption, std::chrono::milliseconds ALimit) {
  const auto ms = std::max<long long>(ALimit.count(), 0);
  const timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  return ::setsockopt(AFd, SOL_SOCKET, AOption, &limit, sizeof limit) == 0;
}

void TSocket::SetSendTimeout(std::chrono::milliseconds ALimit) {
  SetSocketTimeout(Fd_, SO_SNDTIMEO, ALimit);
}

void TSocket::SetReceiveTimeout(std::chrono::milliseconds ALimit) {
  SetSocketTimeout(Fd_, SO_RCVTIMEO, ALimit);
}

void TSocket::SendAll(const char* AData, std::size_t ASize, bool AMoreFollows) {
  const int flags = MSG_NOSIGNAL | (AMoreFollows ? MSG_MORE : 0);
  while (ASize > 0) {
    const ssize_t sent = ::send(Fd_, AData, ASize, flags);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        throw TTimeoutError("the other side took no data within the time allowed");
      }
      ThrowErrno();
    }
    AData += sent;
    ASize -= static_cast<std::size_t>(sent);
  }
}

bool TSocket::TryRecv(char* AData, std::size_t ASize, std::size_t& AReceived) {
  for (;;) {
    const ssize_t received = ::recv(Fd_, AData, ASize, MSG_DONTWAIT);
    if (received >= 0) {
      AReceived = static_cast<std::size_t>(received);
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    if (errno != EINTR) ThrowErrno();
  }
}

std::size_t TSocket::Recv(char* AData, std::size_t ASize) {
  for (;;) {
    const ssize_t received = ::recv(Fd_, AData, ASize, 0);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      throw TTimeoutError("the peer sent nothing within the time allowed");
    }
    if (errno != EINTR) ThrowErrno();
  }
}

std::string TSocket::LocalIP() const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(Fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::string();
  return AddressText(reinterpret_cast<const sockaddr*>(&address));
}

std::string TSocket::PeerIP() const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(Fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::string();
  return AddressText(reinterpret_cast<const sockaddr*>(&address));
}

int TSocket::LocalPort() const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(Fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  // The port sits at the same place in both families' addresses.
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

void TSocket::ShutdownSend() {
  if (Fd_ >= 0) ::shutdown(Fd_, SHUT_WR);
}

void TSocket::Close() {
  if (Fd_ < 0) return;
  // A FIN first would let the peer answer with its own before the reset, and this side would
  // wait in TIME_WAIT after all.
  if (!ResetOnClose_) ::shutdown(Fd_, SHUT_WR);
  ::close(Fd_);
  Fd_ = -1;
}

void TSocket::ResetOnClose() {
  const linger abortive{1, 0};
  ResetOnClose_ =
      Fd_ >= 0 && ::setsockopt(Fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive) == 0;
}

void TSocket::ShutdownBoth(int AFd) {
  if (AFd >= 0) ::shutdown(AFd, SHUT_RDWR);
}
