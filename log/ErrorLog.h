#pragma once
// error.log in AppDir: recording failures, one line each, in single-byte text: short date, blank,
// long time (system locale), " - ", the message, CR LF. Lines are appended, never rewritten: a
// failed write leaves every earlier line in place. Past 1 MiB the file is renamed to error.log.1
// (replacing an older one) and a new one begun. The files are 0600: the messages name URLs.
// Any thread; writes are serialised within the process.
#include <QString>
#include <functional>

inline constexpr qint64 kErrorLogRotateBytes = qint64(1) << 20;

// Appends AMessage as one line. Returns whether it was written; when it was not, the reason goes
// to stderr and to the failure listener (the window's status bar), so no failure is silent.
bool WriteErrorLog(const QString& AAppDir, const QString& AMessage);

// Called, on the thread whose write failed, with a message naming the file and the reason. One
// listener for the process; an empty function removes it.
void SetErrorLogFailureListener(std::function<void(const QString& AMessage)> AListener);
