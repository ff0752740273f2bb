#pragma once
// error.log in AppDir: the latest recording failure, one line of single-byte text: short date,
// blank, long time (system locale), " - ", the message, CR LF. The file is replaced atomically
// (a new file renamed over the old one, 0600), so a full disk never leaves it empty.
#include <QString>

// Returns whether the file was written; a file that cannot be written is reported nowhere else.
bool WriteErrorLog(const QString& AAppDir, const QString& AMessage);
