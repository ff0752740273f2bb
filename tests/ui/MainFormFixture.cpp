/*
 * Each test gets an application folder inside a temporary directory with empty Database and Temp
 * subfolders, and a message-box answer provider that records every message into Messages. Seed
 * writes rows straight into the database folder before the window exists. StartWindow then builds
 * and shows the window and waits for its writer table to open. TearDown closes and destroys the
 * window before putting the previous provider back.
 */
#include "MainFormFixture.h"

#include <QDir>
#include <QTcpServer>
#include <QTest>

#include "RowSeeding.h"
#include "ui/StoreControl.h"

void MainFormTest::SetUp() {
  ASSERT_TRUE(Dir.isValid());
  AppDir = Dir.path() + QStringLiteral("/");
  QDir(AppDir).mkpath(QStringLiteral("Database"));
  QDir(AppDir).mkpath(QStringLiteral("Temp"));
  // The provider captures this, so it must be swapped out before the fixture dies. Confirmations
  // get ConfirmAnswer and every other kind gets true.
  PreviousProvider = TSkinMessage::SetAnswerProvider(
      [this](TSkinMessageKind AKind, const QString& ATitle, const QString& AText) {
        Messages.push_back({AKind, ATitle, AText});
        return AKind == TSkinMessageKind::Confirmation ? ConfirmAnswer : true;
      });
}

void MainFormTest::TearDown() {
  // The window goes first so any message shown while closing still reaches this fixture's
  // recorder.
  if (Form) {
    Form->close();
    Form.reset();
  }
  TSkinMessage::SetAnswerProvider(PreviousProvider);
}

void MainFormTest::Seed(const std::vector<TSeedRow>& ARows) {
  // Rows are dated from an hour ago plus SecondsAfterStart, so SecondsAfterStart 2 gives start+2
  // s: later rows sort later, and all of them lie in the past.
  const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
  std::vector<TRowValues> rows;
  for (const TSeedRow& row : ARows) {
    rows.push_back({
        {QStringLiteral("VantrelIP"), QByteArray("127.0.0.1")},
        {QStringLiteral("ClientIP"), QByteArray("127.0.0.1")},
        {QStringLiteral("DateTime"), start.addSecs(row.SecondsAfterStart)},
        {QStringLiteral("Elapsed"), row.Elapsed},
        {QStringLiteral("HTTP"), row.HTTP},
        {QStringLiteral("RequestHeader"), row.RequestHeader},
        {QStringLiteral("ResponseHeader"), row.ResponseHeader},
        {QStringLiteral("URL"), row.URL},
        {QStringLiteral("Content"), row.Content},
        {QStringLiteral("ContentType"), row.ContentType},
        {QStringLiteral("ContentFileExtension"), row.Extension},
        {QStringLiteral("StatusCode"), row.StatusCode},
        {QStringLiteral("ContentLength"), row.ContentLength},
    });
  }
  SeedRows(AppDir + QStringLiteral("Database"), rows);
}

void MainFormTest::StartWindow(bool AAnswer) {
  ConfirmAnswer = AAnswer;
  Form = std::make_unique<TMainForm>(AppDir);
  Form->show();
  // An ASSERT inside a helper ends only the helper, so the calling test goes on even after a 5 s
  // timeout.
  ASSERT_TRUE(QTest::qWaitFor([this] { return Form->WriteHTTPLogTable.Active(); }, 5000));
}

void MainFormTest::WaitForStore() {
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Form->StoreControl->Busy(); }, 60000));
}

int MainFormTest::FreePort() {
  QTcpServer probe;
  // Port 0 lets the system pick any free port. On failure this returns 0, and the probe closes
  // when it goes out of scope, which frees the port again.
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

int MainFormTest::CountMessages(const QString& AText) const {
  int count = 0;
  // Counts exact text matches only; the title and kind are ignored.
  for (const TShownMessage& m : Messages) count += m.Text == AText ? 1 : 0;
  return count;
}
