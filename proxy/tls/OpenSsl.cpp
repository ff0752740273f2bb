/*
 * Small helpers over OpenSSL: turning its error queue into TTlsError text, making a P-256 key, and
 * converting certificates between X509 objects, PEM and DER.
 */
#include "proxy/tls/OpenSsl.h"

#include <openssl/err.h>
#include <openssl/pem.h>

std::string OpenSslFailure(const std::string& AWhat) {
  std::string text = AWhat;
  unsigned long last = 0;
  while (const unsigned long code = ERR_get_error()) last = code;
  if (last != 0) {
    char reason[256];
    ERR_error_string_n(last, reason, sizeof reason);
    text += " (";
    text += reason;
    text += ")";
  }
  return text;
}

void CheckOpenSsl(bool AOk, const char* AWhat) {
  if (!AOk) throw TTlsError(OpenSslFailure(AWhat));
}

TEvpPkeyPtr MakeP256Key() {
  TEvpPkeyPtr key(EVP_EC_gen("P-256"));
  CheckOpenSsl(key != nullptr, "making an EC P-256 key failed");
  return key;
}

std::string CertificatePem(X509* ACert) {
  TBioPtr out(BIO_new(BIO_s_mem()));
  CheckOpenSsl(out && PEM_write_bio_X509(out.get(), ACert) == 1, "writing a certificate failed");
  char* data = nullptr;
  // The bytes belong to the memory BIO; they are copied into the string before out frees them.
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string CertificateDer(X509* ACert) {
  // The first call, with a null buffer, only measures; the second writes into der and moves at
  // past the written bytes.
  const int size = i2d_X509(ACert, nullptr);
  CheckOpenSsl(size > 0, "encoding a certificate failed");
  std::string der(static_cast<std::size_t>(size), '\0');
  auto* at = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(ACert, &at);
  return der;
}

TX509Ptr ReadCertificatePem(const std::string& APem) {
  // Only the first certificate in APem is read; text without one throws TTlsError.
  TBioPtr in(BIO_new_mem_buf(APem.data(), static_cast<int>(APem.size())));
  CheckOpenSsl(in != nullptr, "reading a certificate failed");
  TX509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  CheckOpenSsl(cert != nullptr, "the text holds no certificate");
  return cert;
}
