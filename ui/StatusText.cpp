/*
 * Pure string builders for the server part and the row-count part of the status bar.
 */
#include "ui/StatusText.h"

QString ServerStatusText(bool ARunning, const QString& AAddress) {
  if (!ARunning) return QStringLiteral("Server stopped");
  return QStringLiteral("Listening on ") + AAddress;
}

QString RowsStatusText(int AShown, int ATotal) {
  // A total of zero or less reads "No rows", whatever AShown is.
  if (ATotal <= 0) return QStringLiteral("No rows");
  QString total =
      QString::number(ATotal) + (ATotal == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"));
  // A shown count at or above the total means nothing is hidden.
  if (AShown >= ATotal) return total;
  return QString::number(AShown) + QStringLiteral(" of ") + total + QStringLiteral(" shown");
}
