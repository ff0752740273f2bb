#pragma once
// Folders whose files hold recorded traffic (bodies, cookies, credentials) are the user's alone:
// the folder 0700, its files 0600.
#include <QString>

// Creates AFolder when missing, makes it 0700 and every file directly in it 0600 (files left by
// an earlier run with wider modes are tightened). Returns false when the folder cannot be made
// or a mode cannot be set.
bool MakePrivateFolder(const QString& AFolder);
