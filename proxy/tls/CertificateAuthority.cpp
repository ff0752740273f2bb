/*
 * Makes, stores and loads this installation's CA, and signs leaf certificates with it.
 * OpenOrCreate and Reset both prepare the folder and hold an exclusive flock on it while they read
 * or write. A new CA is built in memory first; its key is then written before its certificate,
 * each through a temporary file and a rename. The constructor checks that key and certificate
 * match and records the CA's end date, which IssueLeaf uses to cap every leaf's validity.
 */
#include "proxy/tls/CertificateAuthority.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Seconds in a day, the unit of every validity offset here.
constexpr long kDay = 24 * 60 * 60;

// A random positive 128-bit serial number, as browsers expect from a CA.
void SetRandomSerial(X509* ACert) {
  unsigned char bytes[16];
  CheckOpenSsl(RAND_bytes(bytes, sizeof bytes) == 1, "no random bytes for a serial number");
  // Clearing the top bit keeps the DER integer positive. Setting the lowest bit of the first byte
  // keeps that byte non-zero, so the serial always fills all 16 bytes: 0xff becomes 0x7f and 0x00
  // becomes 0x01.
  bytes[0] &= 0x7f;
  bytes[0] |= 0x01;
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  CheckOpenSsl(number != nullptr, "making a serial number failed");
  // Writes into the certificate's own serial field, so the returned pointer needs no freeing; only
  // the BIGNUM does.
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(ACert));
  BN_free(number);
  CheckOpenSsl(serial != nullptr, "setting a serial number failed");
}

void AddExtension(X509* ACert, X509* AIssuer, int ANid, const char* AValue) {
  X509V3_CTX context;
  // No configuration database is attached, so only values that need none can be given. Issuer and
  // subject are set so that "hash" and "keyid:always" can read the keys they derive from.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, AIssuer, ACert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, ANid, AValue);
  CheckOpenSsl(extension != nullptr, "making a certificate extension failed");
  // -1 appends the extension; the certificate keeps its own copy, so ours is freed in either case.
  const int added = X509_add_ext(ACert, extension, -1);
  X509_EXTENSION_free(extension);
  CheckOpenSsl(added == 1, "adding a certificate extension failed");
}

void AddNameEntry(X509_NAME* AName, const char* AField, const std::string& AValue) {
  CheckOpenSsl(X509_NAME_add_entry_by_txt(AName, AField, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(AValue.c_str()),
                                          static_cast<int>(AValue.size()), -1, 0) == 1,
               "setting a certificate name failed");
}

// A host a certificate may name: letters, digits, '-', '_' and '.', at most 253 of them.
bool IsDnsName(const std::string& AHost) {
  if (AHost.empty() || AHost.size() > 253) return false;
  return std::all_of(AHost.begin(), AHost.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
  });
}

// The subject alternative name for AHost: its IP address, or its DNS name.
void AddSubjectAltName(X509* ACert, std::string AHost) {
  // Brackets from a CONNECT target are stripped. "[]" is only 2 long, so it stays as it is and
  // then fails the name check.
  if (AHost.size() > 2 && AHost.front() == '[' && AHost.back() == ']') {
    AHost = AHost.substr(1, AHost.size() - 2);
  }
  GENERAL_NAME* name = GENERAL_NAME_new();
  CheckOpenSsl(name != nullptr, "making a subject alternative name failed");
  // a2i_IPADDRESS takes IPv4 or IPv6 text and returns null for anything else, such as a DNS name.
  if (ASN1_OCTET_STRING* address = a2i_IPADDRESS(AHost.c_str())) {
    // set0 hands the address to the name, which owns and frees it from then on.
    GENERAL_NAME_set0_value(name, GEN_IPADD, address);
  } else {
    // A failed parse is expected for DNS names, so its queued error is cleared and does not show
    // up in later OpenSSL error reports.
    ERR_clear_error();
    if (!IsDnsName(AHost)) {
      GENERAL_NAME_free(name);
      throw TTlsError("no certificate can name the host \"" + AHost + "\"");
    }
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (text == nullptr ||
        ASN1_STRING_set(text, AHost.data(), static_cast<int>(AHost.size())) != 1) {
      ASN1_IA5STRING_free(text);
      GENERAL_NAME_free(name);
      throw TTlsError(OpenSslFailure("making a subject alternative name failed"));
    }
    GENERAL_NAME_set0_value(name, GEN_DNS, text);
  }
  GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
  // The stack takes the name, and freeing the stack frees both; X509_add1_ext_i2d has already
  // encoded its own copy by then.
  sk_GENERAL_NAME_push(names, name);
  const int added = X509_add1_ext_i2d(ACert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
  GENERAL_NAMES_free(names);
  CheckOpenSsl(added == 1, "adding a subject alternative name failed");
}

std::string HostName() {
  char name[256] = {};
  // One byte is held back so the name ends in a zero even when truncated; a failure or an empty
  // name gives the placeholder.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this machine";
  return name;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

[[noreturn]] void ThrowSystem(const std::string& AWhat) {
  throw TTlsError(AWhat + ": " + std::strerror(errno));
}

// Makes AFolder (0700) when missing and makes sure only its owner can enter it.
void PrepareFolder(const std::string& AFolder) {
  // An existing folder is accepted; the chmod below then tightens it to 0700 whatever its mode
  // was.
  if (::mkdir(AFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    ThrowSystem("cannot make the folder " + AFolder);
  }
  if (::chmod(AFolder.c_str(), 0700) != 0) ThrowSystem("cannot protect the folder " + AFolder);
}

// Holds an exclusive lock on a folder while the CA in it is read or made, so two processes
// starting at once do not make two.
class TFolderLock {
 public:
  explicit TFolderLock(const std::string& AFolder)
      : Fd_(::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (Fd_ < 0) ThrowSystem("cannot open the folder " + AFolder);
    // flock waits for any other holder to let go; a signal that interrupts the wait just retries.
    while (::flock(Fd_, LOCK_EX) != 0) {
      // The descriptor is closed by hand here because a constructor that throws never runs the
      // destructor.
      if (errno != EINTR) {
        ::close(Fd_);
        ThrowSystem("cannot lock the folder " + AFolder);
      }
    }
  }
  // Closing the descriptor releases the lock.
  ~TFolderLock() { ::close(Fd_); }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

 private:
  int Fd_;
};

// Writes ABytes to APath with AMode through a temporary file and a rename, so a reader sees the
// old file or the whole new one.
void WriteFileAtomically(const std::string& APath, const std::string& ABytes, mode_t AMode) {
  // A stale temporary left by an interrupted earlier write is removed first, since O_EXCL refuses
  // a file that already exists.
  const std::string temporary = APath + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, AMode);
  if (fd < 0) ThrowSystem("cannot write " + temporary);
  std::size_t done = 0;
  while (done < ABytes.size()) {
    const ssize_t written = ::write(fd, ABytes.data() + done, ABytes.size() - done);
    // An interrupted write retries; a zero-byte write counts as a failure so the loop cannot spin.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // errno is saved across close and unlink, which may change it, so the message shows the
      // write's own error.
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      errno = error;
      ThrowSystem("cannot write " + temporary);
    }
    done += static_cast<std::size_t>(written);
  }
  // The umask may have narrowed AMode; the mode asked for is the mode meant.
  const bool ok = ::fchmod(fd, AMode) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  // fsync before rename puts the bytes on disk before the name points at them. Any failure removes
  // the temporary and leaves the old file in place.
  if (!ok || ::rename(temporary.c_str(), APath.c_str()) != 0) {
    ::unlink(temporary.c_str());
    ThrowSystem("cannot write " + APath);
  }
}

bool ReadFile(const std::string& APath, std::string& VBytes) {
  std::ifstream in(APath, std::ios::binary);
  // A missing or unreadable file gives false, which makes OpenOrCreate build a new CA.
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  VBytes = text.str();
  return true;
}

std::string KeyPem(EVP_PKEY* AKey) {
  TBioPtr out(BIO_new(BIO_s_mem()));
  CheckOpenSsl(
      out && PEM_write_bio_PrivateKey(out.get(), AKey, nullptr, nullptr, 0, nullptr, nullptr) == 1,
      "writing the CA key failed");
  char* data = nullptr;
  // The pointer points into the BIO's own buffer; it is wiped once copied, so only the returned
  // string holds the key.
  const long size = BIO_get_mem_data(out.get(), &data);
  std::string pem(data, static_cast<std::size_t>(size));
  OPENSSL_cleanse(data, static_cast<std::size_t>(size));
  return pem;
}

std::shared_ptr<const TCertificateAuthority> MakeInFolder(const std::string& AFolder) {
  TEvpPkeyPtr key = MakeP256Key();
  TX509Ptr cert = TCertificateAuthority::MakeCaCertificate(
      key.get(), "Vantrel CA for " + HostName() + " (" + Today() + ")");
  std::string keyPem = KeyPem(key.get());
  // Key before certificate, key at 0600 and certificate at 0644; the caller holds the folder lock
  // throughout.
  WriteFileAtomically(AFolder + "/" + TCertificateAuthority::kKeyFile, keyPem, 0600);
  // The PEM copy of the key is wiped as soon as it is on disk.
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
  WriteFileAtomically(AFolder + "/" + TCertificateAuthority::kCertificateFile,
                      CertificatePem(cert.get()), 0644);
  return std::make_shared<const TCertificateAuthority>(std::move(key), std::move(cert));
}

}  // namespace

TCertificateAuthority::TCertificateAuthority(TEvpPkeyPtr AKey, TX509Ptr ACertificate)
    : Key_(std::move(AKey)), Certificate_(std::move(ACertificate)) {
  // X509_check_private_key makes sure the two belong together; a null key or certificate fails the
  // same check.
  CheckOpenSsl(Key_ && Certificate_ && X509_check_private_key(Certificate_.get(), Key_.get()) == 1,
               "the CA key does not belong to the CA certificate");
  tm notAfter{};
  CheckOpenSsl(ASN1_TIME_to_tm(X509_get0_notAfter(Certificate_.get()), &notAfter) == 1,
               "the CA certificate has no end date");
  // timegm reads the broken-down end date as UTC, the zone the certificate's time is in.
  NotAfter_ = timegm(&notAfter);
}

std::shared_ptr<const TCertificateAuthority> TCertificateAuthority::OpenOrCreate(
    const std::string& AFolder) {
  PrepareFolder(AFolder);
  // The lock is taken after the folder exists, and reading and making both happen under it. A
  // second process starting at once therefore waits and then finds both files.
  TFolderLock lock(AFolder);
  std::string keyPem, certPem;
  const bool haveKey = ReadFile(AFolder + "/" + kKeyFile, keyPem);
  const bool haveCert = ReadFile(AFolder + "/" + kCertificateFile, certPem);
  // If either file is missing, a whole new CA is made, replacing the other file if it exists.
  if (!haveKey || !haveCert) return MakeInFolder(AFolder);
  // The memory BIO reads keyPem in place, and keyPem is wiped right after parsing whether or not
  // parsing succeeded.
  TBioPtr in(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
  TEvpPkeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
  CheckOpenSsl(key != nullptr, "the CA key file cannot be read");
  return std::make_shared<const TCertificateAuthority>(std::move(key), ReadCertificatePem(certPem));
}

std::shared_ptr<const TCertificateAuthority> TCertificateAuthority::Reset(
    const std::string& AFolder) {
  PrepareFolder(AFolder);
  TFolderLock lock(AFolder);
  // Makes a new CA in every case, overwriting both files under the lock.
  return MakeInFolder(AFolder);
}

std::shared_ptr<const TCertificateAuthority> TCertificateAuthority::CreateInMemory(
    const std::string& AName) {
  TEvpPkeyPtr key = MakeP256Key();
  TX509Ptr cert = MakeCaCertificate(key.get(), AName);
  return std::make_shared<const TCertificateAuthority>(std::move(key), std::move(cert));
}

TX509Ptr TCertificateAuthority::MakeCaCertificate(EVP_PKEY* AKey, const std::string& AName) {
  TX509Ptr cert(X509_new());
  CheckOpenSsl(cert != nullptr, "making a certificate failed");
  X509* c = cert.get();
  // Version numbers count from zero: 2 is X.509 v3, which extensions need.
  CheckOpenSsl(X509_set_version(c, 2) == 1, "setting the certificate version failed");
  SetRandomSerial(c);
  // A day's slack before now covers clocks that are a little behind.
  X509_gmtime_adj(X509_getm_notBefore(c), -kDay);
  // kCaYears * 365 * kDay is 315,360,000 seconds for 10 years, computed in long; leap days are not
  // counted.
  X509_gmtime_adj(X509_getm_notAfter(c), static_cast<long>(kCaYears) * 365 * kDay);
  X509_NAME* name = X509_get_subject_name(c);
  AddNameEntry(name, "O", "Vantrel");
  AddNameEntry(name, "OU", "made on this machine, its key never leaves it");
  // The common name is cut to 64 characters; substr counts bytes, not characters.
  AddNameEntry(name, "CN", AName.substr(0, 64));
  // Issuer equals subject, so the certificate is self-signed.
  CheckOpenSsl(X509_set_issuer_name(c, name) == 1, "setting the issuer failed");
  CheckOpenSsl(X509_set_pubkey(c, AKey) == 1, "setting the public key failed");
  // pathlen:0 lets this CA sign leaves but no intermediate CA.
  AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The subject key identifier is a hash of the public key; leaves point at it through their
  // authority key identifier.
  AddExtension(c, c, NID_subject_key_identifier, "hash");
  CheckOpenSsl(X509_sign(c, AKey, EVP_sha256()) > 0, "signing the CA certificate failed");
  return cert;
}

std::string TCertificateAuthority::SubjectName() const {
  char text[512];
  X509_NAME_oneline(X509_get_subject_name(Certificate_.get()), text, sizeof text);
  return text;
}

TX509Ptr TCertificateAuthority::IssueLeaf(const std::string& AHost, EVP_PKEY* AKey) const {
  const std::time_t now = std::time(nullptr);
  // The leaf is valid from a day ago for kLeafDays; the other overload applies the caps.
  return IssueLeaf(AHost, AKey, now - kDay, now + static_cast<std::time_t>(kLeafDays) * kDay);
}

TX509Ptr TCertificateAuthority::IssueLeaf(const std::string& AHost, EVP_PKEY* AKey,
                                          std::time_t ANotBefore, std::time_t ANotAfter) const {
  TX509Ptr cert(X509_new());
  CheckOpenSsl(cert != nullptr, "making a certificate failed");
  X509* c = cert.get();
  CheckOpenSsl(X509_set_version(c, 2) == 1, "setting the certificate version failed");
  SetRandomSerial(c);
  // The end gets two caps: never past the CA's own end, and never more than kMaxLeafDays after the
  // start. With start t and a requested end of t + 500 days, the end becomes t + 397 days, or the
  // CA's end if that comes sooner.
  ANotAfter = std::min(ANotAfter, NotAfter_);
  ANotAfter = std::min(ANotAfter, ANotBefore + static_cast<std::time_t>(kMaxLeafDays) * kDay);
  CheckOpenSsl(X509_time_adj_ex(X509_getm_notBefore(c), 0, 0, &ANotBefore) != nullptr &&
                   X509_time_adj_ex(X509_getm_notAfter(c), 0, 0, &ANotAfter) != nullptr,
               "setting the validity failed");
  X509_NAME* name = X509_get_subject_name(c);
  AddNameEntry(name, "O", "Vantrel");
  // The common name is cosmetic (browsers read the alternative name) and limited to 64.
  AddNameEntry(name, "CN", AHost.substr(0, 64));
  CheckOpenSsl(X509_set_issuer_name(c, X509_get_subject_name(Certificate_.get())) == 1,
               "setting the issuer failed");
  CheckOpenSsl(X509_set_pubkey(c, AKey) == 1, "setting the public key failed");
  // The CA certificate is the issuer in the extension context, which keyid:always needs in order
  // to copy the CA's key identifier.
  AddExtension(c, Certificate_.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(c, Certificate_.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(c, Certificate_.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(c, Certificate_.get(), NID_subject_key_identifier, "hash");
  AddExtension(c, Certificate_.get(), NID_authority_key_identifier, "keyid:always");
  // Throws TTlsError for a host that is neither an IP address nor a DNS name.
  AddSubjectAltName(c, AHost);
  CheckOpenSsl(X509_sign(c, Key_.get(), EVP_sha256()) > 0, "signing a certificate failed");
  return cert;
}

void ExportCertificate(const TCertificateAuthority& ACa, const std::string& APath,
                       TCertificateFormat AFormat) {
  const std::string bytes = AFormat == TCertificateFormat::Der ? ACa.Der() : ACa.Pem();
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream is checked after close, so a failed write and a failed close both surface here.
  if (!out) throw TTlsError("cannot write " + APath);
}

TCertificateFormat FormatForFileName(const std::string& APath) {
  // The last four characters are lowered: "CA.CER" gives ".cer" and so DER, and a path shorter
  // than four characters gives PEM.
  std::string end = APath.size() >= 4 ? APath.substr(APath.size() - 4) : std::string();
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".der" || end == ".cer" ? TCertificateFormat::Der : TCertificateFormat::Pem;
}
