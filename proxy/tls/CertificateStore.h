#pragma once
// TCertificateStore: the CA and, per host, the server TLS context that presents a leaf
// certificate for that host. Each host's leaf is made at most once while it is cached, even
// when many connections ask for it at the same moment: the first asker makes it, the others
// wait for that one. Thread-safe; shared by every connection thread for the run.
#include <cstddef>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "proxy/tls/CertificateAuthority.h"

class TCertificateStore {
 public:
  // Leaves kept at most; past it the cache starts again, so a client naming endless hosts
  // cannot exhaust memory.
  static constexpr std::size_t kMaxCachedHosts = 4096;

  explicit TCertificateStore(std::shared_ptr<const TCertificateAuthority> AAuthority);

  const TCertificateAuthority& Authority() const { return *Authority_; }
  // The server context for AHost (any letter case, a trailing dot ignored), made on first use.
  // Throws TTlsError when no leaf can be made for AHost; a later call tries again.
  std::shared_ptr<SSL_CTX> ServerContext(const std::string& AHost);
  // Leaves made so far (for tests and the benchmark).
  std::size_t LeavesMade() const;

 private:
  using TContextFuture = std::shared_future<std::shared_ptr<SSL_CTX>>;
  std::shared_ptr<SSL_CTX> MakeContext(const std::string& AHost) const;

  std::shared_ptr<const TCertificateAuthority> Authority_;
  // One key for every leaf of this run: a leaf's key only needs to be unknown outside this
  // process, and making one per host would double the cost of a new host.
  TEvpPkeyPtr LeafKey_;
  mutable std::mutex Lock_;
  std::map<std::string, TContextFuture> Contexts_;  // guarded by Lock_
  std::size_t LeavesMade_ = 0;                      // guarded by Lock_
};

// AHost in lower case without trailing dots: the form hosts are compared in.
std::string NormalizedHost(const std::string& AHost);
