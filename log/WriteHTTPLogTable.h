#pragma once
// TWriteHTTPLogTable: the writer handle on HTTPLog, used only by the recorder to append rows.
// Append() begins a blank row; a row begun and not saved (a failed write) stays pending and the
// next Append saves it first, as it stands; Close/Disconnect discard it. SetFieldValue sets a
// column by name (sized text cut at its first NUL and at its size; texts as QByteArray, DateTime
// as QDateTime, integers as qlonglong). Post() saves the row (throws when DateTime is missing or
// the store refuses; the row then stays pending). Every failure throws; GUI thread only.
#include <QString>
#include <QVariant>
#include <array>
#include <optional>

#include "Database.h"
#include "HTTPLogColumns.h"

struct sqlite3_stmt;

class TWriteHTTPLogTable : public TTableHandle {
 public:
  explicit TWriteHTTPLogTable(TDatabase& ADatabase);
  ~TWriteHTTPLogTable() override;

  void Open() override;
  void Close() override;  // discards a pending row

  void Append();                                                     // throws when closed
  void SetFieldValue(const QString& AName, const QVariant& AValue);  // QByteArray for texts
  void Post();
  void Cancel();
  bool Pending() const { return Pending_.has_value(); }

 private:
  void RequireOpen() const;
  sqlite3_stmt* Insert_ = nullptr;
  std::optional<std::array<QVariant, kHTTPLogColumnCount>> Pending_;
};
