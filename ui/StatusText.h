#pragma once
// The texts of the window's status bar. Pure functions.
#include <QString>

// "Server stopped", or "Listening on 127.0.0.1:1080".
QString ServerStatusText(bool ARunning, const QString& AAddress);
// "No rows", "1 row", "25 rows", or with a filter that hides some: "12 of 25 rows shown".
QString RowsStatusText(int AShown, int ATotal);
