#pragma once
// TRecordedBodyCopy: the engine's body copy (TBodyCopy) kept as a TRecordedBody, so that every
// body in flight shares the recorder's memory budget and continues in a spool file past it.
#include <QString>
#include <cstdint>
#include <memory>

#include "log/RecordedBody.h"
#include "proxy/Exchange.h"

class TRecordedBodyCopy : public TBodyCopy {
 public:
  TRecordedBodyCopy(std::shared_ptr<TRecordBudget> ABudget, QString ASpoolFolder,
                    int64_t AMaxContent, int64_t AExpected)
      : Body(std::move(ABudget), std::move(ASpoolFolder), AMaxContent, AExpected) {}
  void Append(const char* AData, std::size_t ASize) override { Body.Append(AData, ASize); }

  TRecordedBody Body;
};
