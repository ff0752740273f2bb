// Runs the window tests inside the program's own application object, offscreen.
#include <gtest/gtest.h>

#include "ui/NotifyApplication.h"
#include "ui/skin/SkinStyle.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                  : qgetenv("QT_QPA_PLATFORM"));
  TNotifyApplication application(argc, argv);
  InstallSkinFonts();
  application.setStyleSheet(SkinStyleSheet());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
