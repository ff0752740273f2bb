#pragma once
// The window's HTTPS decryption commands and their state: File > "Decrypt HTTPS" and "Accept Any
// Origin Certificate" (check items), "Do Not Decrypt..." and "Reset CA"; Help > "Export CA
// Certificate..."; the status bar's "Decrypting HTTPS". The choices are remembered in
// AppDir/Vantrel.ini, section [HTTPS]; decryption is off until the user turns it on. The
// engine reads them through a THttpsDecryption that this object owns. GUI thread only.
#include <QObject>
#include <QString>
#include <memory>

#include "proxy/tls/CertificateAuthority.h"

class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QWidget;
class THttpsDecryption;

struct THttpsSettings {
  bool Decrypt = false;
  bool InsecureOrigins = false;
  QString DoNotDecrypt;  // one entry per line
};
THttpsSettings LoadHttpsSettings(const QString& AIniFile);
// Throws std::runtime_error naming the file when it cannot be written.
void SaveHttpsSettings(const QString& AIniFile, const THttpsSettings& ASettings);

class THttpsCommands : public QObject {
  Q_OBJECT

 public:
  // AWindow parents the dialogs; the CA lives in AAppDir + "Certificates".
  THttpsCommands(QWidget* AWindow, const QString& AAppDir);
  ~THttpsCommands() override;

  // Adds the File items before ABefore, the Help item at the end of AHelpMenu, the status text
  // to AStatusBar; then applies the remembered choices (a CA that cannot be read or made leaves
  // decryption off and says why).
  void Install(QMenu* AFileMenu, QAction* ABefore, QMenu* AHelpMenu, QStatusBar* AStatusBar);

  std::shared_ptr<THttpsDecryption> Decryption() const { return Decryption_; }
  bool Decrypting() const;

  QAction* DecryptHttpsMenu = nullptr;
  QAction* InsecureOriginsMenu = nullptr;
  QAction* DoNotDecryptMenu = nullptr;
  QAction* ResetCAMenu = nullptr;
  QAction* ExportCAMenu = nullptr;
  QLabel* DecryptingStatus = nullptr;

  // The commands themselves (the menu items call them; tests call them directly).
  void DecryptHttpsMenuClick();
  void InsecureOriginsMenuClick();
  // Sets the list from AText (one entry per line, or separated by commas) and remembers it.
  void SetDoNotDecrypt(const QString& AText);
  void DoNotDecryptMenuClick();
  void ResetCAMenuClick();
  // Writes the CA certificate to AFile: DER for ".der" and ".cer", else PEM.
  void ExportCA(const QString& AFile);
  void ExportCAMenuClick();

 signals:
  void Changed();

 private:
  void Save();
  void ShowState();

  QWidget* Window_;
  QString AppDir_;
  QString IniFile_;
  std::shared_ptr<THttpsDecryption> Decryption_;
};
