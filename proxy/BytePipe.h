#pragma once
// A two-way byte pipe between the browser and the origin (a CONNECT tunnel, an upgraded
// connection): bytes are copied both ways until either side closes or fails, or no byte moves
// either way for AIdleLimit (zero: no limit). Bytes a side already holds (its input buffer, a
// transport's pending bytes) are forwarded before any wait, since they never show on the
// descriptor. Stop shuts the sockets down, which wakes the wait.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "proxy/Connection.h"

class TLiveExchange;

struct TPipeCounts {
  uint64_t FromBrowser = 0;
  uint64_t FromOrigin = 0;
  bool IdledOut = false;  // ended by the idle limit
};

// ALive, when given, is told each byte count from the origin as it passes. AMoved, when given,
// holds the steady-clock ticks of the pipe's last movement while it runs, and 0 once it ends.
TPipeCounts PumpBothWays(TConnection& ABrowser, TConnection& AOrigin,
                         std::chrono::milliseconds AIdleLimit, TLiveExchange* ALive = nullptr,
                         std::atomic<int64_t>* AMoved = nullptr);
