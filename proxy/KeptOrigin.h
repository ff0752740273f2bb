#pragma once
// TKeptOrigin: the origin connection a kept browser connection holds from its last request for
// its next one, as a browser going direct holds its own. With many browser connections to one
// origin each keeps one, where the shared pool keeps only a few idle and would close and open
// the rest again. A request for another origin, and the end of the browser connection, hand the
// kept connection to the pool. Used by the browser connection's own thread only.
#include <chrono>
#include <memory>
#include <string>

#include "proxy/Exchange.h"
#include "proxy/OriginConnector.h"

class TKeptOrigin {
 public:
  explicit TKeptOrigin(const TOriginConnector& AOrigins) : Origins_(AOrigins) {}
  ~TKeptOrigin() { ToPool(); }
  TKeptOrigin(const TKeptOrigin&) = delete;
  TKeptOrigin& operator=(const TKeptOrigin&) = delete;

  // The kept connection when it reaches AHost:APort and still looks usable (its origin's address
  // goes into VExchange); else null, and one kept for another origin goes to the pool. AProbe
  // asks the socket whether the origin has closed it meanwhile, for a request that could not be
  // sent again; one kept longer than a moment is always asked.
  std::unique_ptr<TOriginLink> Take(const std::string& AHost, int APort, bool AProbe,
                                    TExchange& VExchange);
  // Keeps ALink, which ended AExchange's response cleanly, for the next request.
  void Keep(std::unique_ptr<TOriginLink> ALink, const std::string& AHost, int APort,
            const TExchange& AExchange);

 private:
  void ToPool();

  const TOriginConnector& Origins_;
  std::unique_ptr<TOriginLink> Link_;
  std::string Host_, OriginIP_;
  int Port_ = 0;
  std::chrono::steady_clock::time_point Since_;
};
