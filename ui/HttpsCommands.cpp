/*
 * Keeps the HTTPS decryption choices in the [HTTPS] section of the INI file, builds their menu
 * items and status label, and routes each command to the shared THttpsDecryption. After each
 * change the engine's State() is read back. ShowState then sets the check marks and the label and
 * emits Changed, and Save writes the same state to the file. So the engine, not a menu check,
 * decides what is shown and stored. The handlers accept missing actions, so they also work when
 * called without Install.
 */
#include "ui/HttpsCommands.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <stdexcept>

#include "proxy/tls/ExportCa.h"
#include "proxy/tls/HttpsDecryption.h"
#include "ui/NotifyApplication.h"
#include "ui/WindowSettings.h"
#include "ui/skin/SkinMessage.h"

// Missing keys give the defaults: decryption off, origin certificates checked, an empty list.
THttpsSettings LoadHttpsSettings(const QString& AIniFile) {
  QSettings ini(AIniFile, QSettings::IniFormat);
  THttpsSettings result;
  result.Decrypt = ini.value(QStringLiteral("HTTPS/Decrypt"), false).toBool();
  result.InsecureOrigins = ini.value(QStringLiteral("HTTPS/InsecureOrigins"), false).toBool();
  result.DoNotDecrypt = ini.value(QStringLiteral("HTTPS/DoNotDecrypt")).toStringList().join('\n');
  return result;
}

void SaveHttpsSettings(const QString& AIniFile, const THttpsSettings& ASettings) {
  QSettings ini(AIniFile, QSettings::IniFormat);
  ini.setValue(QStringLiteral("HTTPS/Decrypt"), ASettings.Decrypt);
  ini.setValue(QStringLiteral("HTTPS/InsecureOrigins"), ASettings.InsecureOrigins);
  // Blank lines are dropped on save: "a\n\nb" is stored as two entries and loads back as "a\nb".
  ini.setValue(QStringLiteral("HTTPS/DoNotDecrypt"),
               ASettings.DoNotDecrypt.split('\n', Qt::SkipEmptyParts));
  // The explicit sync makes a failed write show in status() now, so it can be reported to the
  // caller.
  ini.sync();
  if (ini.status() != QSettings::NoError)
    throw std::runtime_error(
        QStringLiteral("Cannot write the settings file \"%1\".").arg(AIniFile).toStdString());
}

// The INI file is the one the window settings use. The decryption object exists from here on but
// gets no settings until Install.
THttpsCommands::THttpsCommands(QWidget* AWindow, const QString& AAppDir)
    : QObject(AWindow),
      Window_(AWindow),
      AppDir_(AAppDir),
      IniFile_(WindowSettingsFileName(AAppDir)),
      Decryption_(std::make_shared<THttpsDecryption>(CertificatesFolder(AAppDir.toStdString()))) {}

THttpsCommands::~THttpsCommands() = default;

void THttpsCommands::Install(QMenu* AFileMenu, QAction* ABefore, QMenu* AHelpMenu,
                             QStatusBar* AStatusBar) {
  // Each command runs inside RunGuarded, so an exception it throws is handled there and does not
  // leave the Qt slot.
  const auto add = [this](QMenu* AMenu, QAction* ABeforeItem, const QString& ACaption,
                          void (THttpsCommands::*AHandler)()) {
    auto* item = new QAction(ACaption, AMenu);
    AMenu->insertAction(ABeforeItem, item);
    connect(item, &QAction::triggered, this,
            [this, AHandler] { TNotifyApplication::RunGuarded([&] { (this->*AHandler)(); }); });
    return item;
  };
  DecryptHttpsMenu = add(AFileMenu, ABefore, QStringLiteral("&Decrypt HTTPS"),
                         &THttpsCommands::DecryptHttpsMenuClick);
  DecryptHttpsMenu->setCheckable(true);
  InsecureOriginsMenu = add(AFileMenu, ABefore, QStringLiteral("&Accept Any Origin Certificate"),
                            &THttpsCommands::InsecureOriginsMenuClick);
  InsecureOriginsMenu->setCheckable(true);
  DoNotDecryptMenu = add(AFileMenu, ABefore, QStringLiteral("Do &Not Decrypt..."),
                         &THttpsCommands::DoNotDecryptMenuClick);
  ResetCAMenu =
      add(AFileMenu, ABefore, QStringLiteral("Reset C&A"), &THttpsCommands::ResetCAMenuClick);
  // The separator goes before ABefore and sets the HTTPS group apart from that item.
  AFileMenu->insertSeparator(ABefore);
  AHelpMenu->addSeparator();
  ExportCAMenu = add(AHelpMenu, nullptr, QStringLiteral("&Export CA Certificate..."),
                     &THttpsCommands::ExportCAMenuClick);

  DecryptingStatus = new QLabel(QStringLiteral("Decrypting HTTPS"), AStatusBar);
  DecryptingStatus->setObjectName(QStringLiteral("DecryptingStatus"));
  DecryptingStatus->setToolTip(QStringLiteral(
      "HTTPS requests are decrypted with this installation's certificate authority"));
  DecryptingStatus->hide();
  AStatusBar->addWidget(DecryptingStatus);

  const THttpsSettings settings = LoadHttpsSettings(IniFile_);
  Decryption_->SetInsecureOrigins(settings.InsecureOrigins);
  Decryption_->SetDoNotDecrypt(TDoNotDecryptList(settings.DoNotDecrypt.toStdString()));
  // When enabling fails, for example because the CA cannot be read or made, the label and check
  // show the engine's real state. Nothing is saved, so the file still asks for decryption at the
  // next start.
  try {
    Decryption_->SetEnabled(settings.Decrypt);
  } catch (const std::exception& error) {
    ShowState();
    TSkinMessage::Error(
        Window_,
        QStringLiteral("HTTPS is not decrypted: %1").arg(QString::fromLocal8Bit(error.what())));
    return;
  }
  ShowState();
}

bool THttpsCommands::Decrypting() const {
  return Decryption_->State()->Enabled;
}

// The null checks let this run before Install. Changed is emitted even when nothing differs.
void THttpsCommands::ShowState() {
  const auto state = Decryption_->State();
  if (DecryptHttpsMenu != nullptr) DecryptHttpsMenu->setChecked(state->Enabled);
  if (InsecureOriginsMenu != nullptr) InsecureOriginsMenu->setChecked(state->InsecureOrigins);
  if (DecryptingStatus != nullptr) DecryptingStatus->setVisible(state->Enabled);
  emit Changed();
}

void THttpsCommands::Save() {
  const auto state = Decryption_->State();
  THttpsSettings settings;
  settings.Decrypt = state->Enabled;
  settings.InsecureOrigins = state->InsecureOrigins;
  settings.DoNotDecrypt = QString::fromStdString(state->DoNotDecrypt->Text()).trimmed();
  SaveHttpsSettings(IniFile_, settings);
}

void THttpsCommands::DecryptHttpsMenuClick() {
  // Qt toggles a checkable action before triggered, so isChecked is the state wanted. Without the
  // item, the command means turning decryption on.
  const bool wanted = DecryptHttpsMenu == nullptr || DecryptHttpsMenu->isChecked();
  try {
    Decryption_->SetEnabled(wanted);
  } catch (...) {
    ShowState();
    throw;
  }
  ShowState();
  Save();
}

void THttpsCommands::InsecureOriginsMenuClick() {
  Decryption_->SetInsecureOrigins(InsecureOriginsMenu == nullptr ||
                                  InsecureOriginsMenu->isChecked());
  ShowState();
  Save();
}

// If Save throws, the engine has already taken the new list, and it stays in force for this run.
void THttpsCommands::SetDoNotDecrypt(const QString& AText) {
  Decryption_->SetDoNotDecrypt(TDoNotDecryptList(AText.toStdString()));
  ShowState();
  Save();
}

void THttpsCommands::DoNotDecryptMenuClick() {
  bool ok = false;
  const QString text = QInputDialog::getMultiLineText(
      Window_, QStringLiteral("Do Not Decrypt"),
      QStringLiteral("Hosts whose HTTPS stays a blind tunnel, one per line\n"
                     "(a name, or *.example.com for every host below example.com):"),
      QString::fromStdString(Decryption_->State()->DoNotDecrypt->Text()), &ok);
  // Cancel leaves the list as it was.
  if (ok) SetDoNotDecrypt(text);
}

void THttpsCommands::ResetCAMenuClick() {
  if (!TSkinMessage::Confirm(
          Window_, QStringLiteral("Do you really want to make a new certificate authority? "
                                  "Browsers that trust the current one will no longer accept "
                                  "Vantrel's certificates until you trust the new one."))) {
    return;
  }
  // Only the engine state is redrawn here; the CA is not part of the INI settings, so nothing is
  // saved.
  Decryption_->ResetAuthority();
  ShowState();
}

void THttpsCommands::ExportCA(const QString& AFile) {
  const std::string file = AFile.toStdString();
  ExportCertificate(*Decryption_->Authority(), file, FormatForFileName(file));
}

void THttpsCommands::ExportCAMenuClick() {
  const QString pem = QStringLiteral("PEM certificate (*.pem *.crt)");
  const QString der = QStringLiteral("DER certificate (*.der *.cer)");
  QString filter = pem;
  // filter both preselects PEM and receives the type the user picked.
  QString file = QFileDialog::getSaveFileName(Window_, QStringLiteral("Export CA Certificate"),
                                              QStringLiteral("vantrel-ca.pem"),
                                              pem + QStringLiteral(";;") + der, &filter);
  if (file.isEmpty()) return;
  // A name without an ending gets the one of the chosen kind.
  if (QFileInfo(file).suffix().isEmpty()) file += filter == der ? ".der" : ".pem";
  ExportCA(file);
}
