// The HTTPS items of the window: off at first; turning decryption on makes the CA (kept private),
// shows "Decrypting HTTPS" and is remembered for the next run with the other choices; Reset CA
// asks first; Export CA Certificate writes PEM or DER by the file's ending.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSettings>

#include "MainFormFixture.h"
#include "proxy/tls/CertificateAuthority.h"
#include "proxy/tls/HttpsDecryption.h"
#include "ui/HttpsCommands.h"

namespace {

// EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns a
// value.
THttpsCommands& Https(TMainForm& AForm) {
  auto* commands = AForm.findChild<THttpsCommands*>();
  EXPECT_NE(commands, nullptr);
  return *commands;
}

// Gives an empty string when the file is missing, so comparisons also catch a CA that was never
// written.
QString CaPem(const QString& AAppDir) {
  QFile file(AAppDir + QStringLiteral("Certificates/VantrelCA.pem"));
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

TEST_F(MainFormTest, DecryptHttpsIsOffAtFirstRememberedWhenTurnedOnAndShown) {
  StartWindow();
  THttpsCommands& https = Https(*Form);
  EXPECT_FALSE(https.DecryptHttpsMenu->isChecked());
  EXPECT_TRUE(https.DecryptingStatus->isHidden());
  EXPECT_FALSE(https.Decryption()->State()->Enabled);
  // Nothing is made until decryption is wanted.
  EXPECT_FALSE(QFile::exists(AppDir + QStringLiteral("Certificates")));

  https.DecryptHttpsMenu->trigger();
  EXPECT_TRUE(https.Decryption()->State()->Enabled);
  EXPECT_FALSE(https.DecryptingStatus->isHidden());
  // The private key file must be readable and writable by its owner alone.
  EXPECT_EQ(QFile::permissions(AppDir + QStringLiteral("Certificates/VantrelCA.key")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  https.InsecureOriginsMenu->trigger();
  https.SetDoNotDecrypt(QStringLiteral("bank.example, *.pinned.test"));
  const QString pem = CaPem(AppDir);
  ASSERT_FALSE(pem.isEmpty());

  // Destroying and rebuilding the window over the same AppDir stands for the next run, which reads
  // back the saved settings and files.
  Form.reset();
  StartWindow();
  THttpsCommands& again = Https(*Form);
  EXPECT_TRUE(again.DecryptHttpsMenu->isChecked());
  EXPECT_TRUE(again.InsecureOriginsMenu->isChecked());
  const auto state = again.Decryption()->State();
  EXPECT_TRUE(state->Enabled && state->InsecureOrigins);
  EXPECT_TRUE(state->DoNotDecrypt->Matches("app.pinned.test"));
  EXPECT_TRUE(state->DoNotDecrypt->Matches("bank.example"));
  // The same CA is loaded again rather than made anew.
  EXPECT_EQ(QString::fromLatin1(state->Certificates->Authority().Pem().c_str()), pem);

  again.DecryptHttpsMenu->trigger();
  EXPECT_TRUE(again.DecryptingStatus->isHidden());
  // Turning decryption off is saved at once, as false under HTTPS/Decrypt in the ini file.
  EXPECT_FALSE(QSettings(AppDir + QStringLiteral("Vantrel.ini"), QSettings::IniFormat)
                   .value(QStringLiteral("HTTPS/Decrypt"))
                   .toBool());
}

TEST_F(MainFormTest, ResetCAAsksFirstAndExportWritesPemOrDer) {
  StartWindow();
  THttpsCommands& https = Https(*Form);
  https.DecryptHttpsMenu->trigger();
  const QString before = CaPem(AppDir);

  // A declined confirmation leaves the CA file untouched.
  ConfirmAnswer = false;
  https.ResetCAMenu->trigger();
  EXPECT_EQ(CaPem(AppDir), before);
  ConfirmAnswer = true;
  https.ResetCAMenu->trigger();
  const QString after = CaPem(AppDir);
  EXPECT_NE(after, before);
  // After a reset, the authority in memory matches the new file on disk.
  EXPECT_EQ(
      QString::fromLatin1(https.Decryption()->State()->Certificates->Authority().Pem().c_str()),
      after);

  // Only the file ending picks the format: ".pem" gives text equal to the CA file, ".cer" gives
  // binary.
  https.ExportCA(AppDir + QStringLiteral("out.pem"));
  https.ExportCA(AppDir + QStringLiteral("out.cer"));
  QFile pem(AppDir + QStringLiteral("out.pem")), der(AppDir + QStringLiteral("out.cer"));
  ASSERT_TRUE(pem.open(QIODevice::ReadOnly) && der.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromLatin1(pem.readAll()), after);
  const QByteArray derBytes = der.readAll();
  ASSERT_FALSE(derBytes.isEmpty());
  // PEM text would start with '-', so this first byte tells the two formats apart.
  EXPECT_EQ(static_cast<unsigned char>(derBytes[0]), 0x30);  // a DER SEQUENCE, not text
}

}  // namespace
