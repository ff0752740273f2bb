// The skin: the real message boxes' keys, roll-up and minimise-to-tray.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "ui/HelpWindow.h"
#include "ui/skin/SkinFileDialog.h"
#include "ui/skin/SkinForm.h"
#include "ui/skin/SkinMessage.h"
#include "ui/skin/SkinStyle.h"

namespace {

// Presses AKey in the modal box as soon as it is up (Qt::Key_unknown: clicks Yes); returns the
// box's answer. A box the key leaves open is closed (and the test fails) so nothing hangs.
bool AnswerConfirmationWith(Qt::Key AKey) {
  QTimer::singleShot(0, [AKey] {
    if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 2000)) {
      ADD_FAILURE() << "the confirmation box did not appear within 2 s";
      return;
    }
    QWidget* box = QApplication::activeModalWidget();
    QPushButton* yes = nullptr;
    for (QPushButton* button : box->findChildren<QPushButton*>())
      if (button->text() == QStringLiteral("&Yes")) yes = button;
    if (AKey == Qt::Key_unknown && yes) {
      yes->click();
    } else {
      // The key goes where a user's key goes: to the box's focus widget, which is No.
      auto* focus = qobject_cast<QPushButton*>(box->focusWidget());
      EXPECT_TRUE(focus && focus->text() == QStringLiteral("&No"));
      QTest::keyClick(focus ? static_cast<QWidget*>(focus) : box, AKey);
    }
    QTimer::singleShot(300, [box = QPointer<QWidget>(box), AKey] {
      if (box && box->isVisible()) {
        ADD_FAILURE() << "the key " << AKey << " left the box open";
        box->close();
      }
    });
  });
  return TSkinMessage::Confirm(nullptr,
                               QStringLiteral("Do you really want to reset your database?"));
}

// Both questions (keep the rows at start-up, reset) risk the whole history on Yes: Enter, Space
// and Escape all answer No; only choosing Yes itself answers Yes.
TEST(SkinMessageTest, ConfirmationDefaultsToNoSoEnterKeepsTheRows) {
  EXPECT_FALSE(AnswerConfirmationWith(Qt::Key_Return));
  EXPECT_FALSE(AnswerConfirmationWith(Qt::Key_Enter));
  EXPECT_FALSE(AnswerConfirmationWith(Qt::Key_Space));
  EXPECT_FALSE(AnswerConfirmationWith(Qt::Key_Escape));
  EXPECT_TRUE(AnswerConfirmationWith(Qt::Key_unknown));
}

TEST(SkinFormTest, RollUpCollapsesToTheCaptionBarAndBack) {
  TSkinForm form;
  form.setWindowTitle(QStringLiteral("Vantrel"));
  form.resize(800, 600);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.CaptionBar()->Title()->text(), "Vantrel");
  EXPECT_EQ(form.TrayIcon()->toolTip(), "Vantrel");
  QToolButton* button = form.CaptionBar()->RollUpButton();
  const QString up = button->text();
  button->click();
  QTest::qWait(20);
  EXPECT_TRUE(form.RolledUp());
  EXPECT_FALSE(form.Client()->isVisible());
  EXPECT_EQ(form.height(), TSkinCaptionBar::kHeight + 2 * TSkinForm::kBorder);
  // Rolled up, the button points down: the way the next click goes.
  EXPECT_EQ(button->text(), QStringLiteral("\u25be"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Roll Down"));
  button->click();
  QTest::qWait(20);
  EXPECT_EQ(button->text(), up);
  EXPECT_EQ(button->toolTip(), QStringLiteral("Roll Up"));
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

// The thumb of a long list's scroll bar, as drawn by the skin, stands out from its track.
TEST(SkinStyleTest, ScrollBarThumbContrastsWithItsTrack) {
  EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 0.01);
  EXPECT_NEAR(ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
  QListWidget list;
  for (int i = 0; i < 5000; ++i) list.addItem(QString::number(i));
  list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list.resize(300, 400);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QScrollBar* bar = list.verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  QApplication::processEvents();
  const QImage image = bar->grab().toImage();
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = Qt::Vertical;
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.pageStep = bar->pageStep();
  option.singleStep = bar->singleStep();
  const QRect thumb =
      bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
  ASSERT_TRUE(thumb.isValid());
  const QColor thumbColour = image.pixelColor(thumb.center());
  // The track well above the thumb.
  const QColor trackColour = image.pixelColor(bar->width() / 2, thumb.top() / 2);
  EXPECT_GE(ContrastRatio(thumbColour, trackColour), 3.0)
      << thumbColour.name().toStdString() << " on " << trackColour.name().toStdString();
}

// Every window the main window opens is skinned and centred on it.
class DialogPlacementTest : public testing::Test {
 protected:
  void SetUp() override {
    Main.setWindowTitle(QStringLiteral("Vantrel"));
    // Inside the offscreen screen (800 x 600), so that no window is moved to stay on it.
    Main.setGeometry(60, 30, 680, 540);
    Main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Main));
  }
  // Checks the modal window as soon as it is up, then closes it.
  void CheckModalThenClose(const char* AWhat) {
    QTimer::singleShot(0, [this, AWhat] {
      if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 2000)) {
        ADD_FAILURE() << AWhat << " did not appear within 2 s";
        return;
      }
      QWidget* box = QApplication::activeModalWidget();
      ExpectSkinnedAndCentred(box, AWhat);
      box->close();
    });
  }
  void ExpectSkinnedAndCentred(QWidget* AWindow, const char* AWhat) {
    EXPECT_TRUE(AWindow->windowFlags() & Qt::FramelessWindowHint) << AWhat;
    EXPECT_NE(AWindow->findChild<QWidget*>(QStringLiteral("SkinCaptionBar")), nullptr) << AWhat;
    const QPoint offset = AWindow->frameGeometry().center() - Main.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2)
        << AWhat << " is off by " << offset.x() << "," << offset.y() << "; "
        << AWindow->frameGeometry().width() << "x" << AWindow->frameGeometry().height() << "+"
        << AWindow->frameGeometry().x() << "+" << AWindow->frameGeometry().y();
  }
  TSkinForm Main;
};

TEST_F(DialogPlacementTest, MessageBoxesSaveDialogAndHelpAreCentredOnTheWindow) {
  CheckModalThenClose("the error box");
  TSkinMessage::Error(&Main, QStringLiteral("The file cannot be written."));
  CheckModalThenClose("the port message");
  TSkinMessage::PlatformError(&Main, QStringLiteral("Vantrel"),
                              QStringLiteral("Port 1080 is already in use!"));
  CheckModalThenClose("the question");
  TSkinMessage::Confirm(&Main, QStringLiteral("Do you really want to reset your database?"));
  CheckModalThenClose("the Save dialog");
  EXPECT_EQ(SkinSaveFileName(&Main, QStringLiteral("Save file"), {QStringLiteral("All files (*)")},
                             QDir::tempPath() + QStringLiteral("/x.htm")),
            QString());

  QTemporaryDir docs;
  QFile page(docs.filePath(QStringLiteral("index.html")));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write("<p>guide</p>");
  page.close();
  auto* help =
      new THelpWindow(docs.path() + QStringLiteral("/"), QStringLiteral("index.html"), &Main);
  help->resize(500, 400);
  help->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
  ExpectSkinnedAndCentred(help, "the Help window");
  help->close();
}

}  // namespace
