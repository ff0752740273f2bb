// The installation's CA (made once, kept 0700/0600, loaded again, reset), its leaves checked by
// OpenSSL's own verifier, export, and the leaf cache under many threads asking at once.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "proxy/tls/CertificateAuthority.h"
#include "proxy/tls/CertificateStore.h"

namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in place to create a fresh directory, and the destructor removes it
// with all its contents.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/vantrel-tls-XXXXXX";
    Path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() { fs::remove_all(Path_); }
  const std::string& Path() const { return Path_; }

 private:
  std::string Path_;
};

// Keeps only the permission, set-id and sticky bits (07777), so the result compares directly with
// 0700 or 0600. A failed stat is reported with the path and yields 0.
unsigned Mode(const std::string& APath) {
  struct stat info {};
  EXPECT_EQ(::stat(APath.c_str(), &info), 0) << APath;
  return info.st_mode & 07777;
}

// Reads the whole file as bytes; binary mode keeps DER intact.
std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// OpenSSL's verdict on ALeaf for AHost with only ACa trusted, at the current time.
int VerifyLeaf(X509* ACa, X509* ALeaf, const std::string& AHost) {
  // The throwaway store trusts only ACa, so a chain that ends at any other root fails. The purpose
  // setting requires a leaf fit for a TLS server.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ACa);
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  X509_STORE_CTX_init(context, store, ALeaf, nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, AHost.c_str()) != 1) {
    X509_VERIFY_PARAM_set1_host(param, AHost.c_str(), 0);
  }
  const int ok = X509_verify_cert(context);
  // On failure, the verifier's own error code is returned, so tests can expect an exact reason
  // such as X509_V_ERR_HOSTNAME_MISMATCH.
  const int result = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  return result;
}

// ASN1_TIME_diff splits notAfter minus notBefore into whole days and leftover seconds: 3650 days
// and 43200 s give 3650.5.
double ValidDays(X509* ACert) {
  int days = 0, seconds = 0;
  ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(ACert), X509_get0_notAfter(ACert));
  return days + seconds / 86400.0;
}

TEST(CertificateAuthority, MadeOnceKeptPrivateLoadedAgainAndReset) {
  TempFolder temp;
  const std::string folder = temp.Path() + "/Certificates";
  // The first open creates the CA. Folder and key permissions are checked, and the PEM on disk
  // must equal the loaded one.
  const auto first = TCertificateAuthority::OpenOrCreate(folder);
  EXPECT_EQ(Mode(folder), 0700u);
  EXPECT_EQ(Mode(folder + "/" + TCertificateAuthority::kKeyFile), 0600u);
  const std::string pemOnDisk = ReadAll(folder + "/" + TCertificateAuthority::kCertificateFile);
  EXPECT_EQ(pemOnDisk, first->Pem());

  X509* cert = first->Certificate();
  EXPECT_EQ(X509_check_ca(cert), 1);
  const auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(constraints, nullptr);
  EXPECT_TRUE(constraints->ca);
  BASIC_CONSTRAINTS_free(const_cast<BASIC_CONSTRAINTS*>(constraints));
  EXPECT_EQ(X509_get_extension_flags(cert) & EXFLAG_CRITICAL, 0u);  // no unknown critical ones
  EXPECT_EQ(X509_get_key_usage(cert), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  // Expects 3651 days, within one day either way, which leaves room for the leap days in a
  // ten-year span.
  EXPECT_NEAR(ValidDays(cert), 10 * 365 + 1, 1.0);
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(cert)), EVP_PKEY_EC);
  EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(cert)), 1);  // self-signed

  // A second start finds the same CA; a permission widened by hand is narrowed again.
  ::chmod(folder.c_str(), 0755);
  // Reopening must load the same CA rather than create a new one, and must narrow the folder back
  // to 0700.
  const auto again = TCertificateAuthority::OpenOrCreate(folder);
  EXPECT_EQ(again->Pem(), first->Pem());
  EXPECT_EQ(Mode(folder), 0700u);

  // Reset yields a different CA, which the next open then loads, with the key file again at 0600.
  const auto reset = TCertificateAuthority::Reset(folder);
  EXPECT_NE(reset->Pem(), first->Pem());
  EXPECT_EQ(TCertificateAuthority::OpenOrCreate(folder)->Pem(), reset->Pem());
  EXPECT_EQ(Mode(folder + "/" + TCertificateAuthority::kKeyFile), 0600u);
  // Two installations never share a CA: the names differ at least by serial and key.
  EXPECT_NE(X509_cmp(reset->Certificate(), first->Certificate()), 0);
}

TEST(CertificateAuthority, KeyFileThatIsNotAKeyIsRefusedNotReplaced) {
  TempFolder temp;
  const std::string folder = temp.Path() + "/Certificates";
  TCertificateAuthority::OpenOrCreate(folder);
  // Overwrites the key file with text that is no key; the open must throw and leave the file byte
  // for byte as it was.
  std::ofstream(folder + "/" + TCertificateAuthority::kKeyFile) << "damaged";
  EXPECT_THROW(TCertificateAuthority::OpenOrCreate(folder), TTlsError);
  EXPECT_EQ(ReadAll(folder + "/" + TCertificateAuthority::kKeyFile), "damaged");
}

TEST(CertificateAuthority, LeavesVerifyForTheirHostOnly) {
  const auto ca = TCertificateAuthority::CreateInMemory("Vantrel test CA");
  const TEvpPkeyPtr key = MakeP256Key();
  const struct {
    const char* Host;
    const char* CheckedAs;
    int Expected;
  } cases[] = {
      {"www.example.test", "www.example.test", X509_V_OK},
      {"www.example.test", "other.example.test", X509_V_ERR_HOSTNAME_MISMATCH},
      {"127.0.0.1", "127.0.0.1", X509_V_OK},
      {"[::1]", "::1", X509_V_OK},
      {"127.0.0.1", "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH},
  };
  // Each case issues a fresh leaf for Host and verifies it under the name in CheckedAs. The
  // bracketed IPv6 host is checked as the bare address. Every leaf must stay within kMaxLeafDays
  // and must not be a CA.
  for (const auto& c : cases) {
    const TX509Ptr leaf = ca->IssueLeaf(c.Host, key.get());
    EXPECT_EQ(VerifyLeaf(ca->Certificate(), leaf.get(), c.CheckedAs), c.Expected) << c.Host;
    EXPECT_LE(ValidDays(leaf.get()), TCertificateAuthority::kMaxLeafDays);
    EXPECT_EQ(X509_check_ca(leaf.get()), 0);
  }
  // Another CA's leaf is not trusted.
  const auto stranger = TCertificateAuthority::CreateInMemory("Someone else");
  const TX509Ptr foreign = stranger->IssueLeaf("www.example.test", key.get());
  // A leaf from another CA fails because its issuer is not in the store.
  EXPECT_EQ(VerifyLeaf(ca->Certificate(), foreign.get(), "www.example.test"),
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  // A validity asked for beyond what browsers accept is cut to it.
  const std::time_t now = std::time(nullptr);
  // Asks for a 1000-day validity starting now.
  const TX509Ptr longLived = ca->IssueLeaf("a.test", key.get(), now, now + 1000L * 86400);
  EXPECT_LE(ValidDays(longLived.get()), TCertificateAuthority::kMaxLeafDays);
}

TEST(CertificateAuthority, HostsNoCertificateCanNameAreRefused) {
  const auto ca = TCertificateAuthority::CreateInMemory("Vantrel test CA");
  const TEvpPkeyPtr key = MakeP256Key();
  // A comma would smuggle a second name into a textual alternative-name list.
  for (const char* host : {"", "a.test,DNS:bank.test", "a b", "a/b", "x\ny"}) {
    EXPECT_THROW(ca->IssueLeaf(host, key.get()), TTlsError) << host;
  }
}

TEST(CertificateAuthority, ExportWritesTheCertificateOnly) {
  TempFolder temp;
  const auto ca = TCertificateAuthority::CreateInMemory("Vantrel test CA");
  const std::string pemPath = temp.Path() + "/ca.pem", derPath = temp.Path() + "/ca.DER";
  // The format comes from the file name. The test expects .pem to give PEM text without a private
  // key and .DER, in upper case, to give DER that parses back to the same certificate.
  ExportCertificate(*ca, pemPath, FormatForFileName(pemPath));
  ExportCertificate(*ca, derPath, FormatForFileName(derPath));
  const std::string pem = ReadAll(pemPath), der = ReadAll(derPath);
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_EQ(pem.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(X509_cmp(ReadCertificatePem(pem).get(), ca->Certificate()), 0);
  const auto* at = reinterpret_cast<const unsigned char*>(der.data());
  TX509Ptr fromDer(d2i_X509(nullptr, &at, static_cast<long>(der.size())));
  ASSERT_NE(fromDer, nullptr);
  EXPECT_EQ(X509_cmp(fromDer.get(), ca->Certificate()), 0);
  // A path whose parent directory does not exist must throw.
  EXPECT_THROW(ExportCertificate(*ca, temp.Path() + "/missing/ca.pem", TCertificateFormat::Pem),
               TTlsError);
}

TEST(CertificateStore, ManyThreadsAskingForOneNewHostMakeOneLeaf) {
  TCertificateStore store(TCertificateAuthority::CreateInMemory("Vantrel test CA"));
  constexpr int kThreads = 32;
  std::vector<std::thread> threads;
  std::vector<SSL_CTX*> seen(kThreads, nullptr);
  std::atomic<int> ready{0};
  // A spin barrier: each thread counts itself in and waits until all 32 have, so their requests
  // overlap as much as possible.
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Letter case and a trailing dot name the same host.
      seen[i] = store.ServerContext(i % 2 == 0 ? "New.Host.test" : "new.host.test.").get();
    });
  }
  for (auto& thread : threads) thread.join();
  // One leaf was made, and every thread received the same context pointer.
  EXPECT_EQ(store.LeavesMade(), 1u);
  EXPECT_EQ(std::set<SSL_CTX*>(seen.begin(), seen.end()).size(), 1u);
  // A different host makes a second leaf, which shows the count grows per new host.
  store.ServerContext("other.test");
  EXPECT_EQ(store.LeavesMade(), 2u);
  // A host no leaf can be made for fails every time, and is not cached as made.
  EXPECT_THROW(store.ServerContext("bad host"), TTlsError);
  EXPECT_THROW(store.ServerContext("bad host"), TTlsError);
  EXPECT_EQ(store.LeavesMade(), 2u);
}

}  // namespace
