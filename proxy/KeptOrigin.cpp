/*
 * Keeps at most one origin link per browser connection. The link goes to the shared pool when a
 * request needs a different host or port, or when a newer link replaces it.
 */
#include "proxy/KeptOrigin.h"

#include "proxy/OriginPool.h"

std::unique_ptr<TOriginLink> TKeptOrigin::Take(const std::string& AHost, int APort, bool AProbe,
                                               TExchange& VExchange) {
  if (!Link_) return nullptr;
  if (AHost != Host_ || APort != Port_) {
    ToPool();
    return nullptr;
  }
  std::unique_ptr<TOriginLink> link = std::move(Link_);
  const bool probe = AProbe || std::chrono::steady_clock::now() - Since_ > TOriginPool::kFreshFor;
  // Bytes no request asked for make it unusable too; the link closes it on the way out.
  if (link->Connection().Readable() > 0 || (probe && !StillUsable(link->Connection()))) {
    // The link was already moved out of Link_, so a rejected link is destroyed here and never
    // reaches the pool.
    return nullptr;
  }
  VExchange.OriginIP = OriginIP_;
  VExchange.OriginPort = APort;
  return link;
}

void TKeptOrigin::Keep(std::unique_ptr<TOriginLink> ALink, const std::string& AHost, int APort,
                       const TExchange& AExchange) {
  // Any link already held goes to the pool rather than being destroyed by the assignment below.
  ToPool();
  ALink->MarkReused();
  Link_ = std::move(ALink);
  Host_ = AHost;
  Port_ = APort;
  OriginIP_ = AExchange.OriginIP;
  Since_ = std::chrono::steady_clock::now();
}

void TKeptOrigin::ToPool() {
  if (!Link_) return;
  Origins_.Recycle(std::move(Link_), Host_, Port_, OriginIP_);
}
