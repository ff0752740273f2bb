#pragma once
// TTransport: the byte stream under a TConnection. TPlainTransport is TCP; a TLS transport wraps
// the same socket and holds decrypted bytes of its own. Readers must ask Pending() before they
// wait on the descriptor: bytes the transport already holds never make the descriptor readable.
// Every failure throws TProxyError (TTimeoutError past the send timeout). Used by one thread at a
// time; another thread may only shut the descriptor down (ShutdownBoth) to wake it.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "proxy/Socket.h"

class TTransport {
 public:
  virtual ~TTransport() = default;

  // The socket under the transport: its descriptor is what a wait polls and what stop shuts
  // down; its addresses are the connection's. Valid until Close.
  virtual TSocket& Socket() = 0;
  // Bytes a Receive returns at once without touching the descriptor (decrypted, buffered).
  virtual std::size_t Pending() const = 0;
  // Like Receive but never waits on the descriptor: false when no byte is there yet.
  virtual bool TryReceive(char* AData, std::size_t ASize, std::size_t& AReceived) = 0;
  // Receives up to ASize bytes, waiting for the socket when nothing is pending; 0: peer closed.
  virtual std::size_t Receive(char* AData, std::size_t ASize) = 0;
  // Whether the transport keeps a read limit itself (SetReceiveLimit), so that a reader with a
  // limit need not wait on the descriptor before each Receive. False: the reader waits first.
  virtual bool LimitsReceive() const { return false; }
  // From now on a Receive waits at most ALimit for its next byte (zero: no limit) and then
  // throws TTimeoutError. Only for a transport whose LimitsReceive() is true.
  virtual void SetReceiveLimit(std::chrono::milliseconds /*ALimit*/) {}
  // Hands every byte over or throws. AMoreFollows: another write follows at once (see
  // TSocket::SendAll); a transport may ignore it.
  virtual void SendAll(const char* AData, std::size_t ASize, bool AMoreFollows) = 0;
  // Ends the sending direction (TCP: FIN; TLS: close_notify, then FIN); reads stay possible.
  virtual void ShutdownSend() = 0;
  // Ends the sending direction and closes the socket; unread input is discarded.
  virtual void Close() = 0;
  // Gives the socket up without closing it, so another transport can take it over (a TLS
  // transport wrapping an accepted browser or origin socket).
  virtual TSocket ReleaseSocket() = 0;
};

// Plain TCP: every call goes straight to the socket; nothing is ever pending. A receive waits in
// the socket itself under its receive timeout (which TConnection sets only when the limit
// changes): one system call per read, where a wait and a read would be two or three.
class TPlainTransport final : public TTransport {
 public:
  explicit TPlainTransport(TSocket ASocket) : Socket_(std::move(ASocket)) {}

  TSocket& Socket() override { return Socket_; }
  std::size_t Pending() const override { return 0; }
  bool TryReceive(char* AData, std::size_t ASize, std::size_t& AReceived) override {
    return Socket_.TryRecv(AData, ASize, AReceived);
  }
  std::size_t Receive(char* AData, std::size_t ASize) override {
    return Socket_.Recv(AData, ASize);
  }
  bool LimitsReceive() const override { return true; }
  void SetReceiveLimit(std::chrono::milliseconds ALimit) override;
  void SendAll(const char* AData, std::size_t ASize, bool AMoreFollows) override {
    Socket_.SendAll(AData, ASize, AMoreFollows);
  }
  void ShutdownSend() override { Socket_.ShutdownSend(); }
  void Close() override { Socket_.Close(); }
  TSocket ReleaseSocket() override { return std::move(Socket_); }

 private:
  TSocket Socket_;
};
