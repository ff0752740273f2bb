/*
 * Hands out one TLS server context per host, each holding a CA-signed leaf for the single key made
 * at construction. The first asker for a host builds the context outside the lock and publishes it
 * through a shared future that later askers wait on. A failure reaches all of those askers and
 * removes the entry, so the next ask tries again.
 */
#include "proxy/tls/CertificateStore.h"

#include <cctype>

#include "proxy/tls/TlsContexts.h"

std::string NormalizedHost(const std::string& AHost) {
  std::string host = AHost;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

TCertificateStore::TCertificateStore(std::shared_ptr<const TCertificateAuthority> AAuthority)
    : Authority_(std::move(AAuthority)), LeafKey_(MakeP256Key()) {}

std::shared_ptr<SSL_CTX> TCertificateStore::MakeContext(const std::string& AHost) const {
  const TX509Ptr leaf = Authority_->IssueLeaf(AHost, LeafKey_.get());
  return MakeServerContext(leaf.get(), LeafKey_.get());
}

std::shared_ptr<SSL_CTX> TCertificateStore::ServerContext(const std::string& AHost) {
  const std::string host = NormalizedHost(AHost);
  std::promise<std::shared_ptr<SSL_CTX>> making;
  TContextFuture pending;
  bool maker = false;
  {
    std::lock_guard<std::mutex> hold(Lock_);
    const auto found = Contexts_.find(host);
    if (found != Contexts_.end()) {
      pending = found->second;
    } else {
      // When the cache is full, every entry is dropped at once; askers already waiting keep their
      // futures.
      if (Contexts_.size() >= kMaxCachedHosts) Contexts_.clear();
      pending = making.get_future().share();
      Contexts_.emplace(host, pending);
      maker = true;
    }
  }
  if (!maker) return pending.get();
  // Made outside the lock: other hosts are served meanwhile; askers for this one wait.
  try {
    auto context = MakeContext(host);
    making.set_value(context);
    std::lock_guard<std::mutex> hold(Lock_);
    ++LeavesMade_;
    return context;
  } catch (...) {
    making.set_exception(std::current_exception());
    std::lock_guard<std::mutex> hold(Lock_);
    Contexts_.erase(host);
    throw;
  }
}

std::size_t TCertificateStore::LeavesMade() const {
  std::lock_guard<std::mutex> hold(Lock_);
  return LeavesMade_;
}
