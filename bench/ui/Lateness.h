#pragma once
// How responsive the window's event loop is: a 10 ms timer runs from construction until Stop,
// and each timeout's lateness is what the loop kept it waiting.
#include <QElapsedTimer>
#include <QTimer>
#include <vector>

struct TLateness {
  double Worst = 0, P99 = 0;  // ms
  int Samples = 0;
};

class TLatenessProbe {
 public:
  TLatenessProbe();
  // Stops the timer; the worst and 99th-percentile lateness of its timeouts so far.
  TLateness Stop();

 private:
  static constexpr int kIntervalMs = 10;
  QElapsedTimer Clock_;
  qint64 Last_ = 0;
  std::vector<double> Late_;
  QTimer Timer_;
};
