/*
 * Each 10 ms timeout records how far past the interval it fired since the previous one. Stop sorts
 * a copy of these samples to give the worst and the 99th-percentile lateness.
 */
#include "Lateness.h"

#include <algorithm>

TLatenessProbe::TLatenessProbe() {
  Clock_.start();
  Last_ = Clock_.nsecsElapsed();
  Timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&Timer_, &QTimer::timeout, [this] {
    const qint64 now = Clock_.nsecsElapsed();
    Late_.push_back(std::max(0.0, (now - Last_) / 1e6 - kIntervalMs));
    Last_ = now;
  });
  Timer_.start(kIntervalMs);
}

TLateness TLatenessProbe::Stop() {
  Timer_.stop();
  TLateness result;
  result.Samples = static_cast<int>(Late_.size());
  if (Late_.empty()) return result;
  std::vector<double> late = Late_;
  std::sort(late.begin(), late.end());
  result.Worst = late.back();
  // With 500 samples the index is 495; min keeps it in range for small counts.
  result.P99 = late[std::min(late.size() - 1, late.size() * 99 / 100)];
  return result;
}
