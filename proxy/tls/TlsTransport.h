#pragma once
// TTlsTransport: TLS over a connection's socket, put under a TConnection once the handshake on
// that socket has succeeded (see TTlsChannel). Pending() counts decrypted bytes the socket no
// longer shows. A small write marked AMoreFollows waits for the next one, so a head and the
// body after it leave as one record and one segment. Close sends what waits and close_notify
// only if the socket takes them at once, so closing under the connection entry's lock never
// blocks. Used by one thread at a time.
#include <memory>
#include <string>

#include "proxy/Transport.h"
#include "proxy/tls/TlsChannel.h"

class TTlsTransport final : public TTransport {
 public:
  // AChannel runs over ASocket's descriptor.
  TTlsTransport(TSocket ASocket, std::unique_ptr<TTlsChannel> AChannel)
      : Socket_(std::move(ASocket)), Channel_(std::move(AChannel)) {}

  TSocket& Socket() override { return Socket_; }
  std::size_t Pending() const override { return Channel_->Pending(); }
  bool TryReceive(char* AData, std::size_t ASize, std::size_t& AReceived) override;
  std::size_t Receive(char* AData, std::size_t ASize) override {
    return Channel_->Read(AData, ASize);
  }
  bool LimitsReceive() const override { return true; }
  void SetReceiveLimit(std::chrono::milliseconds ALimit) override {
    Channel_->SetReceiveTimeout(ALimit);
  }
  void SendAll(const char* AData, std::size_t ASize, bool AMoreFollows) override;
  void ShutdownSend() override;
  void Close() override;
  // The socket leaves; the channel over it is of no use afterwards.
  TSocket ReleaseSocket() override { return std::move(Socket_); }

  TTlsChannel& Channel() { return *Channel_; }

 private:
  // Sends the bytes that wait for a following write.
  void Flush();

  TSocket Socket_;
  std::unique_ptr<TTlsChannel> Channel_;
  std::string Waiting_;  // plaintext written with AMoreFollows, at most one record's worth
};

// Puts TLS under AConnection: AChannel must run over AConnection's socket (its handshake done).
void PutTlsUnder(class TConnection& AConnection, std::unique_ptr<TTlsChannel> AChannel);
