#pragma once
// The command line's HAR export: the whole table, or the rows matching a search (the list's own
// search, in the list's default order), written to a file. Brings the search index up to date
// first, so every row is searched in full. Throws TStoreError or std::runtime_error.
#include <QString>
#include <cstddef>

// ADatabaseDir: the folder of HTTPLog.db. Returns how many rows were written.
std::size_t ExportHARCommand(const QString& ADatabaseDir, const QString& APath,
                             const QString& ASearch);
