#pragma once
// A VFS over SQLite's default one that gathers the appends to a write-ahead log in memory: SQLite
// writes a commit's frames with two system calls each (a 24-byte frame header, then the page),
// and on this kind of machine a system call costs more than the copying it does. The gathered
// bytes reach the log as one write before the commit is made visible to other connections (the
// shared-memory barrier SQLite calls before it publishes the log's new end), and before any
// other use of the log file (read, size, sync, truncate, close).
//
// A failed write can no longer be reported at the barrier, so the log's room is reserved ahead
// of the gathered bytes (in 1 MiB steps of the file's allocation); a log that cannot grow is
// written directly instead, and SQLite sees the failure (a full disk: SQLITE_FULL) as before.
// Files other than write-ahead logs, and every other call, go straight to the default VFS.
// Durability is the default VFS's: the bytes of a commit are in the file (the operating system's
// cache) before its connection returns from it, so a killed process loses no committed row.

// The VFS's name for sqlite3_open_v2; registered (not as the default) on the first call. Any
// thread.
const char* WalWriteBufferVfs();
