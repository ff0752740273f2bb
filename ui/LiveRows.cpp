#include "ui/LiveRows.h"

#include <algorithm>

namespace {

TLiveRow RowOf(const TLiveExchangeView& AView) {
  TLiveRow row;
  row.Id = AView.Id;
  row.Method =
      QString::fromLatin1(AView.Method.data(), static_cast<qsizetype>(AView.Method.size()));
  row.URL = QByteArray(AView.URL.data(), static_cast<qsizetype>(AView.URL.size()));
  row.Began = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(AView.Began.time_since_epoch())
          .count());
  row.ElapsedMs = AView.ElapsedMs;
  row.Bytes = AView.Bytes;
  return row;
}

}  // namespace

void TLiveRows::Update(const std::vector<TLiveExchangeView>& ASnapshot, bool AStoredArrived,
                       TClock::time_point ANow, TListener& AListener) {
  // Both lists ascend by id: one merge walk refreshes the rows still in flight and marks the
  // ones that have left.
  std::size_t next = 0;
  for (TLiveRow& row : Rows_) {
    while (next < ASnapshot.size() && ASnapshot[next].Id < row.Id) ++next;
    if (next < ASnapshot.size() && ASnapshot[next].Id == row.Id) {
      row.ElapsedMs = ASnapshot[next].ElapsedMs;
      row.Bytes = ASnapshot[next].Bytes;
    } else if (!row.Ended) {
      row.Ended = true;
      row.EndedAt = ANow;
    }
  }
  // Ended rows go once stored rows have arrived (the writer stores an exchange moments after it
  // leaves the registry), or after the grace time (an exchange that is not stored).
  for (int index = Count() - 1; index >= 0; --index) {
    const TLiveRow& row = Rows_[static_cast<std::size_t>(index)];
    if (!row.Ended) continue;
    if (!AStoredArrived && ANow - row.EndedAt < kEndedGrace) continue;
    AListener.BeforeRemove(index);
    Rows_.erase(Rows_.begin() + index);
    AListener.AfterRemove();
  }
  const uint64_t last = Rows_.empty() ? 0 : Rows_.back().Id;
  const auto fresh =
      std::find_if(ASnapshot.begin(), ASnapshot.end(),
                   [last](const TLiveExchangeView& AView) { return AView.Id > last; });
  if (fresh == ASnapshot.end()) return;
  const int first = Count();
  AListener.BeforeAppend(first, first + static_cast<int>(ASnapshot.end() - fresh) - 1);
  for (auto view = fresh; view != ASnapshot.end(); ++view) Rows_.push_back(RowOf(*view));
  AListener.AfterAppend();
}

void TLiveRows::Clear(TListener& AListener) {
  for (int index = Count() - 1; index >= 0; --index) {
    AListener.BeforeRemove(index);
    Rows_.pop_back();
    AListener.AfterRemove();
  }
}
