#pragma once
// The tool bar's picture list: ten 16 x 16 pictures painted in code. Index 0 is the server
// button while stopped (a grey plug), 1 while running (a green disc with a play mark); 2 is
// Show Me, 3 Order By, 7 Refresh View, 9 Reset Database; the rest are spare pictures.
#include <QIcon>
#include <QPixmap>

inline constexpr int kSkinImageCount = 10;
inline constexpr int kSkinImageSize = 16;

// The picture at AIndex (0..9); an empty pixmap for any other index.
QPixmap SkinImage(int AIndex);
QIcon SkinImageIcon(int AIndex);
// The tray icon's picture (the running picture, drawn larger).
QIcon SkinTrayIcon();
