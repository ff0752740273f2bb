#pragma once
// TTlsChannel: one TLS connection over a connected socket that stays its owner's (the channel
// never closes the descriptor; shutting it down from another thread wakes a waiting read, as
// for plain connections). Reads and writes block, with the limits plain connections have: a
// read waits at most the idle limit and never past the deadline (TTimeoutError); a write that
// the socket's send timeout cuts short throws TTimeoutError. Used by one thread at a time.
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "proxy/tls/OpenSsl.h"

class TOriginTlsContext;

// A handshake that did not complete. Alert() is the alert the peer sent (e.g. "unknown CA"),
// empty when it sent none; VerifyResult() is X509_V_OK unless the origin's certificate failed
// verification, in which case what() is VerifyFailureText of it.
class TTlsHandshakeError : public TProxyError {
 public:
  TTlsHandshakeError(const std::string& AText, std::string AAlert, long AVerifyResult)
      : TProxyError(AText), Alert_(std::move(AAlert)), VerifyResult_(AVerifyResult) {}
  const std::string& Alert() const { return Alert_; }
  long VerifyResult() const { return VerifyResult_; }

 private:
  std::string Alert_;
  long VerifyResult_;
};

class TTlsChannel {
 public:
  using TClock = std::chrono::steady_clock;

  // The server side, towards a browser: handshakes on AFd with AContext within ALimit.
  // APrefix holds bytes already read from AFd (the start of the client hello); they are read
  // first. Throws TTlsHandshakeError, TTimeoutError.
  static std::unique_ptr<TTlsChannel> Accept(int AFd, SSL_CTX* AContext, std::string APrefix,
                                             std::chrono::milliseconds ALimit);
  // The client side, towards origin AHost (a name or an address, brackets allowed): sends the
  // name as SNI, and when AContext verifies, requires a chain to a trusted root that names
  // AHost. Handshakes within ALimit. Throws TTlsHandshakeError, TTimeoutError.
  static std::unique_ptr<TTlsChannel> Connect(int AFd, const TOriginTlsContext& AContext,
                                              const std::string& AHost,
                                              std::chrono::milliseconds ALimit);

  ~TTlsChannel();
  TTlsChannel(const TTlsChannel&) = delete;
  TTlsChannel& operator=(const TTlsChannel&) = delete;

  int Fd() const;
  // Receives up to AMax plaintext bytes; 0 when the peer has closed (close_notify or the end
  // of the socket). Throws TProxyError on a broken connection, TTimeoutError past a limit.
  std::size_t Read(char* AData, std::size_t AMax);
  // Encrypts and sends every byte or throws.
  void Write(const char* AData, std::size_t ASize);
  // Sends the bytes only as far as the socket takes them at once; errors are ignored (closing
  // under a lock must not block).
  void WriteIfNoWait(const char* AData, std::size_t ASize);
  // True when a Read returns at once without touching the socket: decrypted bytes or bytes
  // handed in before the handshake are waiting. Poll the socket only when this is false.
  bool HasBuffered() const { return Pending() > 0; }
  // How many bytes a Read returns without waiting on the socket's descriptor (at least 1 when
  // bytes read ahead wait to be decrypted: the rest of their record, if any, is on its way).
  std::size_t Pending() const;
  void SetReadIdle(std::chrono::milliseconds AIdle);
  void SetReadDeadline(TClock::time_point ADeadline);
  // The socket's own receive timeout (zero: none): a Read that waits longer for a byte throws
  // TTimeoutError and leaves the connection usable. Costs no wait on the descriptor before each
  // read, as the limits above do; set on the socket only when it changes. Throws TProxyError
  // when the socket refuses it.
  void SetReceiveTimeout(std::chrono::milliseconds ATimeout);
  // The protocol agreed on by ALPN ("http/1.1"), empty when none; the TLS version's name.
  std::string Protocol() const;
  std::string Version() const;
  // Sends close_notify without waiting for the peer's; errors are ignored. With ANoWait the
  // alert is dropped rather than waited for when the socket cannot take it at once (closing
  // under a lock must not block).
  void Shutdown(bool ANoWait = false);

  struct TSocketBio;

 private:
  TTlsChannel(int AFd, SSL_CTX* AContext, std::string APrefix);
  // Runs the handshake (SSL_accept or SSL_connect); on failure throws with the reason.
  void Handshake(bool AServer, std::chrono::milliseconds ALimit);
  // Throws the error for a failed SSL call that returned AResult.
  [[noreturn]] void ThrowFailure(int AResult, const char* AWhat);

  std::unique_ptr<TSocketBio> Bio_;
  TSslPtr Ssl_;
  std::string Alert_;  // the last alert the peer sent, set by OpenSSL's info callback

  friend void RecordAlert(const SSL*, int, int);
};
