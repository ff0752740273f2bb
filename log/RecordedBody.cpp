#include "log/RecordedBody.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <exception>

#include "log/TrafficDocument.h"

namespace {

// Budget is taken ahead in steps of this size: one atomic operation per step, not per piece.
constexpr int64_t kTakeStep = int64_t(256) * 1024;

// A large copy is touched page by page as it fills, and each first touch of a page is a fault:
// huge pages (where the system grants them) make that 512 times fewer.
void PreferHugePages(const std::string& AMemory) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  const auto begin = reinterpret_cast<uintptr_t>(AMemory.data());
  const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (begin + AMemory.capacity()) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

TRecordedBody::TRecordedBody(std::shared_ptr<TRecordBudget> ABudget, QString ASpoolFolder,
                             int64_t AMaxContent, int64_t AExpected)
    : Budget_(std::move(ABudget)), SpoolFolder_(std::move(ASpoolFolder)), MaxContent_(AMaxContent) {
  const int64_t expected = std::min(AExpected, MaxContent_);
  if (expected > 0) {
    if (Budget_->TryTake(expected)) {
      Taken_ = expected;
      Memory_.reserve(static_cast<std::size_t>(expected));
      PreferHugePages(Memory_);
    } else {
      Spill();
    }
  }
}

TRecordedBody::~TRecordedBody() {
  if (Taken_ > 0) Budget_->Give(Taken_);
}

void TRecordedBody::Append(const char* AData, std::size_t ASize) {
  const int64_t room = MaxContent_ - std::min(Size_, MaxContent_);
  const auto keep = static_cast<std::size_t>(std::min<int64_t>(room, static_cast<int64_t>(ASize)));
  Size_ += static_cast<int64_t>(ASize);
  if (keep == 0 || Stopped_) return;
  if (!Spool_) {
    const int64_t need = static_cast<int64_t>(Memory_.size() + keep);
    if (need > Taken_) {
      const int64_t step = std::max(need - Taken_, kTakeStep);
      if (Budget_->TryTake(step)) {
        Taken_ += step;
      } else if (Budget_->TryTake(need - Taken_)) {
        Taken_ = need;
      } else {
        Spill();
      }
    }
  }
  if (Stopped_) return;
  if (!Spool_) {
    Memory_.append(AData, keep);
    return;
  }
  try {
    Spool_->Append(AData, keep);
  } catch (const std::exception& error) {
    Stopped_ = true;
    Failure_ = error.what();
  }
}

void TRecordedBody::Spill() {
  try {
    auto spool = std::make_shared<TSpoolFile>(SpoolFolder_);
    spool->Append(Memory_.data(), Memory_.size());
    Spool_ = std::move(spool);
  } catch (const std::exception& error) {
    // Neither memory nor disk: what is held stays, nothing more is kept.
    Stopped_ = true;
    Failure_ = error.what();
    return;
  }
  std::string().swap(Memory_);
  Budget_->Give(Taken_);
  Taken_ = 0;
}

void TRecordedBody::MoveInto(TTrafficDocument& VDocument) {
  VDocument.WireLength = Size_;
  VDocument.ContentCut = Cut() || Stopped_;
  if (Stopped_) {
    if (!VDocument.Outcome.isEmpty()) VDocument.Outcome += "; ";
    VDocument.Outcome += "stored in part: the temporary file could not be written";
  }
  TKept kept = Take();
  VDocument.Content = kept.Bytes;
  VDocument.ContentOwner = std::move(kept.Owner);
  VDocument.ContentSpool = std::move(kept.Spool);
}

TRecordedBody::TKept TRecordedBody::Take() {
  TKept kept;
  if (Spool_) {
    kept.Spool = std::move(Spool_);
    Spool_.reset();
    return kept;
  }
  // The budget goes with the bytes: given back when the last reader of them lets go.
  const int64_t taken = Taken_;
  Taken_ = 0;
  std::shared_ptr<TRecordBudget> budget = Budget_;
  auto* bytes = new std::string(std::move(Memory_));
  Memory_.clear();
  std::shared_ptr<const std::string> owner(bytes, [budget, taken](const std::string* AData) {
    budget->Give(taken);
    delete AData;
  });
  kept.Bytes = QByteArray::fromRawData(owner->data(), static_cast<qsizetype>(owner->size()));
  kept.Owner = std::move(owner);
  return kept;
}
