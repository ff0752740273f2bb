/*
 * Builds the application offscreen with the window's fonts and style, and makes every message box
 * print its text and answer false.
 */
#include "OffscreenApp.h"

#include <cstdio>

#include "ui/skin/SkinMessage.h"
#include "ui/skin/SkinStyle.h"

// This runs as the base constructor's argument, so the platform variable is set before
// TNotifyApplication is made.
int& TOffscreenApp::Offscreen(int& AArgc) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return AArgc;
}

TOffscreenApp::TOffscreenApp(int& AArgc, char** AArgv, bool APrintConfirmations)
    : TNotifyApplication(Offscreen(AArgc), AArgv) {
  InstallSkinFonts();
  setStyleSheet(SkinStyleSheet());
  TSkinMessage::SetAnswerProvider(
      [APrintConfirmations](TSkinMessageKind AKind, const QString&, const QString& AText) {
        if (APrintConfirmations || AKind != TSkinMessageKind::Confirmation) {
          std::fprintf(stderr, "%s\n", qPrintable(AText));
        }
        return false;
      });
}
