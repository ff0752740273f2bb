// The skin: the real message boxes' keys, roll-up and minimise-to-tray.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "ui/skin/SkinForm.h"
#include "ui/skin/SkinMessage.h"

namespace {

// Presses AKey in the modal box as soon as it is up; returns the box's answer.
bool AnswerConfirmationWith(Qt::Key AKey) {
  QTimer::singleShot(0, [AKey] {
    if (QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 2000)) {
      QTest::keyClick(QApplication::activeModalWidget(), AKey);
    }
  });
  return TSkinMessage::Confirm(nullptr,
                               QStringLiteral("Do you really want to reset your database?"));
}

TEST(SkinMessageTest, ConfirmationDefaultsToYesAndEscapeAnswersNo) {
  EXPECT_TRUE(AnswerConfirmationWith(Qt::Key_Return));
  EXPECT_FALSE(AnswerConfirmationWith(Qt::Key_Escape));
}

TEST(SkinFormTest, RollUpCollapsesToTheCaptionBarAndBack) {
  TSkinForm form;
  form.setWindowTitle(QStringLiteral("Vantrel"));
  form.resize(800, 600);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.CaptionBar()->Title()->text(), "Vantrel");
  EXPECT_EQ(form.TrayIcon()->toolTip(), "Vantrel");
  form.CaptionBar()->RollUpButton()->click();
  QTest::qWait(20);
  EXPECT_TRUE(form.RolledUp());
  EXPECT_FALSE(form.Client()->isVisible());
  EXPECT_EQ(form.height(), TSkinCaptionBar::kHeight + 2 * TSkinForm::kBorder);
  form.CaptionBar()->RollUpButton()->click();
  QTest::qWait(20);
  EXPECT_FALSE(form.RolledUp());
  EXPECT_TRUE(form.Client()->isVisible());
  EXPECT_EQ(form.height(), 600);
}

TEST(SkinFormTest, MinimizeToTrayHidesIntoTheTrayOrMinimizesWithoutOne) {
  TSkinForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_FALSE(form.TrayIcon()->isVisible());
  form.CaptionBar()->TrayButton()->click();
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.TrayIcon()->isVisible());
    form.RestoreFromTray();
    EXPECT_TRUE(form.isVisible());
  } else {
    EXPECT_TRUE(form.isMinimized());
  }
  EXPECT_FALSE(form.TrayIcon()->isVisible());
}

}  // namespace
