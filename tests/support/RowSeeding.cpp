/*
 * Seeds HTTPLog rows through the store's writer. SeedRows connects to the database in the
 * directory and opens one writer, adds each row, then closes the writer and disconnects.
 */
#include "RowSeeding.h"

#include "log/Database.h"
#include "log/WriteHTTPLogTable.h"

const QDateTime kSeedTime = QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30, 456));

void AddRow(TWriteHTTPLogTable& AWriter, const TRowValues& AValues) {
  AWriter.AddRow();
  if (!AValues.count(QStringLiteral("DateTime"))) AWriter.SetFieldValue("DateTime", kSeedTime);
  for (const auto& [name, value] : AValues) AWriter.SetFieldValue(name, value);
  AWriter.Save();
}

void SeedRows(const QString& ADatabaseDir, const std::vector<TRowValues>& ARows) {
  TDatabase database;
  database.SetDirectory(ADatabaseDir);
  database.Connect();
  TWriteHTTPLogTable writer(database);
  writer.Open();
  for (const TRowValues& row : ARows) AddRow(writer, row);
  writer.Close();
  database.Disconnect();
}
