#pragma once
// The skin's one style sheet: a quiet, light look with a slate caption bar. It styles the frame
// (objects named "SkinCaptionBar", "SkinCaptionTitle", "SkinCaptionButton"), the menu and tool
// bars, panel captions ("PanelCaption"), tabs, the splitter, the status bar and message boxes.
#include <QString>

QString SkinStyleSheet();

// The skin's fonts: the window asks for Tahoma 8 point; where Tahoma is not installed a face of
// similar width stands in (Liberation Sans, else DejaVu Sans Condensed). Sets the application
// font. Call once after the application object exists.
void InstallSkinFonts();
