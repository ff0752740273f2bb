#pragma once
// TCertificateAuthority: the certificate authority made for this installation: an EC P-256 key
// and a self-signed CA certificate (10 years), kept in one folder (0700) whose key file is 0600.
// It signs the leaf certificates shown to browsers inside decrypted tunnels. The key is read
// and written only here and never leaves that folder. Immutable once made: any thread may
// issue leaves at the same time. Every failure throws TTlsError.
#include <ctime>
#include <memory>
#include <string>

#include "proxy/tls/OpenSsl.h"

enum class TCertificateFormat { Pem, Der };

class TCertificateAuthority {
 public:
  static constexpr const char* kKeyFile = "VantrelCA.key";
  static constexpr const char* kCertificateFile = "VantrelCA.pem";
  // Browsers refuse server certificates valid for longer than this.
  static constexpr int kMaxLeafDays = 397;
  static constexpr int kLeafDays = 365;
  static constexpr int kCaYears = 10;

  // The CA kept in AFolder, made first (folder, key and certificate) when either file is
  // missing. Two processes doing this at once end up with the same CA.
  static std::shared_ptr<const TCertificateAuthority> OpenOrCreate(const std::string& AFolder);
  // Replaces the CA kept in AFolder by a new one. Certificates issued by the old one, and any
  // trust given to it, no longer count for anything Vantrel shows.
  static std::shared_ptr<const TCertificateAuthority> Reset(const std::string& AFolder);
  // A CA that lives only in memory, for tests and benchmarks.
  static std::shared_ptr<const TCertificateAuthority> CreateInMemory(const std::string& AName);

  TCertificateAuthority(TEvpPkeyPtr AKey, TX509Ptr ACertificate);

  X509* Certificate() const { return Certificate_.get(); }
  std::string Pem() const { return CertificatePem(Certificate_.get()); }
  std::string Der() const { return CertificateDer(Certificate_.get()); }
  // The certificate's subject, one line (what a trust store lists it as).
  std::string SubjectName() const;

  // A leaf certificate for AHost (a DNS name, or an IPv4 or IPv6 address, brackets allowed) for
  // the public half of AKey, signed by this CA. Valid from a day ago for kLeafDays.
  TX509Ptr IssueLeaf(const std::string& AHost, EVP_PKEY* AKey) const;
  // The same with a chosen validity (tests make expired leaves with it); clamped to the CA's.
  TX509Ptr IssueLeaf(const std::string& AHost, EVP_PKEY* AKey, std::time_t ANotBefore,
                     std::time_t ANotAfter) const;
  // A self-signed CA certificate named AName for AKey.
  static TX509Ptr MakeCaCertificate(EVP_PKEY* AKey, const std::string& AName);

 private:
  TEvpPkeyPtr Key_;
  TX509Ptr Certificate_;
  std::time_t NotAfter_ = 0;
};

// Writes ACa's certificate (never its key) to APath in AFormat, replacing the file.
void ExportCertificate(const TCertificateAuthority& ACa, const std::string& APath,
                       TCertificateFormat AFormat);
// DER when APath ends in ".der" or ".cer" (any letter case), else PEM.
TCertificateFormat FormatForFileName(const std::string& APath);
