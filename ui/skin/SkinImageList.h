#pragma once
// The tool bar's picture list: 16 x 16 pictures painted in code, at the list indices the tool bar
// uses. Index 0 is the server button while stopped (a grey disc with a red square), 1 while
// running (a green disc with a play mark); 2 is Show Me, 3 Order By, 7 Refresh View, 9 Reset
// Database. No picture is drawn at the other indices of the ten.
#include <QIcon>
#include <QPixmap>

inline constexpr int kSkinImageCount = 10;
inline constexpr int kSkinImageSize = 16;

// Whether a picture is drawn at AIndex.
bool SkinImageDrawn(int AIndex);
// The picture at AIndex; an empty icon where none is drawn.
QIcon SkinImageIcon(int AIndex);
// The tray icon: the server button's picture for the state, in the sizes trays ask for.
QIcon SkinTrayIcon(bool ARunning);
