#pragma once
// TSocket: one blocking TCP socket (IPv4 or IPv6), closed when the object goes. Every failure
// throws TProxyError. Sends never raise SIGPIPE. Only the owning thread reads, writes or closes;
// another thread may only call ShutdownBoth (by descriptor) to wake it.
#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "proxy/NetAddress.h"

// Sets AFd's SO_RCVTIMEO or SO_SNDTIMEO (AOption) to ALimit (zero or less: no limit); false when
// the socket refuses it (errno tells why).
bool SetSocketTimeout(int AFd, int AOption, std::chrono::milliseconds ALimit);

class TSocket {
 public:
  TSocket() = default;
  explicit TSocket(int AFd) : Fd_(AFd) {}
  ~TSocket() { Close(); }
  TSocket(TSocket&& AOther) noexcept
      : Fd_(AOther.Fd_),
        LoopbackListener_(AOther.LoopbackListener_),
        ResetOnClose_(AOther.ResetOnClose_) {
    AOther.Fd_ = -1;
  }
  TSocket& operator=(TSocket&& AOther) noexcept;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  int Fd() const { return Fd_; }
  bool Valid() const { return Fd_ >= 0; }
  // Gives up ownership of the descriptor without closing it.
  int Release() {
    const int fd = Fd_;
    Fd_ = -1;
    return fd;
  }

  // A new TCP socket of AFamily (AF_INET or AF_INET6) with TCP_NODELAY set, not yet connected.
  static TSocket CreateTcp(int AFamily = AF_INET);
  // A non-blocking listening socket on AIP:APort (dotted IPv4 or IPv6 text) with SO_REUSEADDR and
  // TCP_NODELAY (which accepted sockets inherit, like a send timeout set on it, and on a loopback
  // address the congestion control); throws on any failure. An IPv6 listener also takes IPv4
  // connections where the system allows (on "::").
  static TSocket Listen(const std::string& AIP, int APort, int ABacklog);
  // Connects to AAddress:APort. The wait is cut into short slices; AStopping is asked between
  // them and a true answer abandons the attempt. Throws TProxyError with the system's reason.
  // Leaves the send timeout at one slice: the caller sets the one it wants.
  // A positive ALimit gives up (TProxyError) when the origin has not answered within it.
  void Connect(const TNetAddress& AAddress, const std::function<bool()>& AStopping,
               std::chrono::milliseconds ALimit = std::chrono::milliseconds(0));
  void Connect(in_addr AAddress, int APort, const std::function<bool()>& AStopping);
  // Waits up to ATimeoutMs for a connection; returns an invalid socket on timeout or on a
  // transient accept failure. The accepted socket is blocking. VPeerIP, when given, receives
  // the peer's address as AddressText writes it.
  TSocket Accept(int ATimeoutMs, std::string* VPeerIP = nullptr);
  // A send that cannot hand over a byte for ALimit throws TTimeoutError (zero: no limit).
  void SetSendTimeout(std::chrono::milliseconds ALimit);
  // A receive that gets no byte for ALimit throws TTimeoutError (zero: no limit).
  void SetReceiveTimeout(std::chrono::milliseconds ALimit);

  // Hands every byte to the socket or throws (TTimeoutError past the send timeout). AMoreFollows
  // tells the kernel that another write comes at once (MSG_MORE), so both may leave in one segment;
  // bytes and order are unchanged.
  void SendAll(const char* AData, std::size_t ASize, bool AMoreFollows = false);
  // Receives up to ASize bytes; 0 means the peer closed. Throws on a receive error, and
  // TTimeoutError when the receive timeout passes first.
  std::size_t Recv(char* AData, std::size_t ASize);
  // Like Recv but never waits: false (and nothing received) when no byte is there yet.
  bool TryRecv(char* AData, std::size_t ASize, std::size_t& AReceived);

  // The socket's and the peer's addresses as AddressText writes them.
  std::string LocalIP() const;
  std::string PeerIP() const;
  int LocalPort() const;

  // Shuts down the sending direction only; the socket stays open for reading.
  void ShutdownSend();
  // Shuts down the sending direction, then closes at once (after ResetOnClose: a reset instead).
  void Close();
  // Makes the coming close abortive: a reset, and no TIME_WAIT left behind on this side. Only for
  // an idle connection with nothing owed either way.
  void ResetOnClose();
  // Wakes any thread blocked on AFd; used by stop from another thread.
  static void ShutdownBoth(int AFd);

 private:
  int Fd_ = -1;
  // A listener on a loopback address: what it accepts has the congestion control already.
  bool LoopbackListener_ = false;
  bool ResetOnClose_ = false;
};
