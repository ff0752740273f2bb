// The window program: initialises the application, sets the title "Vantrel", creates the main
// window and runs the event loop until the window is closed.
#include "ui/MainUnit.h"
#include "ui/NotifyApplication.h"
#include "ui/skin/SkinStyle.h"

int main(int argc, char** argv) {
  TNotifyApplication application(argc, argv);
  TNotifyApplication::setApplicationName(QStringLiteral("Vantrel"));
  TNotifyApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
  InstallSkinFonts();
  application.setStyleSheet(SkinStyleSheet());
  TMainForm mainForm;
  mainForm.show();
  return TNotifyApplication::exec();
}
