#pragma once
// The window's application for a benchmark without a display: the offscreen platform, the
// window's fonts and style sheet, and message boxes that print their text to stderr and answer
// no (confirmations unprinted unless APrintConfirmations), so no bench ever waits on a dialog.
#include "ui/NotifyApplication.h"

class TOffscreenApp : public TNotifyApplication {
 public:
  TOffscreenApp(int& AArgc, char** AArgv, bool APrintConfirmations = true);

 private:
  // Chooses the offscreen platform before the application is made; returns AArgc.
  static int& Offscreen(int& AArgc);
};
