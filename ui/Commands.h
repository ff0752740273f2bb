#pragma once
// Pieces of the File and Edit commands that need no window. GUI thread only.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The guide's start page (beside the compiled help), opened by Help > "&Morrowgate Home".
inline constexpr char kHelpStartPage[] = "index.html";

// Save Content's refusal for a row, or nothing when its content may be saved: status other
// than 200 first, then a Content-Length of 0.
std::optional<QString> SaveContentRefusal(int AStatusCode, qint64 AContentLength);
// The save dialog's file types for a row: the content type with the pattern "*" + extension,
// then "All files" with "*.*", as dialog name filters ("image/gif (*.gif)", "All files (*.*)").
QStringList SaveContentFileTypes(const QString& AContentType, const QString& AExtension);
// The file name Save Content suggests for a row: the last segment of the URL's path (decoded,
// without query), "index" when it has none, with AExtension added when it has no extension of
// its own. Characters a file name cannot hold become '_'.
QString SuggestedContentFileName(const QString& AURL, const QString& AExtension);
// Writes ABytes to APath, creating or replacing the file; throws std::runtime_error naming the
// file and the system's reason when it cannot be written completely.
void WriteContentFile(const QString& APath, const QByteArray& ABytes);
