// The skin: the real message boxes' keys, roll-up and minimise-to-tray.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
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
    } else {
      // Nothing to answer: fail, and close whatever box comes late so the test cannot hang.
      ADD_FAILURE() << "the confirmation box did not appear within 2 s";
      QTimer::singleShot(0, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
      });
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

// With a tray: hidden into it, and back normal (also from minimised). Without one: the button
// and the system menu item are disabled, so the window can never vanish for good.
TEST(SkinFormTest, MinimizeToTrayHidesIntoTheTrayOrIsDisabledWithoutOne) {
  TSkinForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_FALSE(form.TrayIcon()->isVisible());
  QAction* item = nullptr;
  for (QAction* a : form.SystemMenu()->actions())
    if (a->text() == QStringLiteral("Minimize to &Tray")) item = a;
  ASSERT_NE(item, nullptr);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_TRUE(item->isEnabled());
    form.showMinimized();
    form.CaptionBar()->TrayButton()->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.TrayIcon()->isVisible());
    form.RestoreFromTray();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
  } else {
    EXPECT_FALSE(form.CaptionBar()->TrayButton()->isEnabled());
    EXPECT_FALSE(item->isEnabled());
    item->trigger();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
  }
  EXPECT_FALSE(form.TrayIcon()->isVisible());
}

// The skinned box draws its own caption bar (title and close button) and has no frame of the
// platform's, with or without a window manager.
TEST(SkinMessageTest, BoxCarriesItsOwnCaptionBar) {
  QTimer::singleShot(0, [] {
    if (QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 2000)) {
      QWidget* box = QApplication::activeModalWidget();
      EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
      auto* title = box->findChild<QLabel*>(QStringLiteral("SkinCaptionTitle"));
      EXPECT_NE(title, nullptr);
      if (title) {
        EXPECT_EQ(title->text(), QStringLiteral("Error"));
      }
      EXPECT_NE(box->findChild<QWidget*>(QStringLiteral("SkinCaptionBar")), nullptr);
      QTest::keyClick(box, Qt::Key_Return);
    } else {
      ADD_FAILURE() << "the message box did not appear within 2 s";
    }
  });
  TSkinMessage::Error(nullptr, QStringLiteral("The file cannot be written."));
}

}  // namespace
