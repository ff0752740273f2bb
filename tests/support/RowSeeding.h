#pragma once
// The one way tests put rows into HTTPLog: column values by name, written through the store's
// writer handle, so every seeded row passes the same cuts and encodings as a recorded one.
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <map>
#include <vector>

class TWriteHTTPLogTable;

using TRowValues = std::map<QString, QVariant>;

// The DateTime of a seeded row that names none.
extern const QDateTime kSeedTime;

// Appends one row through an open writer handle; DateTime defaults to kSeedTime.
void AddRow(TWriteHTTPLogTable& AWriter, const TRowValues& AValues);
// Appends ARows to the HTTPLog in ADatabaseDir (created when missing) and closes the file again,
// as a program that ran before the test would leave it.
void SeedRows(const QString& ADatabaseDir, const std::vector<TRowValues>& ARows);
