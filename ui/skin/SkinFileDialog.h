#pragma once
// The Save dialog in the skinned frame: Qt's own file dialog (never the platform's, whose frame
// would differ) placed inside a TSkinDialog centred on the parent's window. GUI thread only.
#include <QString>
#include <QStringList>

class QWidget;

// Asks for a file to save to: ATitle on the caption, the file types AFileTypes (the first one
// selected), ASuggestedPath's folder and name filled in. Returns the chosen path, or an empty
// text when the user cancels.
QString SkinSaveFileName(QWidget* AParent, const QString& ATitle, const QStringList& AFileTypes,
                         const QString& ASuggestedPath);
