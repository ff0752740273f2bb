#include "proxy/tls/TlsTransport.h"

#include "proxy/Connection.h"

bool TTlsTransport::TryReceive(char* AData, std::size_t ASize, std::size_t& AReceived) {
  // Only what the channel holds already (decrypted, or read ahead): with nothing held, a socket
  // with half a record would make the read wait.
  if (Channel_->Pending() == 0) return false;
  AReceived = Channel_->Read(AData, ASize);
  return true;
}

namespace {

// The most plaintext one TLS record carries.
constexpr std::size_t kRecordPlaintext = 16384;

}  // namespace

void TTlsTransport::SendAll(const char* AData, std::size_t ASize, bool AMoreFollows) {
  if (Waiting_.size() + ASize <= kRecordPlaintext && (AMoreFollows || !Waiting_.empty())) {
    Waiting_.append(AData, ASize);
    if (!AMoreFollows) Flush();
    return;
  }
  Flush();
  Channel_->Write(AData, ASize);
}

void TTlsTransport::Flush() {
  if (Waiting_.empty()) return;
  try {
    Channel_->Write(Waiting_.data(), Waiting_.size());
  } catch (...) {
    Waiting_.clear();
    throw;
  }
  Waiting_.clear();
}

void TTlsTransport::ShutdownSend() {
  if (!Socket_.Valid()) return;
  Flush();
  Channel_->Shutdown();
  Socket_.ShutdownSend();
}

void TTlsTransport::Close() {
  if (Socket_.Valid()) {
    if (!Waiting_.empty()) Channel_->WriteIfNoWait(Waiting_.data(), Waiting_.size());
    Channel_->Shutdown(true);
  }
  Waiting_.clear();
  Socket_.Close();
}

void PutTlsUnder(TConnection& AConnection, std::unique_ptr<TTlsChannel> AChannel) {
  TSocket socket = AConnection.Transport().ReleaseSocket();
  AConnection.SwapTransport(
      std::make_unique<TTlsTransport>(std::move(socket), std::move(AChannel)));
}
