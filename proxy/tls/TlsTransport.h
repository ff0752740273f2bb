#pragma once
// TTlsTransport: TLS over a connection's socket, put under a TConnection once the handshake on
// that socket has succeeded (see TTlsChannel). Pending() counts decrypted bytes the socket no
// longer shows. Close sends close_notify only if the socket takes it at once, so closing under
// the connection entry's lock never blocks. Used by one thread at a time.
#include <memory>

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
  void SendAll(const char* AData, std::size_t ASize, bool) override {
    Channel_->Write(AData, ASize);
  }
  void ShutdownSend() override;
  void Close() override;
  // The socket leaves; the channel over it is of no use afterwards.
  TSocket ReleaseSocket() override { return std::move(Socket_); }

  TTlsChannel& Channel() { return *Channel_; }

 private:
  TSocket Socket_;
  std::unique_ptr<TTlsChannel> Channel_;
};

// Puts TLS under AConnection: AChannel must run over AConnection's socket (its handshake done).
void PutTlsUnder(class TConnection& AConnection, std::unique_ptr<TTlsChannel> AChannel);
