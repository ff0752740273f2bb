#include "log/HTTPTrafficToDB.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

#include "proxy/IntegerReading.h"

namespace {

std::atomic<int> gLiveRecorders{0};
constexpr uint kRecorderStackSize = 256 * 1024;
// How long a written recorder may wait to be reaped when no further write comes along.
constexpr int kReapIntervalMs = 10;

// Recorders whose write has run and whose thread is ending. The GUI thread deletes them once
// their thread has finished: during a later write, on a coarse timer when writes stop, or in
// FinishRecorders. This saves each document the two extra GUI-thread events that a
// finished -> deleteLater connection costs (the queued slot call and the deferred delete).
std::mutex gWrittenLock;
std::vector<THTTPTrafficToDB*> gWritten;
bool gReapScheduled = false;  // GUI thread only

// GUI thread: deletes every written recorder whose thread has finished; with AWait, waits for
// the threads still ending (they no longer need this thread, so the wait is short and safe).
void ReapWritten(bool AWait) {
  std::vector<THTTPTrafficToDB*> done;
  {
    std::lock_guard<std::mutex> lock(gWrittenLock);
    const auto ending = std::stable_partition(
        gWritten.begin(), gWritten.end(),
        [AWait](THTTPTrafficToDB* ARecorder) { return !AWait && !ARecorder->isFinished(); });
    done.assign(ending, gWritten.end());
    gWritten.erase(ending, gWritten.end());
  }
  for (THTTPTrafficToDB* recorder : done) delete recorder;  // the destructor waits for its end
}

bool AnyWritten() {
  std::lock_guard<std::mutex> lock(gWrittenLock);
  return !gWritten.empty();
}

// GUI thread: reaps what has finished and, while any recorder is still ending, comes back later.
void ScheduleReap(QObject* AGuiObject) {
  if (gReapScheduled) return;
  gReapScheduled = true;
  // The timer hangs on the application object when it shares the GUI thread: it outlives every
  // window, whereas a timer on a window that closes first would never fire and leave the flag set.
  QObject* app = QCoreApplication::instance();
  QObject* context = app && app->thread() == AGuiObject->thread() ? app : AGuiObject;
  QTimer::singleShot(kReapIntervalMs, context, [context] {
    gReapScheduled = false;
    ReapWritten(false);
    if (AnyWritten()) ScheduleReap(context);
  });
}

QByteArray ToBytes(const std::string& AText) {
  return QByteArray(AText.data(), static_cast<qsizetype>(AText.size()));
}

// A recorder thread runs no event loop: it only waits for the GUI thread. This dispatcher does
// nothing, and spares each of those short threads the creation of a real one (wake-up pipe,
// poll state), which is most of a thread start's cost after the clone itself.
class TIdleEventDispatcher : public QAbstractEventDispatcher {
 public:
  bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
  void registerSocketNotifier(QSocketNotifier*) override {}
  void unregisterSocketNotifier(QSocketNotifier*) override {}
  void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
  bool unregisterTimer(int) override { return false; }
  bool unregisterTimers(QObject*) override { return false; }
  QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
  int remainingTime(int) override { return -1; }
  void wakeUp() override {}
  void interrupt() override {}
};

char LowerAscii(char AChar) {
  return (AChar >= 'A' && AChar <= 'Z') ? char(AChar + 32) : AChar;
}

bool EqualsNoCase(const QByteArray& AText, const char* AWord) {
  const auto length = static_cast<qsizetype>(std::strlen(AWord));
  if (AText.size() != length) return false;
  for (qsizetype i = 0; i < length; ++i) {
    if (LowerAscii(AText[i]) != AWord[i]) return false;
  }
  return true;
}

bool ContainsNoCase(const QByteArray& AText, const char* AWord) {
  QByteArray lower = AText;
  for (char& c : lower) c = LowerAscii(c);
  return lower.contains(AWord);
}

}  // namespace

QString ContentTypeToExtension(const QByteArray& AContentType) {
  struct TEntry {
    const char* Type;
    const char* Extension;
  };
  static constexpr TEntry kExact[] = {
      {"image/gif", ".gif"},
      {"image/jpeg", ".jpg"},
      {"image/png", ".png"},
      {"image/x-icon", ".ico"},
      {"application/x-shockwave-flash", ".swf"},
      {"text/html", ".htm"},
      {"text/xml", ".xml"},
      {"text/css", ".css"},
  };
  for (const auto& entry : kExact) {
    if (EqualsNoCase(AContentType, entry.Type)) return QString::fromLatin1(entry.Extension);
  }
  if (ContainsNoCase(AContentType, "javascript")) return QStringLiteral(".js");
  return QStringLiteral(".htm");
}

std::vector<std::string> SplitByChar(std::string_view AText, char ASeparator) {
  std::vector<std::string> fields;
  if (AText.empty()) return fields;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t at = AText.find(ASeparator, begin);
    if (at == std::string_view::npos) {
      fields.emplace_back(AText.substr(begin));
      return fields;
    }
    fields.emplace_back(AText.substr(begin, at - begin));
    begin = at + 1;
  }
}

int32_t StatusCodeOf(const THeaderList& ARemoteHeaders) {
  if (ARemoteHeaders.Count() == 0) return -1;
  const auto fields = SplitByChar(ARemoteHeaders[0], ' ');
  if (fields.size() < 2) return -1;
  return ParseIntOrDefault(fields[1], -1);
}

int64_t ContentLengthOf(const THeaderList& ARemoteHeaders, int64_t ABodySize) {
  const int32_t length = ParseIntOrDefault(ARemoteHeaders.Values("Content-Length"), 0);
  return length == 0 ? ABodySize : length;
}

bool HasPostParameters(const QByteArray& APostParameters) {
  for (const char c : APostParameters) {
    if (static_cast<unsigned char>(c) > ' ') return true;
  }
  return false;
}

void WriteErrorLog(const QString& AAppDir, const QString& AMessage) {
  const QLocale locale = QLocale::system();
  const QDateTime now = QDateTime::currentDateTime();
  const QString line = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                       locale.toString(now.time(), QLocale::LongFormat) + QLatin1String(" - ") +
                       AMessage + QLatin1String("\r\n");
  QFile file(QDir(AAppDir).filePath(QStringLiteral("error.log")));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(line.toLatin1());
}

void HTTPProxyServerHTTPDocument(
    TRecorderTarget& ATarget, THTTPProxyServer& /*ASender*/, const std::string& AVantrelIP,
    const std::string& AClientIP, const std::string& ADocument,
    std::unique_ptr<TMemoryStream>& VStream, const THeaderList& ALocalHeaders,
    const THeaderList& ARemoteHeaders, std::chrono::system_clock::time_point ATimeStamp,
    int64_t AElapsed, const std::string& AHTTPOperation, const std::string& APostParameters) {
  // The only shared state touched here: an unlocked test of a flag the GUI thread sets.
  if (!ATarget.Database || !ATarget.Database->Connected() || !ATarget.GuiObject) return;
  auto recorder = std::make_unique<THTTPTrafficToDB>(ATarget);
  recorder->VantrelIP = ToBytes(AVantrelIP);
  recorder->ClientIP = ToBytes(AClientIP);
  recorder->Document = ToBytes(ADocument);
  recorder->TimeStamp = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(ATimeStamp.time_since_epoch()).count());
  recorder->Elapsed = AElapsed;
  int64_t bodySize = 0;
  if (VStream) {
    recorder->Content = ToBytes(VStream->Data);
    bodySize = static_cast<int64_t>(VStream->Data.size());
    VStream->Position = VStream->Data.size();
  }
  recorder->ContentType = ToBytes(ARemoteHeaders.Values("Content-Type"));
  recorder->ContentEncoding = ToBytes(ARemoteHeaders.Values("Content-Encoding"));
  recorder->StatusCode = StatusCodeOf(ARemoteHeaders);
  recorder->ContentLength = ContentLengthOf(ARemoteHeaders, bodySize);
  recorder->RequestHeader = ToBytes(ALocalHeaders.Text());
  recorder->ResponseHeader = ToBytes(ARemoteHeaders.Text());
  recorder->HTTPOperation = ToBytes(AHTTPOperation);
  recorder->PostParameters = ToBytes(APostParameters);
  recorder.release()->StartSelfDeleting();
}

THTTPTrafficToDB::THTTPTrafficToDB(const TRecorderTarget& ATarget) : Target_(ATarget) {
  gLiveRecorders.fetch_add(1);
}

THTTPTrafficToDB::~THTTPTrafficToDB() {
  wait();
  gLiveRecorders.fetch_sub(1);
}

int THTTPTrafficToDB::LiveRecorders() {
  return gLiveRecorders.load();
}

bool THTTPTrafficToDB::FinishRecorders(int AMilliseconds) {
  QDeadlineTimer deadline(AMilliseconds < 0 ? QDeadlineTimer::Forever
                                            : QDeadlineTimer(AMilliseconds));
  for (;;) {
    ReapWritten(true);
    if (LiveRecorders() == 0 || deadline.hasExpired()) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return LiveRecorders() == 0;
}

void THTTPTrafficToDB::StartSelfDeleting() {
  // No signal connection and no move to the GUI thread: the GUI thread deletes the recorder
  // itself once its write has run and its thread has ended (see ReapWritten).
  // The thread only waits for the GUI thread: a small stack keeps its creation cheap (glibc
  // reuses cached small stacks instead of mapping a fresh 8 MB one per document).
  setStackSize(kRecorderStackSize);
  setEventDispatcher(new TIdleEventDispatcher);
  start();
}

void THTTPTrafficToDB::Execute() {
  if (!Target_.GuiObject) return;
  // Queued events to one thread run in the order posted: writes are first in, first out. After
  // its write the recorder joins the list the GUI thread reaps; earlier recorders that have
  // ended by now are deleted in the same call, so a steady stream needs no other GUI event.
  QObject* gui = Target_.GuiObject;
  std::atomic<bool> ran{false};
  QMetaObject::invokeMethod(
      gui,
      [this, gui, &ran] {
        ran.store(true);
        WriteRecord();
        ReapWritten(false);
        {
          std::lock_guard<std::mutex> lock(gWrittenLock);
          gWritten.push_back(this);
        }
        ScheduleReap(gui);
      },
      Qt::BlockingQueuedConnection);
  // The GUI object went away with the write still queued: the next reap deletes the recorder.
  if (!ran.load()) {
    std::lock_guard<std::mutex> lock(gWrittenLock);
    gWritten.push_back(this);
  }
}

void THTTPTrafficToDB::WriteRecord() {
  if (!Target_.Database || !Target_.Database->Connected() || !Target_.WriteHTTPLogTable) {
    Content = QByteArray();
    return;
  }
  try {
    TWriteHTTPLogTable& table = *Target_.WriteHTTPLogTable;
    table.Append();
    table.SetFieldValue(QStringLiteral("VantrelIP"), VantrelIP);
    table.SetFieldValue(QStringLiteral("ClientIP"), ClientIP);
    table.SetFieldValue(QStringLiteral("DateTime"), TimeStamp);
    table.SetFieldValue(QStringLiteral("Elapsed"), QVariant::fromValue<qlonglong>(Elapsed));
    table.SetFieldValue(QStringLiteral("HTTP"), HTTPOperation);
    if (HasPostParameters(PostParameters)) {
      table.SetFieldValue(QStringLiteral("PostParameters"), PostParameters);
    }
    table.SetFieldValue(QStringLiteral("StatusCode"), QVariant::fromValue<qlonglong>(StatusCode));
    table.SetFieldValue(QStringLiteral("ContentType"), ContentType);
    table.SetFieldValue(QStringLiteral("ContentFileExtension"),
                        ContentTypeToExtension(ContentType).toLatin1());
    table.SetFieldValue(QStringLiteral("RequestHeader"), RequestHeader);
    table.SetFieldValue(QStringLiteral("ResponseHeader"), ResponseHeader);
    table.SetFieldValue(QStringLiteral("ContentEncoding"), ContentEncoding);
    table.SetFieldValue(QStringLiteral("ContentLength"),
                        QVariant::fromValue<qlonglong>(ContentLength));
    table.SetFieldValue(QStringLiteral("URL"), Document);
    if (ContentEncoding.size() >= 4 && EqualsNoCase(ContentEncoding.left(4), "gzip")) {
      InflateGzipBody(Content);
    }
    table.SetFieldValue(QStringLiteral("Content"), Content);
    table.Post();
  } catch (const std::exception& error) {
    WriteErrorLog(Target_.AppDir, QString::fromLatin1(error.what()));
  } catch (...) {
    WriteErrorLog(Target_.AppDir, QStringLiteral("Unknown error"));
  }
  Content = QByteArray();
}
