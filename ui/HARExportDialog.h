#pragma once
// Runs a HAR export of the given rows on a worker thread while a progress dialog (which can be
// cancelled) counts them; the window keeps painting meanwhile. GUI thread. Returns false when the
// user cancelled (no file is left); rethrows the export's failure.
#include <QString>
#include <cstdint>
#include <vector>

class QWidget;

bool RunHARExport(QWidget* AParent, const QString& ADatabaseFile, std::vector<int64_t> ARowIds,
                  const QString& APath);
