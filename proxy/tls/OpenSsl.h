#pragma once
// Owning handles for the OpenSSL objects the TLS layer keeps, and the error that carries
// OpenSSL's own reason. Nothing here is shared between threads unless its owner says so.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "proxy/ProxyError.h"

struct TEvpPkeyFree {
  void operator()(EVP_PKEY* AKey) const { EVP_PKEY_free(AKey); }
};
struct TX509Free {
  void operator()(X509* ACert) const { X509_free(ACert); }
};
struct TSslCtxFree {
  void operator()(SSL_CTX* AContext) const { SSL_CTX_free(AContext); }
};
struct TSslFree {
  void operator()(SSL* ASsl) const { SSL_free(ASsl); }
};
struct TBioFree {
  void operator()(BIO* ABio) const { BIO_free_all(ABio); }
};

using TEvpPkeyPtr = std::unique_ptr<EVP_PKEY, TEvpPkeyFree>;
using TX509Ptr = std::unique_ptr<X509, TX509Free>;
using TSslCtxPtr = std::unique_ptr<SSL_CTX, TSslCtxFree>;
using TSslPtr = std::unique_ptr<SSL, TSslFree>;
using TBioPtr = std::unique_ptr<BIO, TBioFree>;

// A failure inside OpenSSL or of a certificate file; the text ends with OpenSSL's reason when
// it gave one.
class TTlsError : public TProxyError {
 public:
  using TProxyError::TProxyError;
};

// AWhat, followed by the reason OpenSSL queued last (if any); clears OpenSSL's error queue.
std::string OpenSslFailure(const std::string& AWhat);
// Throws TTlsError(OpenSslFailure(AWhat)) unless AOk.
void CheckOpenSsl(bool AOk, const char* AWhat);

// A fresh EC P-256 key.
TEvpPkeyPtr MakeP256Key();
// PEM text of a certificate; DER bytes of a certificate.
std::string CertificatePem(X509* ACert);
std::string CertificateDer(X509* ACert);
// The first certificate in APem; throws TTlsError when there is none.
TX509Ptr ReadCertificatePem(const std::string& APem);
