#include "proxy/tls/TlsTransport.h"

#include "proxy/Connection.h"

bool TTlsTransport::TryReceive(char* AData, std::size_t ASize, std::size_t& AReceived) {
  // Only what is decrypted already: a socket with half a record would make a read wait.
  if (Channel_->Pending() == 0) return false;
  AReceived = Channel_->Read(AData, ASize);
  return true;
}

void TTlsTransport::ShutdownSend() {
  if (!Socket_.Valid()) return;
  Channel_->Shutdown();
  Socket_.ShutdownSend();
}

void TTlsTransport::Close() {
  if (Socket_.Valid()) Channel_->Shutdown(true);
  Socket_.Close();
}

void PutTlsUnder(TConnection& AConnection, std::unique_ptr<TTlsChannel> AChannel) {
  TSocket socket = AConnection.Transport().ReleaseSocket();
  AConnection.SwapTransport(
      std::make_unique<TTlsTransport>(std::move(socket), std::move(AChannel)));
}
