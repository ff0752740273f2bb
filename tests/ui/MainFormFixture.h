// A main window on a real database in a temporary AppDir, with every message box answered by
// the test and recorded.
#pragma once
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "ui/MainUnit.h"
#include "ui/skin/SkinMessage.h"

struct TShownMessage {
  TSkinMessageKind Kind;
  QString Title;
  QString Text;
};

// One row to put into HTTPLog before the window starts.
struct TSeedRow {
  QByteArray URL = "http://127.0.0.1/a";
  QByteArray HTTP = "GET";
  int StatusCode = 200;
  qint64 Elapsed = 10;
  qint64 ContentLength = 5;
  QByteArray ContentType = "text/html";
  QByteArray Extension = ".htm";
  QByteArray Content = "hello";
  QByteArray RequestHeader = "GET /a HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  QByteArray ResponseHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n";
  int SecondsAfterStart = 0;  // orders rows by DateTime
};

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes rows into AppDir/Database before the window exists.
  void Seed(const std::vector<TSeedRow>& ARows);
  // Creates and shows the window and waits for the start-up to finish; AAnswer answers the
  // start-up question (and any other confirmation).
  void StartWindow(bool AAnswer = false);
  // Waits until the store's worker has finished (a reset, a check) and its completion ran.
  void WaitForStore();
  // A loopback TCP port that is free right now.
  static int FreePort();

  int CountMessages(const QString& AText) const;

  QTemporaryDir Dir;
  QString AppDir;
  bool ConfirmAnswer = false;
  std::vector<TShownMessage> Messages;
  std::unique_ptr<TMainForm> Form;
  TSkinMessage::TAnswerProvider PreviousProvider;
};
