// Window arithmetic, port texts, display texts and the default error report: no window needed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QTest>
#include <stdexcept>

#include "ui/NotifyApplication.h"
#include "ui/ServerControl.h"
#include "ui/TrafficListModel.h"
#include "ui/WindowPlacement.h"
#include "ui/skin/SkinMessage.h"

namespace {

// The margin on each side is a twentieth of the work-area width, so a tenth in all, taken from
// both dimensions: 1280 gives 64 per side, so the width is 1280 - 128 = 1152 and the height is 984
// - 128 = 856. With 1024, 102.4 truncates to 102, so the sides get 51 each.
TEST(WindowPlacementTest, MarginIsATenthOfTheWorkAreaWidthOnBothSides) {
  struct TCase {
    QSize WorkArea;
    QRect Window;
  } const cases[] = {
      {{1280, 984}, {64, 64, 1152, 856}},
      {{1024, 738}, {51, 51, 922, 636}},  // the height loses 102, a tenth of the width
      {{1366, 728}, {68, 68, 1230, 592}},
  };
  // Streaming the work-area width into a failure names the case that broke.
  for (const TCase& c : cases)
    EXPECT_EQ(MainFormGeometry(c.WorkArea), c.Window) << c.WorkArea.width();
}

// The edit carries the same five-digit mask as a port box, so typed text passes through the mask
// first. In "12ab3" the letters are refused and 123 remains. Empty text falls back to the default.
// "0" and "99999" come back unchanged because this function does no range check.
TEST(PortTextTest, MaskedEditTextsGiveThePortOrTheDefault) {
  QLineEdit edit;
  edit.setInputMask(QStringLiteral("99999"));
  struct TCase {
    const char* Typed;
    int Default;
    int Port;
  } const cases[] = {
      {"1080", 1080, 1080},   {"8080", 1080, 8080}, {"", 1080, 1080},   {"", 80, 80},
      {"99999", 1080, 99999}, {"0", 1080, 0},       {"12ab3", 80, 123},
  };
  for (const TCase& c : cases) {
    // Clearing before typing keeps each case's keystrokes from adding to the previous text.
    edit.clear();
    QTest::keyClicks(&edit, QString::fromLatin1(c.Typed));
    EXPECT_EQ(PortFromText(edit.text(), c.Default), c.Port) << c.Typed;
  }
  // Blank positions left inside the mask do not make the text non-numeric.
  EXPECT_EQ(PortFromText(QStringLiteral("80   "), 1080), 80);
  // A text that is blank in every mask position counts as empty and gives the default.
  EXPECT_EQ(PortFromText(QStringLiteral("     "), 1080), 1080);
}

// Elapsed time, content length and status code show as text only for positive values. Zero,
// negative and null values give an empty cell.
TEST(DisplayTextTest, NumbersArePositiveOrEmpty) {
  EXPECT_EQ(HTTPLogTableElapsedGetText(qlonglong(250)), "250ms");
  EXPECT_EQ(HTTPLogTableElapsedGetText(qlonglong(1234)), "1234ms");
  for (const QVariant& v : {QVariant(qlonglong(0)), QVariant(qlonglong(-5)), QVariant()}) {
    EXPECT_EQ(HTTPLogTableElapsedGetText(v), "");
    EXPECT_EQ(HTTPLogTableContentLengthGetText(v), "");
    EXPECT_EQ(HTTPLogTableStatusCodeGetText(v), "");
  }
  // Five billion is beyond 32 bits, so this checks that the length is read as a 64-bit value.
  EXPECT_EQ(HTTPLogTableContentLengthGetText(qlonglong(5000000000)), "5000000000");
  EXPECT_EQ(HTTPLogTableStatusCodeGetText(404), "404");
  // The trailing 0xE9 byte makes the URL invalid UTF-8, so it must decode as Latin-1. The 3000
  // bytes check that the text is not cut short.
  const QByteArray longUrl = "http://127.0.0.1/" + QByteArray(3000, 'x') + "\xe9";
  EXPECT_EQ(HTTPLogTableURLGetText(longUrl), QString::fromLatin1(longUrl));  // not UTF-8
  // A URL that is valid UTF-8 is decoded as UTF-8, so the multi-byte letters come back whole.
  EXPECT_EQ(HTTPLogTableURLGetText(QByteArray("http://127.0.0.1/K\xc3\xb6ln?q=caf\xc3\xa9")),
            QString::fromUtf8("http://127.0.0.1/K\xc3\xb6ln?q=caf\xc3\xa9"));
  const QDateTime stamp(QDate(2024, 3, 9), QTime(14, 5, 7, 123));
  const QString text = HTTPLogTableDateTimeGetText(stamp);
  // Only the minutes, seconds and milliseconds are checked, which leaves the rest of the format
  // free.
  EXPECT_TRUE(text.contains(QStringLiteral(":05:07.123"))) << text.toStdString();
  EXPECT_FALSE(text.isEmpty());
  EXPECT_EQ(HTTPLogTableDateTimeGetText(QVariant()), "");
}

// Highlighting applies to real status codes other than 200, including 304 as well as errors. Zero,
// negative and null values mean no status and are never highlighted.
TEST(DisplayTextTest, StatusCodeHighlightSkipsOkAndMissingStatuses) {
  EXPECT_TRUE(StatusCodeHighlighted(404));
  EXPECT_TRUE(StatusCodeHighlighted(304));
  EXPECT_FALSE(StatusCodeHighlighted(200));
  EXPECT_FALSE(StatusCodeHighlighted(0));
  EXPECT_FALSE(StatusCodeHighlighted(-1));
  EXPECT_FALSE(StatusCodeHighlighted(QVariant()));
}

// An object whose event handler fails like a command that does not handle its error.
class TThrowingObject : public QObject {
 public:
  // Only QEvent::User throws. Every other event goes to the base handler, so the object still
  // behaves normally for Qt's own events.
  bool event(QEvent* AEvent) override {
    if (AEvent->type() == QEvent::User) throw std::runtime_error("Disk full");
    return QObject::event(AEvent);
  }
};

// The answer provider records each title and text instead of showing a box. The previous provider
// is restored before the first ASSERT, so a failing assert cannot leave the capture installed.
TEST(NotifyApplicationTest, UnhandledErrorIsShownTitledVantrelAndWorkGoesOn) {
  std::vector<std::pair<QString, QString>> shown;
  const auto previous = TSkinMessage::SetAnswerProvider(
      [&](TSkinMessageKind, const QString& ATitle, const QString& AText) {
        shown.emplace_back(ATitle, AText);
        return true;
      });
  TThrowingObject object;
  QEvent event(QEvent::User);
  // sendEvent dispatches at once, so the first report arrives before any event loop runs.
  QCoreApplication::sendEvent(&object, &event);
  // Also through the event loop, twice: the loop survives the first one.
  QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
  // One processEvents call delivers both posted events, which gives three reports in all.
  QCoreApplication::processEvents();
  TSkinMessage::SetAnswerProvider(previous);
  ASSERT_EQ(shown.size(), 3u);
  for (const auto& [title, text] : shown) {
    EXPECT_EQ(title, "Vantrel");
    EXPECT_EQ(text, "Disk full");
  }
}

}  // namespace
