#include "proxy/tls/TlsContexts.h"

#include <openssl/x509_vfy.h>

#include <cstring>

namespace {

// Picks "http/1.1" from the browser's list; without it no protocol is agreed on.
int SelectHttp11(SSL*, const unsigned char** AOut, unsigned char* AOutLength,
                 const unsigned char* AOffered, unsigned int AOfferedLength, void*) {
  static const unsigned char kWanted[] = "\x08http/1.1";
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, AOutLength, kWanted, sizeof kWanted - 1, AOffered,
                            AOfferedLength) == OPENSSL_NPN_NEGOTIATED) {
    *AOut = chosen;
    return SSL_TLSEXT_ERR_OK;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

std::shared_ptr<SSL_CTX> MakeServerContext(X509* ALeaf, EVP_PKEY* AKey) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), TSslCtxFree());
  CheckOpenSsl(context != nullptr, "making a TLS server context failed");
  SSL_CTX* c = context.get();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  CheckOpenSsl(SSL_CTX_use_certificate(c, ALeaf) == 1 && SSL_CTX_use_PrivateKey(c, AKey) == 1,
               "the leaf certificate cannot be used");
  SSL_CTX_set_alpn_select_cb(c, SelectHttp11, nullptr);
  // Browsers resume sessions on their next connection: it saves a full handshake.
  static const unsigned char kSessionContext[] = "vantrel";
  SSL_CTX_set_session_id_context(c, kSessionContext, sizeof kSessionContext - 1);
  return context;
}

TOriginTlsContext::TOriginTlsContext(bool AVerify)
    : Context_(SSL_CTX_new(TLS_client_method())), Verify_(AVerify) {
  CheckOpenSsl(Context_ != nullptr, "making a TLS client context failed");
  SSL_CTX* c = Context_.get();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  static const unsigned char kOffered[] = "\x08http/1.1";
  SSL_CTX_set_alpn_protos(c, kOffered, sizeof kOffered - 1);
  if (Verify_) {
    CheckOpenSsl(SSL_CTX_set_default_verify_paths(c) == 1,
                 "the system's trusted roots cannot be read");
  }
  // A failed verification ends the handshake with an alert to the origin; the result it
  // leaves behind names the reason (TTlsChannel::Connect).
  SSL_CTX_set_verify(c, Verify_ ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
}

void TOriginTlsContext::TrustCertificate(X509* ARoot) {
  CheckOpenSsl(X509_STORE_add_cert(SSL_CTX_get_cert_store(Context_.get()), ARoot) == 1,
               "adding a trusted root failed");
}

std::string VerifyFailureText(long AResult) {
  switch (AResult) {
    case X509_V_OK:
      return "certificate is valid";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "certificate is not yet valid";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "host name mismatch";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return "self-signed certificate";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "self-signed certificate in the chain";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "certificate issuer is not trusted";
    case X509_V_ERR_CERT_REVOKED:
      return "certificate has been revoked";
    case X509_V_ERR_INVALID_PURPOSE:
      return "certificate is not meant for a server";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return "certificate signature is invalid";
    default:
      return X509_verify_cert_error_string(AResult);
  }
}
