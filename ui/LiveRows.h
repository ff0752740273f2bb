#pragma once
// TLiveRows: the exchanges in flight as rows after the stored ones in the traffic list. Each
// update takes the engine's snapshot: new exchanges are appended, the times and bytes of the
// others refreshed. An exchange that has left the snapshot stays (its time frozen) until stored
// rows arrive, or for kEndedGrace at most, so it is replaced by its stored row without a gap. The
// listener is told around every insertion and removal, with the row's index among the live rows. No
// widgets; GUI thread only.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <vector>

#include "proxy/LiveExchanges.h"

struct TLiveRow {
  uint64_t Id = 0;
  QString Method;
  QByteArray URL;
  QDateTime Began;
  qint64 ElapsedMs = 0;
  quint64 Bytes = 0;
  bool Ended = false;
  std::chrono::steady_clock::time_point EndedAt;
};

class TLiveRows {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr auto kEndedGrace = std::chrono::seconds(1);

  struct TListener {
    virtual ~TListener() = default;
    virtual void BeforeRemove(int AIndex) = 0;
    virtual void AfterRemove() = 0;
    virtual void BeforeAppend(int AFirst, int ALast) = 0;
    virtual void AfterAppend() = 0;
  };

  int Count() const { return static_cast<int>(Rows_.size()); }
  const TLiveRow& Row(int AIndex) const { return Rows_[static_cast<std::size_t>(AIndex)]; }

  // Brings the rows to ASnapshot (oldest first, as the registry gives it). AStoredArrived: rows
  // were stored since the last update, which replace the exchanges that have ended.
  void Update(const std::vector<TLiveExchangeView>& ASnapshot, bool AStoredArrived,
              TClock::time_point ANow, TListener& AListener);
  // Removes every row (the server has stopped, the list is gone).
  void Clear(TListener& AListener);

 private:
  std::vector<TLiveRow> Rows_;  // ascending Id
};
