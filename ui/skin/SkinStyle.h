#pragma once
// The skin's one style sheet: a quiet, light look with a slate caption bar. It styles the frame
// (objects named "SkinCaptionBar", "SkinCaptionTitle", "SkinCaptionButton"), the menu and tool
// bars, panel captions ("PanelCaption"), tabs, the splitter, the status bar, scroll bars (a dark
// thumb on a light track, clearly apart) and the skinned dialogs ("SkinDialog", "SkinMessage").
#include <QString>

class QColor;

QString SkinStyleSheet();

// The contrast ratio of two colours (1 to 21), as the accessibility guidelines compute it.
double ContrastRatio(const QColor& AFirst, const QColor& ASecond);

// The skin's fonts: the window asks for Tahoma 8 point; where Tahoma is not installed a face of
// similar width stands in (Liberation Sans, else DejaVu Sans Condensed). Sets the application
// font. Call once after the application object exists.
void InstallSkinFonts();
