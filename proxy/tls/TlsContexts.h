#pragma once
// The TLS contexts of a decrypted tunnel: the browser side (this machine's leaf for the host,
// HTTP/1.1 only) and the origin side (the system's trusted roots, or no verification at all
// for local development servers). A context is made once and then shared by any number of
// threads; each connection makes its own SSL object from it.
#include <memory>
#include <string>

#include "proxy/tls/OpenSsl.h"

// The only application protocol offered to browsers and origins: the engine speaks HTTP/1.1.
constexpr const char* kAlpnHttp11 = "http/1.1";

// A server context presenting ALeaf with AKey. TLS 1.2 or newer; ALPN selects "http/1.1" when
// the browser offers it and selects nothing otherwise (a browser then speaks HTTP/1.1 anyway).
std::shared_ptr<SSL_CTX> MakeServerContext(X509* ALeaf, EVP_PKEY* AKey);

// The client context for origins. With AVerify the origin's chain must lead to a trusted root
// and name the host (the caller sets the host per connection, see TTlsChannel::Connect).
class TOriginTlsContext {
 public:
  explicit TOriginTlsContext(bool AVerify);
  // Trusts ARoot as well as the system's roots (tests and a user's private CA).
  void TrustCertificate(X509* ARoot);
  SSL_CTX* Get() const { return Context_.get(); }
  bool Verifies() const { return Verify_; }

 private:
  TSslCtxPtr Context_;
  bool Verify_;
};

// A short text for a certificate verification result (X509_V_ERR_*), e.g. "certificate has
// expired", "host name mismatch", "self-signed certificate".
std::string VerifyFailureText(long AResult);
