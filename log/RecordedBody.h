#pragma once
// TRecordedBody: one body copy the recorder keeps while its exchange is in flight. It stays in
// memory while the shared budget lets it take more; past that it continues in a spool file (the
// bytes held so far move there and their budget is given back). Bytes past AMaxContent are only
// counted. Whatever it holds, budget or file, is let go with the last owner of what MoveInto
// hands on. One thread at a time.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "log/RecordBudget.h"
#include "log/SpoolFile.h"

struct TTrafficDocument;

class TRecordedBody {
 public:
  // AExpected: the announced length, or -1; a copy that fits the budget takes it at once.
  TRecordedBody(std::shared_ptr<TRecordBudget> ABudget, QString ASpoolFolder, int64_t AMaxContent,
                int64_t AExpected = -1);
  ~TRecordedBody();
  TRecordedBody(const TRecordedBody&) = delete;
  TRecordedBody& operator=(const TRecordedBody&) = delete;

  void Append(const char* AData, std::size_t ASize);
  int64_t Size() const { return Size_; }  // every byte appended, kept or not
  int64_t Kept() const { return std::min(Size_, MaxContent_); }
  bool Cut() const { return Size_ > MaxContent_; }
  bool Spooled() const { return static_cast<bool>(Spool_); }
  // Why the copy stopped before the limit (the spool file could not be written), else empty.
  const std::string& Failure() const { return Failure_; }

  // Hands the kept bytes to VDocument as its Content (in memory, or ContentSpool), with
  // ContentCut and WireLength; this copy is empty afterwards.
  void MoveInto(TTrafficDocument& VDocument);
  // The kept bytes, either in memory (Bytes reads Owner's in place; the budget is given back when
  // the last copy of Owner goes) or in Spool; this copy is empty afterwards.
  struct TKept {
    QByteArray Bytes;
    std::shared_ptr<const std::string> Owner;
    std::shared_ptr<const TSpoolFile> Spool;
  };
  TKept Take();

 private:
  void Spill();  // memory -> spool file
  std::shared_ptr<TRecordBudget> Budget_;
  QString SpoolFolder_;
  int64_t MaxContent_;
  int64_t Size_ = 0;
  int64_t Taken_ = 0;  // budget held for Memory_
  std::string Memory_;
  std::shared_ptr<TSpoolFile> Spool_;
  bool Stopped_ = false;  // the spool failed: nothing more is kept
  std::string Failure_;
};
