#pragma once
// TWriteHTTPLogTable: the writer handle on HTTPLog, used only by the recorder to append rows.
// Append() begins a blank row (a row begun and not saved is replaced by the next Append and
// discarded on Close/Disconnect); SetFieldValue sets a column by name (sized text cut at its size
// and at its first NUL); Post() saves it (throws when DateTime is missing or the store refuses).
// GUI thread only.
#include <QString>
#include <QVariant>
#include <array>
#include <optional>

#include "Database.h"
#include "HTTPLogColumns.h"

class TWriteHTTPLogTable : public TTableHandle {
 public:
  explicit TWriteHTTPLogTable(TDatabase& ADatabase);
  ~TWriteHTTPLogTable() override;

  void Open() override;
  void Close() override;  // discards a pending row

  void Append();  // throws when closed
  void SetFieldValue(const QString& AName, const QVariant& AValue);  // QByteArray for texts
  void Post();
  void Cancel();
  bool Pending() const { return Pending_.has_value(); }

 private:
  std::optional<std::array<QVariant, kHTTPLogColumnCount>> Pending_;
};
