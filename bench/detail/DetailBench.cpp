// Selecting a row with a 5 MB HTML body and one with a 5 MB PNG body: time from the selection
// change until the viewer has painted its first screen. References in the same run: a bare
// QPlainTextEdit showing the same text without colouring, and a bare QImageReader decoding the
// same file. The picture reference only decodes, while our side also writes the scratch file,
// lays out and paints; its "until the call returns" line shows the part before the first paint.
// Also the time to jump to the end of the large document (colouring what is shown there).
// One-line bodies (a 2 MB and a 20 MB minified script, a 20 MB base64 POST) and a 50 MB HTML
// page: the time until the window answers input again (a queued call runs), until the first
// screen is painted, and the longest stall while the rest of the text is put in; against a bare
// QPlainTextEdit without wrapping given the same text. Each figure is the median of a bounded
// number of rounds (the bare 20 MB one-line reference runs once).
//   vantrel_detail_bench [rounds]   (offscreen unless QT_QPA_PLATFORM says otherwise)
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "log/Database.h"
#include "log/HTTPLogTable.h"
#include "log/WriteHTTPLogTable.h"
#include "ui/detail/ContentImage.h"
#include "ui/detail/ContentMemo.h"
#include "ui/detail/DetailPages.h"
#include "ui/detail/TextDecoding.h"

namespace {

constexpr qsizetype kBodySize = 5 * 1024 * 1024;

// Counts paint events of one widget.
class TPaintCounter : public QObject {
 public:
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Paint) ++Count;
    return false;
  }
};

// Runs the event loop until AWidget has painted once more (bounded to 10 s).
void WaitForPaint(QWidget* AWidget, TPaintCounter& ACounter) {
  const int before = ACounter.Count;
  AWidget->update();
  QElapsedTimer guard;
  guard.start();
  while (ACounter.Count == before && guard.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

QByteArray LargeHTML() {
  QByteArray html = "<!DOCTYPE html>\r\n<html>\r\n<head><title>Large page</title>\r\n";
  int i = 0;
  while (html.size() < kBodySize) {
    html += "<div class=\"row\" id=\"r" + QByteArray::number(i) + "\">\r\n";
    html += "\t<a href=\"http://127.0.0.1/page" + QByteArray::number(i) + ".htm\">Item " +
            QByteArray::number(i) + "</a> <b>bold</b> text, more text\r\n";
    html += "\t<table border=1 width=100%><tr><td style='color: red'>" + QByteArray::number(i * 7) +
            "</td></tr></table>\r\n";
    if (i % 40 == 0) html += "<!-- a comment that\r\n spans two lines -->\r\n";
    html += "<script>var x = 'value'; if (x) { alert(x); } // www.example.com</script>\r\n";
    html += "</div>\r\n";
    ++i;
  }
  html.truncate(kBodySize);
  return html;
}

QByteArray LargePNG() {
  // Noise does not compress, so about 1300 x 1300 RGB pixels make 5 MB.
  QImage image(1300, 1300, QImage::Format_RGB888);
  QRandomGenerator random(42);
  for (int y = 0; y < image.height(); ++y) {
    uchar* line = image.scanLine(y);
    for (int x = 0; x < image.width() * 3; ++x) line[x] = static_cast<uchar>(random.generate());
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// One line of minified script, ASize bytes, no line break.
QByteArray OneLineScript(qsizetype ASize) {
  QByteArray js;
  js.reserve(ASize + 64);
  for (int i = 0; js.size() < ASize; ++i)
    js += "var a" + QByteArray::number(i) + "=\"v" + QByteArray::number(i * 7) + "\";function f" +
          QByteArray::number(i) + "(x){if(x>1){return x*2}else{return 'q'}};";
  js.truncate(ASize);
  return js;
}

QByteArray Base64Body(qsizetype ASize) {
  QByteArray raw(ASize * 3 / 4, Qt::Uninitialized);
  QRandomGenerator random(7);
  for (char& c : raw) c = static_cast<char>(random.generate());
  return "file=" + raw.toBase64();
}

QByteArray HugeHTML(qsizetype ASize) {
  QByteArray html = "<!DOCTYPE html>\r\n<html><body>\r\n";
  html.reserve(ASize + 256);
  for (int i = 0; html.size() < ASize; ++i)
    html += "<div id=\"r" + QByteArray::number(i) + "\"><a href=\"http://127.0.0.1/" +
            QByteArray::number(i) + "\">item</a> text 'q' <!-- c --></div>\r\n";
  html.truncate(ASize);
  return html;
}

// The longest gap between ticks of a 5 ms timer while AMemo still puts text in (bounded to 60 s).
double LongestStall(TContentMemo* AMemo) {
  QElapsedTimer guard, gap;
  guard.start();
  gap.start();
  double longest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest = std::max(longest, gap.nsecsElapsed() / 1e6);
    gap.start();
  });
  tick.start(5);
  while (AMemo->Loading() && guard.elapsed() < 60000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  return longest;
}

// How long until a queued call runs: the window answers input again.
double UntilAnswer(QElapsedTimer& AClock) {
  bool answered = false;
  double at = 0;
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        answered = true;
        at = AClock.nsecsElapsed() / 1e6;
      },
      Qt::QueuedConnection);
  QElapsedTimer guard;
  guard.start();
  while (!answered && guard.elapsed() < 600000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  return at;
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

double Best(const std::vector<double>& AValues) {
  return *std::min_element(AValues.begin(), AValues.end());
}

// Runs the two measurements in alternating order, so neither always finds warm caches.
template <typename TOurs, typename TReference>
void Pair(int ARound, TOurs AOurs, TReference AReference) {
  if (ARound % 2) {
    AReference();
    AOurs();
  } else {
    AOurs();
    AReference();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::clamp(atoi(argv[1]), 1, 50) : 7;

  QTemporaryDir dir;
  const QString appDir = dir.path() + QStringLiteral("/");
  QDir(dir.path()).mkpath(QStringLiteral("Database"));
  QDir(dir.path()).mkpath(QStringLiteral("Temp"));
  TDatabase database;
  database.SetDirectory(appDir + QStringLiteral("Database"));
  database.Connect();
  TWriteHTTPLogTable writer(database);
  writer.Open();

  const QByteArray html = LargeHTML();
  const QByteArray png = LargePNG();
  const QDateTime start = QDateTime::currentDateTime();
  auto add = [&](int AIndex, const QByteArray& AType, const QByteArray& AExt,
                 const QByteArray& ABody) {
    writer.AddRow();
    writer.SetFieldValue(QStringLiteral("DateTime"), start.addSecs(AIndex));
    writer.SetFieldValue(QStringLiteral("HTTP"), QByteArray("GET"));
    writer.SetFieldValue(QStringLiteral("URL"), QByteArray("http://127.0.0.1/big"));
    writer.SetFieldValue(QStringLiteral("Content"), ABody);
    writer.SetFieldValue(QStringLiteral("ContentType"), AType);
    writer.SetFieldValue(QStringLiteral("ContentFileExtension"), AExt);
    writer.SetFieldValue(QStringLiteral("StatusCode"), 200);
    writer.SetFieldValue(QStringLiteral("ContentLength"), qlonglong(ABody.size()));
    writer.Save();
  };
  add(0, "text/plain", ".css", "p { }");
  add(1, "text/html", ".htm", html);
  add(2, "image/png", ".png", png);
  const QByteArray js2 = OneLineScript(2 * 1024 * 1024);
  const QByteArray js20 = OneLineScript(20 * 1024 * 1024);
  const QByteArray html50 = HugeHTML(50 * 1024 * 1024);
  const QByteArray post20 = Base64Body(20 * 1024 * 1024);
  add(3, "application/javascript", ".js", js2);
  add(4, "application/javascript", ".js", js20);
  add(5, "text/html", ".htm", html50);
  {
    writer.AddRow();
    writer.SetFieldValue(QStringLiteral("DateTime"), start.addSecs(6));
    writer.SetFieldValue(QStringLiteral("HTTP"), QByteArray("POST"));
    writer.SetFieldValue(QStringLiteral("URL"), QByteArray("http://127.0.0.1/upload"));
    writer.SetFieldValue(QStringLiteral("RequestHeader"),
                         QByteArray("Content-Type: application/x-www-form-urlencoded\r\n"));
    writer.SetFieldValue(QStringLiteral("PostParameters"), post20);
    writer.SetFieldValue(QStringLiteral("StatusCode"), 204);
    writer.SetFieldValue(QStringLiteral("ContentLength"), qlonglong(0));
    writer.Save();
  }

  THTTPLogTable table(database);
  table.SetReadOnly(true);
  table.Open();
  TDetailPages pages(table);
  pages.SetAppDir(appDir);
  pages.CreateContentViewers();
  pages.resize(1000, 600);
  pages.setCurrentIndex(4);
  pages.show();
  QApplication::processEvents();

  TPaintCounter memoPaints, imagePaints, bareTextPaints;
  pages.ContentMemo()->viewport()->installEventFilter(&memoPaints);
  pages.ContentImage()->viewport()->installEventFilter(&imagePaints);

  QPlainTextEdit bare;
  bare.setReadOnly(true);
  bare.resize(pages.ContentMemo()->size());
  bare.setFont(pages.ContentMemo()->font());
  bare.show();
  bare.viewport()->installEventFilter(&bareTextPaints);
  QApplication::processEvents();

  const QString pngFile = appDir + QStringLiteral("reference.png");
  {
    QFile file(pngFile);
    file.open(QIODevice::WriteOnly);
    file.write(png);
  }

  std::vector<double> pngSync, oursHTML, bareHTML, oursPNG, barePNG, jumpEnd, tableRead, fileWrite;
  QElapsedTimer clock;
  auto select = [&](int ARow) {
    table.MoveTo(ARow);
    pages.HTTPLogTableCurrentRowChanged();
  };
  for (int round = 0; round < rounds; ++round) {
    Pair(
        round,
        [&] {
          select(0);
          QApplication::processEvents();
          clock.start();
          select(1);
          WaitForPaint(pages.ContentMemo()->viewport(), memoPaints);
          oursHTML.push_back(clock.nsecsElapsed() / 1e6);

          clock.start();
          QScrollBar* bar = pages.ContentMemo()->verticalScrollBar();
          bar->setValue(bar->maximum());
          WaitForPaint(pages.ContentMemo()->viewport(), memoPaints);
          jumpEnd.push_back(clock.nsecsElapsed() / 1e6);
        },
        [&] {
          bare.clear();
          QApplication::processEvents();
          clock.start();
          bare.setPlainText(QString::fromLatin1(html));
          WaitForPaint(bare.viewport(), bareTextPaints);
          bareHTML.push_back(clock.nsecsElapsed() / 1e6);
        });
    Pair(
        round,
        [&] {
          select(0);
          QApplication::processEvents();
          clock.start();
          select(2);
          pngSync.push_back(clock.nsecsElapsed() / 1e6);
          WaitForPaint(pages.ContentImage()->viewport(), imagePaints);
          oursPNG.push_back(clock.nsecsElapsed() / 1e6);
        },
        [&] {
          clock.start();
          QImageReader reader(pngFile);
          const QImage image = reader.read();
          barePNG.push_back(clock.nsecsElapsed() / 1e6);
          if (image.isNull()) std::fprintf(stderr, "reference decode failed\n");
        });
    // The two steps a selection adds to the decode: reading the body from the table and
    // writing the scratch file.
    table.MoveTo(2);
    clock.start();
    const QByteArray body = table.CurrentContent();
    tableRead.push_back(clock.nsecsElapsed() / 1e6);
    clock.start();
    QFile scratch(appDir + QStringLiteral("write-probe.png"));
    scratch.open(QIODevice::ReadWrite);
    scratch.write(body);
    scratch.resize(body.size());
    scratch.close();
    fileWrite.push_back(clock.nsecsElapsed() / 1e6);
  }

  // The heavy rows: ours against a bare viewer without wrapping.
  struct THeavy {
    const char* Name;
    int Row;
    int Page;  // 3 POST Data, 4 Content
    const QByteArray* Text;
    int BareRounds;
    std::vector<double> Answer, Screen, Stall, BareScreen;
  } heavy[] = {
      {"2 MB one-line script", 3, 4, &js2, rounds, {}, {}, {}, {}},
      {"20 MB one-line script", 4, 4, &js20, 1, {}, {}, {}, {}},
      {"20 MB base64 POST", 6, 3, &post20, 1, {}, {}, {}, {}},
      {"50 MB HTML", 5, 4, &html50, 1, {}, {}, {}, {}},
  };
  QPlainTextEdit bareNoWrap;
  bareNoWrap.setReadOnly(true);
  bareNoWrap.setLineWrapMode(QPlainTextEdit::NoWrap);
  bareNoWrap.resize(pages.ContentMemo()->size());
  bareNoWrap.setFont(pages.ContentMemo()->font());
  bareNoWrap.show();
  TPaintCounter bareNoWrapPaints, postPaints;
  bareNoWrap.viewport()->installEventFilter(&bareNoWrapPaints);
  pages.ParametersMemo()->viewport()->installEventFilter(&postPaints);
  for (THeavy& h : heavy) {
    const int heavyRounds = std::min(rounds, 3);
    for (int round = 0; round < heavyRounds; ++round) {
      select(0);
      pages.setCurrentIndex(h.Page);
      QApplication::processEvents();
      TContentMemo* memo = h.Page == 3 ? pages.ParametersMemo() : pages.ContentMemo();
      TPaintCounter& paints = h.Page == 3 ? postPaints : memoPaints;
      const int before = paints.Count;
      clock.start();
      select(h.Row);
      h.Answer.push_back(UntilAnswer(clock));
      if (paints.Count == before) WaitForPaint(memo->viewport(), paints);
      h.Screen.push_back(clock.nsecsElapsed() / 1e6);
      h.Stall.push_back(LongestStall(memo));
    }
    for (int round = 0; round < std::min(h.BareRounds, heavyRounds); ++round) {
      bareNoWrap.clear();
      QApplication::processEvents();
      clock.start();
      bareNoWrap.setPlainText(QString::fromLatin1(*h.Text));
      WaitForPaint(bareNoWrap.viewport(), bareNoWrapPaints);
      h.BareScreen.push_back(clock.nsecsElapsed() / 1e6);
    }
  }

  // The parts of the 50 MB selection that run before the viewer shows anything.
  std::vector<double> bigRead, bigWrite, bigCheck;
  for (int round = 0; round < std::min(rounds, 3); ++round) {
    table.MoveTo(5);
    clock.start();
    const QByteArray body = table.CurrentContent();
    bigRead.push_back(clock.nsecsElapsed() / 1e6);
    clock.start();
    QFile scratch(appDir + QStringLiteral("write-probe.htm"));
    scratch.open(QIODevice::ReadWrite);
    scratch.write(body);
    scratch.resize(body.size());
    scratch.close();
    bigWrite.push_back(clock.nsecsElapsed() / 1e6);
    clock.start();
    const TCharsetChoice choice = ChooseBodyCharset("text/html", body);
    bigCheck.push_back(clock.nsecsElapsed() / 1e6);
    if (choice.Name.isEmpty()) std::fprintf(stderr, "no charset\n");
  }

  std::printf("rounds: %d, HTML body %lld bytes, PNG body %lld bytes (median / best, ms)\n", rounds,
              static_cast<long long>(html.size()), static_cast<long long>(png.size()));
  auto line = [](const char* AName, const std::vector<double>& AOurs, const char* ARefName,
                 const std::vector<double>& ARef) {
    std::printf("%-34s %7.1f / %7.1f   %-20s %7.1f / %7.1f   ratio %.2f / %.2f\n", AName,
                Median(AOurs), Best(AOurs), ARefName, Median(ARef), Best(ARef),
                Median(AOurs) / Median(ARef), Best(AOurs) / Best(ARef));
  };
  line("HTML row to first screen", oursHTML, "bare QPlainTextEdit", bareHTML);
  line("PNG row to first screen", oursPNG, "bare QImageReader", barePNG);
  line("jump to the end of the HTML", jumpEnd, "bare QPlainTextEdit", bareHTML);
  for (const THeavy& h : heavy) {
    std::printf(
        "%-22s answers %7.1f  first screen %7.1f  longest stall %6.1f   bare no-wrap "
        "first screen %8.1f   ratio (first screen) %.3f\n",
        h.Name, Median(h.Answer), Median(h.Screen), Median(h.Stall), Median(h.BareScreen),
        Median(h.Screen) / Median(h.BareScreen));
  }
  std::printf(
      "parts of the 50 MB HTML selection: table read %.1f, scratch write %.1f, charset "
      "choice %.1f\n",
      Median(bigRead), Median(bigWrite), Median(bigCheck));
  std::printf("PNG selection until the call returns %.1f / %.1f\n", Median(pngSync), Best(pngSync));
  std::printf("parts of the PNG selection: table read %.1f / %.1f, scratch write %.1f / %.1f\n",
              Median(tableRead), Best(tableRead), Median(fileWrite), Best(fileWrite));
  return 0;
}
