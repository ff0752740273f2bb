#include "MainFormFixture.h"

#include <QDir>
#include <QTcpServer>
#include <QTest>

#include "log/Database.h"
#include "log/WriteHTTPLogTable.h"

void MainFormTest::SetUp() {
  ASSERT_TRUE(Dir.isValid());
  AppDir = Dir.path() + QStringLiteral("/");
  QDir(AppDir).mkpath(QStringLiteral("Database"));
  QDir(AppDir).mkpath(QStringLiteral("Temp"));
  PreviousProvider = TSkinMessage::SetAnswerProvider(
      [this](TSkinMessageKind AKind, const QString& ATitle, const QString& AText) {
        Messages.push_back({AKind, ATitle, AText});
        return AKind == TSkinMessageKind::Confirmation ? ConfirmAnswer : true;
      });
}

void MainFormTest::TearDown() {
  if (Form) {
    Form->close();
    Form.reset();
  }
  TSkinMessage::SetAnswerProvider(PreviousProvider);
}

void MainFormTest::Seed(const std::vector<TSeedRow>& ARows) {
  TDatabase database;
  database.SetDirectory(AppDir + QStringLiteral("Database"));
  database.Connect();
  TWriteHTTPLogTable writer(database);
  writer.Open();
  const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
  for (const TSeedRow& row : ARows) {
    writer.Append();
    writer.SetFieldValue(QStringLiteral("VantrelIP"), QByteArray("127.0.0.1"));
    writer.SetFieldValue(QStringLiteral("ClientIP"), QByteArray("127.0.0.1"));
    writer.SetFieldValue(QStringLiteral("DateTime"), start.addSecs(row.SecondsAfterStart));
    writer.SetFieldValue(QStringLiteral("Elapsed"), row.Elapsed);
    writer.SetFieldValue(QStringLiteral("HTTP"), row.HTTP);
    writer.SetFieldValue(QStringLiteral("RequestHeader"), row.RequestHeader);
    writer.SetFieldValue(QStringLiteral("ResponseHeader"), row.ResponseHeader);
    writer.SetFieldValue(QStringLiteral("URL"), row.URL);
    writer.SetFieldValue(QStringLiteral("Content"), row.Content);
    writer.SetFieldValue(QStringLiteral("ContentType"), row.ContentType);
    writer.SetFieldValue(QStringLiteral("ContentFileExtension"), row.Extension);
    writer.SetFieldValue(QStringLiteral("StatusCode"), row.StatusCode);
    writer.SetFieldValue(QStringLiteral("ContentLength"), row.ContentLength);
    writer.Post();
  }
  database.Disconnect();
}

void MainFormTest::StartWindow(bool AAnswer) {
  ConfirmAnswer = AAnswer;
  Form = std::make_unique<TMainForm>(AppDir);
  Form->show();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Form->WriteHTTPLogTable.Active(); }, 5000));
}

int MainFormTest::FreePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

int MainFormTest::CountMessages(const QString& AText) const {
  int count = 0;
  for (const TShownMessage& m : Messages) count += m.Text == AText ? 1 : 0;
  return count;
}
