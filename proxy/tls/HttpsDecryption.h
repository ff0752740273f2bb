#pragma once
// THttpsDecryption: the user's choices about decrypting HTTPS and what they need (the CA's leaf
// store, the origin contexts, the "Do Not Decrypt" list), as one immutable state that every
// CONNECT reads at its start. The window or vantrel-proxy changes it at any time; a change
// applies to tunnels opened afterwards. Thread-safe.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proxy/tls/CertificateStore.h"
#include "proxy/tls/DoNotDecryptList.h"
#include "proxy/tls/TlsContexts.h"

class THttpsDecryption {
 public:
  struct TState {
    bool Enabled = false;
    bool InsecureOrigins = false;
    std::shared_ptr<TCertificateStore> Certificates;   // set while Enabled
    std::shared_ptr<const TOriginTlsContext> Origins;  // set while Enabled
    std::shared_ptr<const TDoNotDecryptList> DoNotDecrypt = std::make_shared<TDoNotDecryptList>();
  };

  // The CA is kept in ACertificatesFolder (AppDir + "Certificates"); empty: a CA in memory only
  // (tests, benchmarks).
  explicit THttpsDecryption(std::string ACertificatesFolder);

  // The state for one tunnel; never null.
  std::shared_ptr<const TState> State() const;

  // Turning decryption on loads the CA, making it on first use; throws TTlsError (and stays
  // off) when that fails.
  void SetEnabled(bool AEnabled);
  void SetInsecureOrigins(bool AInsecure);
  void SetDoNotDecrypt(const TDoNotDecryptList& AList);
  // The CA, loaded or made now when there is none yet.
  std::shared_ptr<const TCertificateAuthority> Authority();
  // Replaces the CA by a new one; leaves made by the old one are forgotten.
  void ResetAuthority();
  // Trusts ARootPem for origins besides the system's roots (tests, a company's private CA).
  void TrustOriginRoot(const std::string& ARootPem);

 private:
  // Rebuilds what State() hands out from the fields below; Lock_ held.
  void Publish();
  std::shared_ptr<const TCertificateAuthority> AuthorityLocked();

  const std::string Folder_;
  mutable std::mutex Lock_;
  // Guarded by Lock_:
  bool Enabled_ = false;
  bool Insecure_ = false;
  std::shared_ptr<const TCertificateAuthority> Authority_;
  std::shared_ptr<TCertificateStore> Certificates_;
  std::shared_ptr<const TOriginTlsContext> Verifying_, Trusting_;
  std::vector<std::string> ExtraRoots_;
  std::shared_ptr<const TDoNotDecryptList> DoNotDecrypt_ = std::make_shared<TDoNotDecryptList>();
  std::shared_ptr<const TState> State_ = std::make_shared<TState>();
};
