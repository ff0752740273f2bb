#include "proxy/tls/TlsChannel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "proxy/Socket.h"
#include "proxy/tls/TlsContexts.h"

// The socket under a channel as OpenSSL sees it: bytes handed in first, then the socket, with
// the read limits applied by waiting before each receive.
struct TTlsChannel::TSocketBio {
  int Fd = -1;
  std::string Prefix;
  std::size_t PrefixTaken = 0;
  std::chrono::milliseconds Idle{0};
  TClock::time_point Deadline = TClock::time_point::max();
  bool TimedOut = false;
  bool NoWait = false;  // sends that would block fail instead
  int Error = 0;        // errno of the last failed receive or send
  // SO_RCVTIMEO as last set here; -1 until then (the socket may come with one of its own).
  std::chrono::milliseconds SocketTimeout{-1};

  void ResetFailure() {
    TimedOut = false;
    Error = 0;
  }
  bool PrefixLeft() const { return PrefixTaken < Prefix.size(); }

  // Waits until the socket has input within the limits; false when they passed.
  bool WaitReadable() {
    if (Idle.count() <= 0 && Deadline == TClock::time_point::max()) return true;
    TClock::time_point until = Deadline;
    if (Idle.count() > 0) until = std::min(until, TClock::now() + Idle);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count();
      if (left <= 0) return false;
      pollfd waiting{Fd, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return true;  // the receive reports the failure
    }
  }
};

namespace {

TTlsChannel::TSocketBio* BioState(BIO* ABio) {
  return static_cast<TTlsChannel::TSocketBio*>(BIO_get_data(ABio));
}

int BioRead(BIO* ABio, char* AOut, int ASize) {
  BIO_clear_retry_flags(ABio);
  TTlsChannel::TSocketBio* state = BioState(ABio);
  if (ASize <= 0) return 0;
  if (state->PrefixLeft()) {
    const std::size_t count =
        std::min(static_cast<std::size_t>(ASize), state->Prefix.size() - state->PrefixTaken);
    std::copy_n(state->Prefix.data() + state->PrefixTaken, count, AOut);
    state->PrefixTaken += count;
    if (!state->PrefixLeft()) {
      std::string().swap(state->Prefix);
      state->PrefixTaken = 0;
    }
    return static_cast<int>(count);
  }
  if (!state->WaitReadable()) {
    state->TimedOut = true;
    return -1;
  }
  for (;;) {
    const ssize_t received = ::recv(state->Fd, AOut, static_cast<std::size_t>(ASize), 0);
    if (received >= 0) return static_cast<int>(received);
    if (errno == EINTR) continue;
    state->Error = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The socket's receive timeout passed: a retry, so the connection stays usable.
      state->TimedOut = true;
      BIO_set_retry_read(ABio);
    }
    return -1;
  }
}

int BioWrite(BIO* ABio, const char* AData, int ASize) {
  BIO_clear_retry_flags(ABio);
  TTlsChannel::TSocketBio* state = BioState(ABio);
  std::size_t done = 0;
  const auto size = static_cast<std::size_t>(ASize);
  while (done < size) {
    const ssize_t sent = ::send(state->Fd, AData + done, size - done,
                                MSG_NOSIGNAL | (state->NoWait ? MSG_DONTWAIT : 0));
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    state->Error = sent < 0 ? errno : EPIPE;
    // The socket's send timeout passed.
    if (state->Error == EAGAIN || state->Error == EWOULDBLOCK) state->TimedOut = true;
    return -1;
  }
  return ASize;
}

long BioControl(BIO*, int ACommand, long, void*) {
  return ACommand == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* ABio) {
  BIO_set_init(ABio, 1);
  return 1;
}

BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vantrel socket with limits");
    BIO_meth_set_read(made, BioRead);
    BIO_meth_set_write(made, BioWrite);
    BIO_meth_set_ctrl(made, BioControl);
    BIO_meth_set_create(made, BioCreate);
    return made;
  }();
  return method;
}

std::string StripBrackets(const std::string& AHost) {
  if (AHost.size() > 2 && AHost.front() == '[' && AHost.back() == ']') {
    return AHost.substr(1, AHost.size() - 2);
  }
  return AHost;
}

bool IsAddress(const std::string& AHost) {
  in6_addr any{};
  return ::inet_pton(AF_INET, AHost.c_str(), &any) == 1 ||
         ::inet_pton(AF_INET6, AHost.c_str(), &any) == 1;
}

}  // namespace

// OpenSSL's info callback: keeps the description of every alert the peer sends.
void RecordAlert(const SSL* ASsl, int AWhere, int AValue) {
  if ((AWhere & SSL_CB_READ_ALERT) == 0) return;
  auto* channel = static_cast<TTlsChannel*>(SSL_get_app_data(ASsl));
  // close_notify is the orderly end, not a reason.
  if (channel != nullptr && (AValue & 0xff) != SSL_AD_CLOSE_NOTIFY) {
    channel->Alert_ = SSL_alert_desc_string_long(AValue);
  }
}

TTlsChannel::TTlsChannel(int AFd, SSL_CTX* AContext, std::string APrefix)
    : Bio_(std::make_unique<TSocketBio>()), Ssl_(SSL_new(AContext)) {
  CheckOpenSsl(Ssl_ != nullptr, "making a TLS connection failed");
  Bio_->Fd = AFd;
  Bio_->Prefix = std::move(APrefix);
  BIO* bio = BIO_new(SocketBioMethod());
  CheckOpenSsl(bio != nullptr, "making a TLS connection failed");
  BIO_set_data(bio, Bio_.get());
  SSL_set_bio(Ssl_.get(), bio, bio);
  SSL_set_app_data(Ssl_.get(), this);
  SSL_set_info_callback(Ssl_.get(), RecordAlert);
  // Many peers end without close_notify; that is an end, not a failure.
  SSL_set_options(Ssl_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  // One receive takes whatever the socket holds instead of a record's header and then its
  // body; what is read ahead counts as pending (see Pending).
  SSL_set_read_ahead(Ssl_.get(), 1);
}

TTlsChannel::~TTlsChannel() = default;

std::unique_ptr<TTlsChannel> TTlsChannel::Accept(int AFd, SSL_CTX* AContext, std::string APrefix,
                                                 std::chrono::milliseconds ALimit) {
  std::unique_ptr<TTlsChannel> channel(new TTlsChannel(AFd, AContext, std::move(APrefix)));
  channel->Handshake(true, ALimit);
  return channel;
}

std::unique_ptr<TTlsChannel> TTlsChannel::Connect(int AFd, const TOriginTlsContext& AContext,
                                                  const std::string& AHost,
                                                  std::chrono::milliseconds ALimit) {
  std::unique_ptr<TTlsChannel> channel(new TTlsChannel(AFd, AContext.Get(), std::string()));
  SSL* ssl = channel->Ssl_.get();
  const std::string host = StripBrackets(AHost);
  // SNI carries names only; an address is never sent in it.
  if (!IsAddress(host)) {
    CheckOpenSsl(SSL_set_tlsext_host_name(ssl, host.c_str()) == 1, "setting SNI failed");
  }
  // Takes an address as an address and a name as a name.
  if (AContext.Verifies()) CheckOpenSsl(SSL_set1_host(ssl, host.c_str()) == 1, "bad host name");
  channel->Handshake(false, ALimit);
  return channel;
}

void TTlsChannel::Handshake(bool AServer, std::chrono::milliseconds ALimit) {
  Bio_->ResetFailure();
  const auto idle = Bio_->Idle;
  const auto deadline = Bio_->Deadline;
  Bio_->Idle = std::chrono::milliseconds(0);
  Bio_->Deadline = TClock::now() + ALimit;
  const int result = AServer ? SSL_accept(Ssl_.get()) : SSL_connect(Ssl_.get());
  if (result != 1) ThrowFailure(result, "the TLS handshake failed");
  Bio_->Idle = idle;
  Bio_->Deadline = deadline;
}

void TTlsChannel::ThrowFailure(int AResult, const char* AWhat) {
  const int error = SSL_get_error(Ssl_.get(), AResult);
  if (Bio_->TimedOut) {
    ERR_clear_error();
    throw TTimeoutError(std::string(AWhat) + ": the peer sent nothing within the time allowed");
  }
  const bool handshaking = SSL_is_init_finished(Ssl_.get()) == 0;
  const long verify = SSL_get_verify_result(Ssl_.get());
  std::string text;
  if (handshaking && verify != X509_V_OK && SSL_is_server(Ssl_.get()) == 0) {
    ERR_clear_error();
    throw TTlsHandshakeError(VerifyFailureText(verify), Alert_, verify);
  }
  if (!Alert_.empty()) {
    text = std::string(AWhat) + ": the peer sent the alert \"" + Alert_ + "\"";
    ERR_clear_error();
  } else if (error == SSL_ERROR_SYSCALL && Bio_->Error != 0) {
    text = std::string(AWhat) + ": " + std::strerror(Bio_->Error);
    ERR_clear_error();
  } else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
    text = std::string(AWhat) + ": the peer closed the connection";
    ERR_clear_error();
  } else {
    text = OpenSslFailure(AWhat);
  }
  if (handshaking) throw TTlsHandshakeError(text, Alert_, X509_V_OK);
  throw TProxyError(text);
}

int TTlsChannel::Fd() const {
  return Bio_->Fd;
}

std::size_t TTlsChannel::Read(char* AData, std::size_t AMax) {
  if (AMax == 0) return 0;
  Bio_->ResetFailure();
  const int wanted = static_cast<int>(std::min<std::size_t>(AMax, 1 << 30));
  const int result = SSL_read(Ssl_.get(), AData, wanted);
  if (result > 0) return static_cast<std::size_t>(result);
  const int error = SSL_get_error(Ssl_.get(), result);
  if (error == SSL_ERROR_ZERO_RETURN) return 0;
  if (error == SSL_ERROR_SYSCALL && !Bio_->TimedOut && Bio_->Error == 0) {
    ERR_clear_error();
    return 0;
  }
  ThrowFailure(result, "reading from a TLS connection failed");
}

void TTlsChannel::Write(const char* AData, std::size_t ASize) {
  Bio_->ResetFailure();
  while (ASize > 0) {
    const int chunk = static_cast<int>(std::min<std::size_t>(ASize, 1 << 30));
    const int result = SSL_write(Ssl_.get(), AData, chunk);
    if (result <= 0) ThrowFailure(result, "writing to a TLS connection failed");
    AData += result;
    ASize -= static_cast<std::size_t>(result);
  }
}

void TTlsChannel::WriteIfNoWait(const char* AData, std::size_t ASize) {
  Bio_->ResetFailure();
  Bio_->NoWait = true;
  if (ASize > 0) {
    SSL_write(Ssl_.get(), AData, static_cast<int>(std::min<std::size_t>(ASize, 1 << 30)));
  }
  Bio_->NoWait = false;
  ERR_clear_error();
}

std::size_t TTlsChannel::Pending() const {
  const int decrypted = SSL_pending(Ssl_.get());
  // Bytes read ahead but not yet decrypted no longer show on the socket either: they count as
  // one, so nobody waits on the descriptor for them.
  const std::size_t held =
      decrypted > 0 ? static_cast<std::size_t>(decrypted) : SSL_has_pending(Ssl_.get()) == 1;
  return held + (Bio_->Prefix.size() - Bio_->PrefixTaken);
}

void TTlsChannel::SetReadIdle(std::chrono::milliseconds AIdle) {
  Bio_->Idle = AIdle;
}

void TTlsChannel::SetReadDeadline(TClock::time_point ADeadline) {
  Bio_->Deadline = ADeadline;
}

void TTlsChannel::SetReceiveTimeout(std::chrono::milliseconds ATimeout) {
  if (ATimeout.count() < 0) ATimeout = std::chrono::milliseconds(0);
  if (ATimeout == Bio_->SocketTimeout) return;
  if (!SetSocketTimeout(Bio_->Fd, SO_RCVTIMEO, ATimeout)) {
    throw TProxyError(std::string("setting a receive timeout failed: ") + std::strerror(errno));
  }
  Bio_->SocketTimeout = ATimeout;
}

std::string TTlsChannel::Protocol() const {
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(Ssl_.get(), &data, &length);
  return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
}

std::string TTlsChannel::Version() const {
  return SSL_get_version(Ssl_.get());
}

void TTlsChannel::Shutdown(bool ANoWait) {
  Bio_->NoWait = ANoWait;
  if (SSL_is_init_finished(Ssl_.get()) == 1) SSL_shutdown(Ssl_.get());
  Bio_->NoWait = false;
  ERR_clear_error();
}
