#pragma once
// The skin's one style sheet: a quiet, light look with a slate caption bar. It styles the frame
// (objects named "SkinCaptionBar", "SkinCaptionTitle", "SkinCaptionButton"), the menu and tool
// bars, panel captions ("PanelCaption"), tabs, the splitter, the status bar and message boxes.
#include <QString>

QString SkinStyleSheet();
