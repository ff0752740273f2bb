// The recorder from the document event to the row: hand-off, write on the main thread, gzip,
// failures and error.log, the pending row.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <memory>
#include <set>
#include <thread>

#include "LogTestSupport.h"

namespace {

// Holds the fields of one proxied document as a connection thread would report it. The defaults
// describe a plain GET of a small HTML page, and each test changes only the fields it needs.
struct TDocument {
  std::string VantrelIP = "127.0.0.1";
  std::string ClientIP = "127.0.0.2";
  std::string URL = "http://example.test/index.html";
  std::string Body = "<html>hello</html>";
  std::vector<std::string> Request = {"Host: example.test", "Accept: */*"};
  std::vector<std::string> Response = {"HTTP/1.1 200 OK", "Content-Type: text/html"};
  std::string Operation = "GET";
  std::string Post;
  int64_t Elapsed = 42;
};

// Every reported document carries this same time stamp, so the stored DateTime can be compared to
// the exact milliseconds.
const auto kStamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));

// Runs the event handler as a connection thread would; returns the stream it was given.
std::unique_ptr<TMemoryStream> Report(TRecorderTarget& ATarget, const TDocument& ADocument) {
  // The server is static, so it is built once even when several connection threads call Report
  // together; C++ makes that first construction thread-safe.
  static THTTPProxyServer server;  // only passed through as the sender
  auto stream = std::make_unique<TMemoryStream>();
  stream->Data = ADocument.Body;
  THeaderList request, response;
  for (const auto& line : ADocument.Request) request.Add(line);
  for (const auto& line : ADocument.Response) response.Add(line);
  // The stream is returned so a test can check that the handler read it to its end and left Data
  // unchanged.
  HTTPProxyServerHTTPDocument(ATarget, server, ADocument.VantrelIP, ADocument.ClientIP,
                              ADocument.URL, stream, request, response, kStamp, ADocument.Elapsed,
                              ADocument.Operation, ADocument.Post);
  return stream;
}

// Runs the main thread's events until every recorder has written and gone (at most 20 s).
bool Drain() {
  QDeadlineTimer deadline(20000);
  // LiveRecorders counts recorders that are not yet destroyed. The loop keeps serving the main
  // thread's events because the writes run from there.
  while (THTTPTrafficToDB::LiveRecorders() > 0 && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents does not handle deferred deletes, so they are sent here explicitly. Otherwise
    // objects waiting for DeferredDelete would never be destroyed inside this loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return THTTPTrafficToDB::LiveRecorders() == 0;
}

// Each test gets a fresh store in its own temporary folder. Target is taken from Store after Store
// is built, because members are initialised in declaration order.
class Recorder : public testing::Test {
 protected:
  TTempStore Store;
  TRecorderTarget Target = Store.Target();

  void Record(const TDocument& ADocument) {
    Report(Target, ADocument);
    ASSERT_TRUE(Drain());
  }
  int Rows() {
    // Refresh makes rows the writer has committed since the last read visible before they are
    // counted.
    Store.Browse.Refresh();
    return Store.Browse.RecordCount();
  }
  QVariant Value(int ARow, THTTPLogColumn AColumn) {
    return Store.Browse.FieldValue(ARow, AColumn);
  }
  QByteArray Content(int ARow) {
    // CurrentContent reads the current row, so MoveTo must come first.
    Store.Browse.MoveTo(ARow);
    return Store.Browse.CurrentContent();
  }
  // error.log must be exactly one line "<date> <time> - AMessage" CR LF.
  void ExpectErrorLine(const char* AMessage) {
    const QByteArray log = Store.ErrorLog();
    const QByteArray tail = QByteArray(" - ") + AMessage + "\r\n";
    EXPECT_TRUE(log.endsWith(tail)) << log.constData();
    // A single CRLF means the older lines are gone and only this one failure was written.
    EXPECT_EQ(log.count("\r\n"), 1) << log.constData();
    EXPECT_GT(log.size(), tail.size() + 8);  // a date and a time come first
  }
};

TEST_F(Recorder, DocumentBecomesOneRowWithEveryValue) {
  TDocument doc;
  doc.Response = {"HTTP/1.1 404 Not Found", "Content-Type: text/css; charset=utf-8",
                  "Content-Encoding: identity"};
  doc.Operation = "POST";
  doc.Post = " a=1 ";
  const auto stream = Report(Target, doc);
  EXPECT_EQ(stream->Position, doc.Body.size());  // read to its end, contents unchanged
  EXPECT_EQ(stream->Data, doc.Body);
  ASSERT_TRUE(Drain());
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(Value(0, THTTPLogColumn::VantrelIP).toByteArray(), "127.0.0.1");
  EXPECT_EQ(Value(0, THTTPLogColumn::ClientIP).toByteArray(), "127.0.0.2");
  // The milliseconds of kStamp must survive the round trip without rounding.
  EXPECT_EQ(Value(0, THTTPLogColumn::DateTime).toDateTime().toMSecsSinceEpoch(), 1700000000123);
  EXPECT_EQ(Value(0, THTTPLogColumn::Elapsed).toLongLong(), 42);
  EXPECT_EQ(Value(0, THTTPLogColumn::HTTP).toByteArray(), "POST");
  EXPECT_EQ(Value(0, THTTPLogColumn::RequestHeader).toByteArray(),
            "Host: example.test\r\nAccept: */*\r\n");
  EXPECT_EQ(Value(0, THTTPLogColumn::ResponseHeader).toByteArray(),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/css; charset=utf-8\r\n"
            "Content-Encoding: identity\r\n");
  EXPECT_EQ(Value(0, THTTPLogColumn::PostParameters).toByteArray(), " a=1 ");
  EXPECT_EQ(Value(0, THTTPLogColumn::URL).toByteArray(), "http://example.test/index.html");
  EXPECT_EQ(Content(0), QByteArray::fromStdString(doc.Body));
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentType).toByteArray(), "text/css; charset=utf-8");
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentFileExtension).toByteArray(), ".htm");
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentEncoding).toByteArray(), "identity");
  EXPECT_EQ(Value(0, THTTPLogColumn::StatusCode).toInt(), 404);
  // With no Content-Length header, the stored length is the size of the body as received.
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentLength).toLongLong(),
            static_cast<qlonglong>(doc.Body.size()));
  EXPECT_TRUE(Store.ErrorLog().isEmpty());
}

TEST_F(Recorder, EncodingsAndLengths) {
  // Repeated text compresses well, so the gzip body differs in size from the payload and the
  // length check can tell which one was measured.
  const QByteArray payload = QByteArray("body text, repeated ").repeated(500);
  const QByteArray gzip = MakeGzip(payload, {"page.html", "made by a test", "", false});
  // Only a gzip coding, in any case and even when other codings follow it, is inflated. Deflate,
  // x-gzip and an empty header all keep the body exactly as received.
  const struct {
    const char* Encoding;
    QByteArray Body;
    QByteArray Stored;
  } cases[] = {
      {"gzip", gzip, payload}, {"GZIP", gzip, payload}, {"gzip, chunked", gzip, payload},
      {"deflate", gzip, gzip}, {"x-gzip", gzip, gzip},  {"", gzip, gzip},
  };
  for (const auto& c : cases) {
    TDocument doc;
    doc.Body = c.Body.toStdString();
    doc.Response = {"HTTP/1.1 200 OK", std::string("Content-Encoding: ") + c.Encoding};
    Record(doc);
  }
  ASSERT_EQ(Rows(), static_cast<int>(std::size(cases)));
  for (int row = 0; row < Rows(); ++row) {
    const auto& c = cases[row];
    EXPECT_EQ(Content(row), c.Stored) << c.Encoding;
    EXPECT_EQ(Value(row, THTTPLogColumn::ContentEncoding).toByteArray(),
              QByteArray(c.Encoding).left(10));
    // The length is the body as received (compressed), not the stored content.
    EXPECT_EQ(Value(row, THTTPLogColumn::ContentLength).toLongLong(), gzip.size()) << c.Encoding;
  }
  EXPECT_TRUE(Store.ErrorLog().isEmpty());
}

TEST_F(Recorder, OverlongValuesAreCutButTheExtensionSeesTheWholeType) {
  TDocument doc;
  doc.VantrelIP = "192.168.100.200:8080";
  const std::string type = "application/x-" + std::string(100, 'q') + "-javascript";
  doc.Response = {"HTTP/1.1 200 OK", "Content-Type: " + type, "Content-Length: 1234"};
  Record(doc);
  ASSERT_EQ(Rows(), 1);
  // The port after the colon is dropped from VantrelIP.
  EXPECT_EQ(Value(0, THTTPLogColumn::VantrelIP).toByteArray(), "192.168.100.200");
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentType).toByteArray(),
            QByteArray::fromStdString(type.substr(0, 100)));
  // The type column keeps only the first 100 characters, which end inside the run of q, yet the
  // extension still comes from the whole type's javascript ending.
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentFileExtension).toByteArray(), ".js");
  // A Content-Length header takes precedence over the body's own size: 1234 is stored although the
  // body is 18 bytes.
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentLength).toLongLong(), 1234);
}

TEST_F(Recorder, BlankPostBodiesLeaveTheColumnEmpty) {
  const struct {
    const char* Post;
    bool Stored;
  } cases[] = {{"", false}, {" \r\n \r\n", false}, {"\t\x01", false}, {" a=1 ", true}};
  for (const auto& c : cases) {
    TDocument doc;
    doc.Operation = "POST";
    doc.Post = c.Post;
    Record(doc);
  }
  ASSERT_EQ(Rows(), 4);
  for (int row = 0; row < 4; ++row) {
    const QVariant value = Value(row, THTTPLogColumn::PostParameters);
    // An absent POST value is a null QVariant, not an empty string. Bodies made only of spaces,
    // line ends or control bytes count as absent.
    EXPECT_EQ(!value.isNull(), cases[row].Stored) << row;
    if (cases[row].Stored) {
      EXPECT_EQ(value.toByteArray(), cases[row].Post);
    }
  }
}

TEST_F(Recorder, CorruptGzipLeavesAPendingRowSavedBeforeTheNextDocument) {
  TDocument bad;
  bad.URL = "http://example.test/bad";
  bad.Body =
      std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "garbage that is not deflate";
  bad.Response = {"HTTP/1.1 200 OK", "Content-Encoding: gzip", "Content-Type: text/html"};
  Record(bad);
  ExpectErrorLine("Decompression error");
  EXPECT_EQ(Rows(), 0);  // pending, not yet saved
  EXPECT_TRUE(Store.Writer.Pending());

  TDocument good;
  good.URL = "http://example.test/good";
  Record(good);
  // The failed document's row is written only when the next document arrives, and ahead of it, so
  // the bad document is row 0 and the good one is row 1.
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Value(0, THTTPLogColumn::URL).toByteArray(), "http://example.test/bad");
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentEncoding).toByteArray(), "gzip");
  EXPECT_EQ(Value(0, THTTPLogColumn::StatusCode).toInt(), 200);
  Store.Browse.MoveTo(0);
  // The row for the body that could not be inflated has no stored content, although its encoding
  // and status are kept.
  EXPECT_TRUE(Store.Browse.CurrentContent().isEmpty());
  EXPECT_EQ(Value(1, THTTPLogColumn::URL).toByteArray(), "http://example.test/good");
  EXPECT_EQ(Content(1), QByteArray::fromStdString(good.Body));
  EXPECT_FALSE(Store.Writer.Pending());
}

TEST_F(Recorder, ClosedWriterLogsEachFailureAndStoresNothing) {
  {
    QFile old(Store.AppDir() + "error.log");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older line one\r\nolder line two\r\n");
  }
  // Once the writer is closed every write fails, and each failure is logged.
  Store.Writer.Close();
  // The two older lines must be gone afterwards, because ExpectErrorLine accepts only one CRLF; so
  // a failure replaces error.log rather than adding to it.
  Record(TDocument());
  ExpectErrorLine("Cannot perform this operation on a closed dataset");
  // Removing the file shows that the second failure creates error.log afresh.
  QFile::remove(Store.AppDir() + "error.log");
  Record(TDocument());
  ExpectErrorLine("Cannot perform this operation on a closed dataset");
  EXPECT_FALSE(Store.Writer.Pending());
  // The writer is reopened only to count rows, and neither of the two documents was stored.
  Store.Writer.Open();
  EXPECT_EQ(Rows(), 0);
}

TEST_F(Recorder, DisconnectedDatabaseDropsDocumentsSilently) {
  // Disconnected while the write is queued: the write stores nothing and logs nothing.
  Report(Target, TDocument());
  // Disconnecting after Report but before Drain makes the queued write meet a closed database.
  Store.Database.Disconnect();
  ASSERT_TRUE(Drain());
  // Disconnected when the document arrives: no recorder at all.
  Report(Target, TDocument());
  // No recorder is created here, so no Drain is needed.
  EXPECT_EQ(THTTPTrafficToDB::LiveRecorders(), 0);
  Store.Database.Connect();
  Store.Browse.Open();
  EXPECT_EQ(Store.Browse.RecordCount(), 0);
  EXPECT_TRUE(Store.ErrorLog().isEmpty());
}

TEST_F(Recorder, RecordersAreStillReapedAfterTheFirstGuiObjectIsGone) {
  // A window that closes right after a write must not leave later recorders unreaped.
  auto first = std::make_unique<QObject>();
  Target.GuiObject = first.get();
  Report(Target, TDocument());
  QDeadlineTimer deadline(20000);
  while (Rows() < 1 && !deadline.hasExpired()) QCoreApplication::processEvents();
  ASSERT_EQ(Rows(), 1);
  first.reset();
  QObject second;
  Target.GuiObject = &second;
  Report(Target, TDocument());
  EXPECT_TRUE(Drain());
  EXPECT_EQ(Rows(), 2);
}

TEST_F(Recorder, ConcurrentConnectionThreadsEachGetTheirRow) {
  // Eight threads of 40 documents each give 320 rows, and every URL is unique to its thread and
  // index.
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        TDocument doc;
        doc.URL = "http://example.test/" + std::to_string(t) + "/" + std::to_string(i);
        Report(Target, doc);
      }
    });
  }
  // The main thread plays the GUI thread while the connection threads report.
  QDeadlineTimer deadline(20000);
  // The loop stops early once all 320 rows are visible, or if the writer is no longer active.
  while (!deadline.hasExpired() && Store.Writer.Active()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    Store.Browse.Refresh();
    if (Store.Browse.RecordCount() == kThreads * kEach) break;
  }
  // The threads are joined only after this loop, so the main thread serves events while they
  // report.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(Drain());
  ASSERT_EQ(Rows(), kThreads * kEach);
  std::set<QByteArray> urls;
  for (int row = 0; row < Rows(); ++row) urls.insert(Value(row, THTTPLogColumn::URL).toByteArray());
  // A set of 320 distinct URLs shows that no document was lost or stored twice.
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
