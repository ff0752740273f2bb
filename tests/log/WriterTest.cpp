// The log writer from the document event to the row: values, gzip, the queue (order, batches,
// backpressure), every failure path storing what it can and naming the URL in error.log, bytes
// any SQLite client reads back exactly, the previous format's conversion, clean and unclean
// starts, and the file's permissions.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <set>
#include <thread>

#include "LogTestSupport.h"
#include "log/HTTPLogSearch.h"

namespace {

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

const auto kStamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));

// Runs the event handler as a connection thread would; returns the stream it was given.
std::unique_ptr<TMemoryStream> Report(THTTPTrafficToDB& ARecorder, const TDocument& ADocument) {
  static THTTPProxyServer server;  // only passed through as the sender
  auto stream = std::make_unique<TMemoryStream>();
  stream->Data = ADocument.Body;
  THeaderList request, response;
  for (const auto& line : ADocument.Request) request.Add(line);
  for (const auto& line : ADocument.Response) response.Add(line);
  ARecorder.HTTPProxyServerHTTPDocument(server, ADocument.VantrelIP, ADocument.ClientIP,
                                        ADocument.URL, stream, request, response, kStamp,
                                        ADocument.Elapsed, ADocument.Operation, ADocument.Post);
  return stream;
}

int Mode(const QString& APath) {
  struct stat info {};
  if (::stat(QFile::encodeName(APath).constData(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 0777);
}

class Writer : public testing::Test {
 protected:
  explicit Writer(const TLogWriterLimits& ALimits = {}) : Store(ALimits) {}
  TTempStore Store;

  void Record(const TDocument& ADocument) {
    Report(Store.TrafficToDB, ADocument);
    ASSERT_TRUE(Store.Drain());
  }
  int Rows() { return Store.Rows(); }
  QVariant Value(int ARow, THTTPLogColumn AColumn) {
    return Store.Browse.FieldValue(ARow, AColumn);
  }
  QByteArray Content(int ARow) {
    Store.Browse.MoveTo(ARow);
    return Store.Browse.CurrentContent();
  }
  // error.log's last line must be "<date> <time> - AMessage" CR LF.
  void ExpectErrorLine(const QByteArray& AMessage) {
    const QByteArray log = Store.ErrorLog();
    const QByteArray tail = " - " + AMessage + "\r\n";
    EXPECT_TRUE(log.endsWith(tail)) << log.constData();
    const QByteArray last = log.mid(log.lastIndexOf("\r\n", log.size() - 3) + 2);
    EXPECT_GT(last.size(), tail.size() + 8) << log.constData();  // a date and a time come first
  }
  int PageCount() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(Store.Database.Handle(), "PRAGMA page_count", -1, &st, nullptr);
    const int pages = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
    sqlite3_finalize(st);
    return pages;
  }
};

TEST_F(Writer, DocumentBecomesOneRowWithEveryValue) {
  TDocument doc;
  doc.Response = {"HTTP/1.1 404 Not Found", "Content-Type: text/css; charset=utf-8",
                  "Content-Encoding: identity"};
  doc.Operation = "PUT";  // any method but GET keeps its request body
  doc.Post = " a=1 ";
  const auto stream = Report(Store.TrafficToDB, doc);
  EXPECT_TRUE(stream->Data.empty());  // the bytes were taken, not copied
  ASSERT_TRUE(Store.Drain());
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(Value(0, THTTPLogColumn::VantrelIP).toByteArray(), "127.0.0.1");
  EXPECT_EQ(Value(0, THTTPLogColumn::ClientIP).toByteArray(), "127.0.0.2");
  EXPECT_EQ(Value(0, THTTPLogColumn::DateTime).toDateTime().toMSecsSinceEpoch(), 1700000000123);
  EXPECT_EQ(Value(0, THTTPLogColumn::Elapsed).toLongLong(), 42);
  EXPECT_EQ(Value(0, THTTPLogColumn::HTTP).toByteArray(), "PUT");
  EXPECT_EQ(Value(0, THTTPLogColumn::RequestHeader).toByteArray(),
            "Host: example.test\r\nAccept: */*\r\n");
  EXPECT_EQ(Value(0, THTTPLogColumn::ResponseHeader).toByteArray(),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/css; charset=utf-8\r\n"
            "Content-Encoding: identity\r\n");
  EXPECT_EQ(Value(0, THTTPLogColumn::PostParameters).toByteArray(), " a=1 ");
  EXPECT_EQ(Value(0, THTTPLogColumn::URL).toByteArray(), "http://example.test/index.html");
  EXPECT_EQ(Content(0), QByteArray::fromStdString(doc.Body));
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentType).toByteArray(), "text/css; charset=utf-8");
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentFileExtension).toByteArray(), ".css");
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentEncoding).toByteArray(), "identity");
  EXPECT_EQ(Value(0, THTTPLogColumn::RequestLength).toLongLong(), 5);
  EXPECT_EQ(Value(0, THTTPLogColumn::WireLength).toLongLong(), qlonglong(doc.Body.size()));
  EXPECT_EQ(Value(0, THTTPLogColumn::DecodedLength).toLongLong(), qlonglong(doc.Body.size()));
  EXPECT_TRUE(Value(0, THTTPLogColumn::Outcome).isNull());
  EXPECT_TRUE(Value(0, THTTPLogColumn::TimeWait).isNull());  // the event did not time it
  EXPECT_EQ(Value(0, THTTPLogColumn::StatusCode).toInt(), 404);
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentLength).toLongLong(),
            static_cast<qlonglong>(doc.Body.size()));
  EXPECT_TRUE(Store.ErrorLog().isEmpty());
}

TEST_F(Writer, EncodingsLengthsAndTunnels) {
  const QByteArray payload = QByteArray("body text, repeated ").repeated(500);
  const QByteArray gzip = MakeGzip(payload, {"page.html", "made by a test", "", false});
  const qlonglong unknown = -1;  // DecodedLength stays NULL: not decoded here
  const struct {
    const char* Encoding;
    QByteArray Body;
    QByteArray Stored;
    qlonglong Decoded;
  } cases[] = {
      {"gzip", gzip, payload, payload.size()},
      {"GZIP", gzip, payload, payload.size()},
      {"gzip, chunked", gzip, payload, payload.size()},
      {"x-gzip", gzip, payload, payload.size()},
      {"", gzip, gzip, gzip.size()},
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
    EXPECT_EQ(Value(row, THTTPLogColumn::WireLength).toLongLong(), gzip.size()) << c.Encoding;
    const QVariant decoded = Value(row, THTTPLogColumn::DecodedLength);
    EXPECT_EQ(decoded.isNull() ? unknown : decoded.toLongLong(), c.Decoded) << c.Encoding;
    EXPECT_TRUE(Value(row, THTTPLogColumn::Outcome).isNull()) << c.Encoding;
  }
  // A tunnel: an empty stream and a Content-Length line give its size and no Content.
  TDocument tunnel;
  tunnel.Operation = "CONNECT";
  tunnel.URL = "example.com:443";
  tunnel.Body.clear();
  tunnel.Response = {"HTTP/1.0 200 Connection established", "Content-Length: 98765"};
  Record(tunnel);
  ASSERT_EQ(Rows(), static_cast<int>(std::size(cases)) + 1);
  const int last = Rows() - 1;
  EXPECT_EQ(Value(last, THTTPLogColumn::ContentLength).toLongLong(), 98765);
  EXPECT_TRUE(Value(last, THTTPLogColumn::ContentFileExtension).isNull());  // no body, no type
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(Store.Database.Handle(),
                     "SELECT Content IS NULL FROM HTTPLog WHERE HTTP = 'CONNECT'", -1, &st,
                     nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  EXPECT_TRUE(Store.ErrorLog().isEmpty());
}

TEST_F(Writer, OverlongValuesAreCutButTheExtensionSeesTheWholeType) {
  TDocument doc;
  doc.VantrelIP = "192.168.100.200:8080";
  const std::string type = "application/x-" + std::string(100, 'q') + "-javascript";
  doc.Response = {"HTTP/1.1 200 OK", "Content-Type: " + type, "Content-Length: 1234"};
  Record(doc);
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(Value(0, THTTPLogColumn::VantrelIP).toByteArray(), "192.168.100.200");
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentType).toByteArray(),
            QByteArray::fromStdString(type.substr(0, 100)));
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentFileExtension).toByteArray(), ".js");
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentLength).toLongLong(), 1234);
}

TEST_F(Writer, BlankPostBodiesLeaveTheColumnEmpty) {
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
    EXPECT_EQ(!value.isNull(), cases[row].Stored) << row;
    if (cases[row].Stored) {
      EXPECT_EQ(value.toByteArray(), cases[row].Post);
    }
  }
}

TEST_F(Writer, CorruptGzipIsStoredAsReceivedAndLogged) {
  TDocument bad;
  bad.URL = "http://example.test/bad";
  bad.Body =
      std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "garbage that is not deflate";
  bad.Response = {"HTTP/1.1 200 OK", "Content-Encoding: gzip", "Content-Type: text/html"};
  Record(bad);
  ExpectErrorLine(
      "http://example.test/bad: Decompression error: the gzip body is stored as "
      "received");
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentEncoding).toByteArray(), "gzip");
  EXPECT_EQ(Content(0), QByteArray::fromStdString(bad.Body));
  EXPECT_EQ(Value(0, THTTPLogColumn::Outcome).toByteArray(), "stored as received: corrupt gzip");
  EXPECT_TRUE(Value(0, THTTPLogColumn::DecodedLength).isNull());
}

// Documents handed while the writer is held queue up, and are stored in hand-off order, several
// per transaction.
TEST_F(Writer, QueueKeepsHandOffOrderAndBatches) {
  std::atomic<int> commits{0};
  QObject::connect(
      &Store.Writer, &THTTPLogWriter::RowsAdded, &Store.Writer,
      [&commits](int) { commits.fetch_add(1); }, Qt::DirectConnection);
  constexpr int kDocuments = 60;
  {
    const std::lock_guard<std::mutex> hold(Store.Writer.WriteLock());
    for (int i = 0; i < kDocuments; ++i) {
      TDocument doc;
      doc.URL = "http://example.test/" + std::to_string(i);
      Report(Store.TrafficToDB, doc);
    }
    EXPECT_EQ(Store.Writer.Queued(), kDocuments);
  }
  ASSERT_TRUE(Store.Drain());
  ASSERT_EQ(Rows(), kDocuments);
  for (int i = 0; i < kDocuments; ++i) {
    EXPECT_EQ(Value(i, THTTPLogColumn::URL).toByteArray(),
              "http://example.test/" + QByteArray::number(i));
  }
  EXPECT_LT(commits.load(), kDocuments / 2);  // batched, not one transaction per document
  EXPECT_EQ(Store.Writer.RowsWritten(), kDocuments);
}

class SmallQueue : public Writer {
 protected:
  static TLogWriterLimits Limits() {
    TLogWriterLimits limits;
    limits.MaxQueuedDocuments = 4;
    limits.MaxQueuedBytes = 64 * 1024;
    limits.MaxContent = 1 << 20;
    return limits;
  }
  SmallQueue() : Writer(Limits()) {}
};

// A full queue makes the handing thread wait; nothing is dropped, and every document is stored
// once the writer goes on.
TEST_F(SmallQueue, FullQueueMakesHandOffWaitAndLosesNothing) {
  constexpr int kDocuments = 12;
  std::atomic<int> handed{0};
  std::unique_lock<std::mutex> hold(Store.Writer.WriteLock());
  std::thread connection([&] {
    for (int i = 0; i < kDocuments; ++i) {
      TDocument doc;
      doc.URL = "http://example.test/" + std::to_string(i);
      doc.Body = std::string(i == 5 ? 200000 : 100, 'b');  // one larger than the byte bound
      Report(Store.TrafficToDB, doc);
      handed.fetch_add(1);
    }
  });
  QDeadlineTimer settle(2000);
  while (handed.load() < 4 && !settle.hasExpired()) QThread::msleep(5);
  QThread::msleep(100);
  EXPECT_EQ(handed.load(), 4);  // the fifth waits for room
  EXPECT_EQ(Store.Writer.Queued(), 4);
  hold.unlock();
  connection.join();
  ASSERT_TRUE(Store.Drain());
  ASSERT_EQ(Rows(), kDocuments);
  for (int i = 0; i < kDocuments; ++i) {
    EXPECT_EQ(Value(i, THTTPLogColumn::URL).toByteArray(),
              "http://example.test/" + QByteArray::number(i));
  }
}

// A gzip body inflating past the limit is stored as received; a body longer than the limit is
// stored up to it; both are noted in error.log with their URL.
TEST_F(SmallQueue, BombAndOverLimitBody) {
  TDocument bomb;
  bomb.URL = "http://example.test/bomb";
  bomb.Body = MakeGzip(QByteArray(64 << 20, 'z')).toStdString();
  bomb.Response = {"HTTP/1.1 200 OK", "Content-Encoding: gzip"};
  Record(bomb);
  ExpectErrorLine(
      "http://example.test/bomb: the gzip body inflates to more than 1 MiB, it is "
      "stored as received (compressed)");
  TDocument big;
  big.URL = "http://example.test/big";
  big.Body = std::string((1 << 20) + 5000, 'B');
  Record(big);
  ExpectErrorLine(
      "http://example.test/big: the body is longer than 1 MiB, only its first 1 MiB "
      "are stored, as received");
  EXPECT_EQ(Store.ErrorLog().count("\r\n"), 2);  // both failures are kept
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Content(0), QByteArray::fromStdString(bomb.Body));
  EXPECT_EQ(Value(0, THTTPLogColumn::ContentEncoding).toByteArray(), "gzip");
  EXPECT_EQ(Content(1), QByteArray(1 << 20, 'B'));
  EXPECT_EQ(Value(1, THTTPLogColumn::ContentLength).toLongLong(), (1 << 20) + 5000);
  EXPECT_EQ(Value(1, THTTPLogColumn::WireLength).toLongLong(), (1 << 20) + 5000);
  EXPECT_EQ(Value(1, THTTPLogColumn::DecodedLength).toLongLong(), (1 << 20) + 5000);
  EXPECT_EQ(Value(1, THTTPLogColumn::Outcome).toByteArray(), "cut at 1 MiB (1,053,576 bytes)");
}

// A full disk (the file held to a few more pages): recording pauses and says so once, later
// documents are dropped at once without holding up their connections, the refused batch is
// stored when space comes back, and the drops are counted in error.log.
class FullDisk : public Writer {
 protected:
  static TLogWriterLimits Limits() {
    TLogWriterLimits limits;
    limits.FullDiskRetryMs = 100;
    return limits;
  }
  FullDisk() : Writer(Limits()) {}
  bool WaitPaused(bool APaused) {
    for (int i = 0; i < 400 && Store.Writer.Paused() != APaused; ++i) QThread::msleep(25);
    return Store.Writer.Paused() == APaused;
  }
};

TEST_F(FullDisk, RecordingPausesIsToldOnceAndResumesByItself) {
  std::atomic<int> paused{0};
  std::atomic<qint64> dropped{-1};
  QObject::connect(
      &Store.Writer, &THTTPLogWriter::RecordingPaused, &Store.Writer,
      [&](const QString& AMessage) {
        EXPECT_EQ(AMessage, QStringLiteral("Recording paused: the disk is full"));
        paused.fetch_add(1);
      },
      Qt::DirectConnection);
  QObject::connect(
      &Store.Writer, &THTTPLogWriter::RecordingResumed, &Store.Writer,
      [&](qint64 ADropped) { dropped.store(ADropped); }, Qt::DirectConnection);
  Record(TDocument());
  ASSERT_EQ(Rows(), 1);
  {
    const std::lock_guard<std::mutex> hold(Store.Writer.WriteLock());
    Store.WriteTable.SetMaxPageCount(PageCount() + 2);
  }
  TDocument big;
  big.URL = "http://example.test/big";
  big.Body = std::string(1 << 20, 'm');
  Report(Store.TrafficToDB, big);
  ASSERT_TRUE(WaitPaused(true));
  EXPECT_TRUE(Store.ErrorLog().contains("Recording paused: the disk is full"));
  for (int i = 0; i < 3; ++i) Report(Store.TrafficToDB, TDocument());  // dropped, never blocked
  QThread::msleep(300);  // a few failed retries: still paused, told once
  EXPECT_TRUE(Store.Writer.Paused());
  EXPECT_EQ(paused.load(), 1);
  {
    const std::lock_guard<std::mutex> hold(Store.Writer.WriteLock());
    Store.WriteTable.SetMaxPageCount(1 << 30);
  }
  ASSERT_TRUE(WaitPaused(false));
  ASSERT_TRUE(Store.Drain());
  EXPECT_EQ(dropped.load(), 3);
  EXPECT_TRUE(Store.ErrorLog().contains(
      "Recording resumed: 3 documents were not recorded while the disk was full"))
      << Store.ErrorLog().constData();
  ASSERT_EQ(Rows(), 2);  // the first row kept, the refused one stored whole after the pause
  EXPECT_EQ(Value(1, THTTPLogColumn::URL).toByteArray(), "http://example.test/big");
  EXPECT_EQ(Content(1), QByteArray(1 << 20, 'm'));
  Record(TDocument());  // recording goes on
  EXPECT_EQ(Rows(), 3);
}

// Another program holding the write lock delays the rows; none is lost once it lets go.
TEST_F(Writer, HeldWriteLockDelaysButLosesNothing) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(Store.Database.FileName()).constData(), &other),
            SQLITE_OK);
  // The writer indexes while idle and may hold the lock for a moment.
  sqlite3_busy_timeout(other, 5000);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int i = 0; i < 3; ++i) Report(Store.TrafficToDB, TDocument());
  QThread::msleep(300);
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Store.Writer.Queued(), 3);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(Store.Drain());
  EXPECT_EQ(Rows(), 3);
  EXPECT_TRUE(Store.ErrorLog().isEmpty());
}

// A long read by another program keeps the journal from being reset, so it grows by what is
// written meanwhile; once the reader ends, the journal is cut back to its size limit.
TEST_F(Writer, JournalShrinksBackAfterALongReader) {
  const QString wal = Store.Database.FileName() + QStringLiteral("-wal");
  const auto writeMegabytes = [this](int ACount) {
    for (int i = 0; i < ACount; ++i) {
      TDocument doc;
      doc.Body = std::string(1 << 20, char('a' + i % 26));
      Report(Store.TrafficToDB, doc);
    }
    ASSERT_TRUE(Store.Drain());
  };
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(Store.Database.FileName()).constData(), &reader,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM HTTPLog;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  writeMegabytes(90);
  EXPECT_GT(QFileInfo(wal).size(), 85 << 20);  // the cost of the long reader
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  writeMegabytes(30);
  EXPECT_LE(QFileInfo(wal).size(), 70 << 20);
  EXPECT_EQ(Rows(), 120);
}

// Every byte value in URL, headers, POST data and Content comes back exactly, through this
// program and through Python's sqlite3 with default settings; length() counts a body's bytes.
TEST_F(Writer, AnySQLiteClientReadsEveryByteBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  TDocument doc;
  doc.URL = all;
  doc.Request = {all};
  doc.Response = {"HTTP/1.1 200 OK", all};
  doc.Operation = "POST";
  doc.Post = all;
  doc.Body = all;
  Record(doc);
  ASSERT_EQ(Rows(), 1);
  const QByteArray bytes = QByteArray::fromStdString(all);
  EXPECT_EQ(Value(0, THTTPLogColumn::URL).toByteArray(), bytes);
  EXPECT_EQ(Value(0, THTTPLogColumn::RequestHeader).toByteArray(), bytes + "\r\n");
  EXPECT_EQ(Value(0, THTTPLogColumn::PostParameters).toByteArray(), bytes);
  EXPECT_EQ(Content(0), bytes);
  Store.Writer.Stop();
  Store.Database.Disconnect();

  const char* script = R"(
import sqlite3, sys
all_bytes = bytes(range(256))
con = sqlite3.connect(sys.argv[1])
n = 0
for row in con.execute("SELECT * FROM HTTPLog"):
    n += 1
url, req, resp, post, content = con.execute(
    "SELECT URL, RequestHeader, ResponseHeader, PostParameters, Content FROM HTTPLog").fetchone()
assert url.encode("latin-1") == all_bytes, "URL"
assert req.encode("latin-1") == all_bytes + b"\r\n", "RequestHeader"
assert resp.encode("latin-1") == b"HTTP/1.1 200 OK\r\n" + all_bytes + b"\r\n", "ResponseHeader"
assert post == all_bytes, "PostParameters"
assert content == all_bytes, "Content"
lengths = con.execute("SELECT length(Content), length(PostParameters) FROM HTTPLog").fetchone()
assert lengths == (256, 256), lengths
sizes = con.execute("SELECT RequestLength, WireLength, DecodedLength, Outcome, TimeWait "
                    "FROM HTTPLog").fetchone()
assert sizes == (256, 256, 256, None, None), sizes
print("ok", n)
)";
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"), QString::fromLatin1(script), Store.Database.FileName()});
  ASSERT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(python.readAllStandardOutput().trimmed(), "ok 1")
      << python.readAllStandardError().constData();
}

TEST_F(Writer, FolderAndFilesAreTheUsersOnly) {
  TDocument bad;
  bad.Body = "abc this body was never compressed, it is plain text";
  bad.Response = {"HTTP/1.1 200 OK", "Content-Encoding: gzip"};
  Record(bad);  // leaves an error.log
  EXPECT_EQ(Mode(Store.Database.Directory()), 0700);
  for (const QString& file :
       {Store.Database.FileName(), Store.Database.FileName() + QStringLiteral("-wal"),
        Store.AppDir() + QStringLiteral("error.log")}) {
    EXPECT_EQ(Mode(file), 0600) << file.toStdString();
  }
}

TEST_F(Writer, ConcurrentConnectionThreadsEachGetTheirRow) {
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        TDocument doc;
        doc.URL = "http://example.test/" + std::to_string(t) + "/" + std::to_string(i);
        Report(Store.TrafficToDB, doc);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(Store.Drain());
  ASSERT_EQ(Rows(), kThreads * kEach);
  std::set<QByteArray> urls;
  for (int row = 0; row < Rows(); ++row) urls.insert(Value(row, THTTPLogColumn::URL).toByteArray());
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(Writer, StopStoresEverythingQueuedAndLaterDocumentsAreDropped) {
  {
    const std::lock_guard<std::mutex> hold(Store.Writer.WriteLock());
    for (int i = 0; i < 20; ++i) Report(Store.TrafficToDB, TDocument());
    Store.Writer.RequestStop();
    EXPECT_FALSE(Store.Writer.WaitStopped(50));  // still holding twenty
  }
  Store.Writer.Stop();
  EXPECT_EQ(Store.Writer.RowsWritten(), 20);
  Report(Store.TrafficToDB, TDocument());  // the writer is stopped: dropped, nothing waits
  Store.Browse.AppendNewRows();
  EXPECT_EQ(Store.Browse.RecordCount(), 20);
}

// Idle work while documents keep coming: the search index waits for a pause, except for one step
// now and then, so that it neither slows a flow of traffic nor falls behind for good. Traffic
// that begins after the writer has long been idle gets that step only after the interval, not
// with its first document.
TEST(WriterIdleWork, IndexWaitsForAPauseButNotForever) {
  const struct {
    const char* Name;
    int UnderLoadMs;
    int IdleFirstMs;  // the writer idles this long before the traffic
    int TrafficMs;
    bool IndexedDuringTraffic;
  } cases[] = {
      {"no pause, no step due: nothing indexed", 60000, 0, 1500, false},
      {"no pause, a step every 100 ms: the index advances", 100, 0, 1500, true},
      {"traffic after a long idle: no step before the interval", 800, 1000, 500, false},
  };
  for (const auto& c : cases) {
    TLogWriterLimits limits;
    limits.IndexQuietMs = 60000;  // a pause never comes
    limits.IndexUnderLoadMs = c.UnderLoadMs;
    TTempStore store(limits);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(store.Database.FileName()).constData(), &reader,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    QThread::msleep(static_cast<unsigned long>(c.IdleFirstMs));
    // A document every 20 ms for the traffic's time, or until the index has moved.
    int64_t indexed = 0;
    int handed = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.TrafficMs);
    while (std::chrono::steady_clock::now() < until && indexed == 0) {
      TDocument doc;
      doc.URL = "http://example.test/" + std::to_string(handed++);
      Report(store.TrafficToDB, doc);
      QThread::msleep(20);
      indexed = httplog_search::Progress(reader).IndexedTo;
    }
    sqlite3_close(reader);
    EXPECT_EQ(indexed > 0, c.IndexedDuringTraffic) << c.Name << ", " << handed << " handed";
    ASSERT_TRUE(store.Drain()) << c.Name;
    EXPECT_EQ(store.Rows(), handed) << c.Name;
  }
}

// After a pause the rows are in the database file itself, not only in its journal: what an
// unexpected power-off spares does not depend on how much traffic came since the last copy.
TEST_F(Writer, RowsAreCopiedIntoTheFileAfterAPause) {
  for (int i = 0; i < 5; ++i) Report(Store.TrafficToDB, TDocument());
  ASSERT_TRUE(Store.Drain());
  const QString copy = Store.Dir.path() + QStringLiteral("/alone.db");
  int rows = -1;
  for (int i = 0; i < 100 && rows != 5; ++i) {
    QThread::msleep(50);
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(Store.Database.FileName(), copy));  // without its journal
    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM HTTPLog", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      rows = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  EXPECT_EQ(rows, 5);
}

// Start-up: a check is due only when the last run did not disconnect; Reset leaves a small file.
TEST(WriterStartUp, CleanAndUncleanStartsAndASmallFileAfterReset) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/Database");
  {
    TDatabase db;
    db.SetDirectory(folder);
    db.Connect();
    EXPECT_FALSE(db.UncleanClose());  // a new file
    TWriteHTTPLogTable writer(db);
    writer.Open();
    for (int i = 0; i < 300; ++i) AddRow(writer, {{"Content", QByteArray(20000, 'c')}});
  }
  const QString file = folder + QStringLiteral("/HTTPLog.db");
  {
    TDatabase db;
    db.SetDirectory(folder);
    db.Connect();
    EXPECT_FALSE(db.UncleanClose());  // the last run disconnected
    // A run that ends without Disconnect (kill -9) leaves the marker behind.
    QFile marker(file + QStringLiteral("-open"));
    db.Disconnect();
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  }
  TDatabase db;
  db.SetDirectory(folder);
  db.Connect();
  EXPECT_TRUE(db.UncleanClose());
  int ticks = 0;
  EXPECT_TRUE(db.Verify(false, [&ticks] { ++ticks; }));
  EXPECT_GT(ticks, 0);  // the check reports progress
  EXPECT_GT(QFileInfo(file).size(), 5'000'000);
  db.Disconnect();
  db.Empty();
  EXPECT_LT(QFileInfo(file).size(), 100'000);
  EXPECT_LT(QFileInfo(file + QStringLiteral("-wal")).size(), 100'000);
}

// A file written by the previous version (texts as raw bytes, PostParameters as text, columns in
// the described order) is converted on first open, in one go, after a copy is set aside.
TEST(WriterStartUp, PreviousFormatIsConvertedAfterACopyIsSetAside) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/Database");
  const QString file = folder + QStringLiteral("/HTTPLog.db");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QByteArray latin("caf\xe9 \xff\x80", 7);
  {
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &old), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(old,
                           "PRAGMA journal_mode=WAL;"
                           "CREATE TABLE HTTPLog (VantrelIP TEXT, ClientIP TEXT, DateTime TEXT NOT "
                           "NULL, Elapsed INTEGER, HTTP TEXT, RequestHeader TEXT, ResponseHeader "
                           "TEXT, PostParameters TEXT, URL TEXT, Content BLOB, ContentType TEXT, "
                           "ContentFileExtension TEXT, ContentEncoding TEXT, StatusCode INTEGER, "
                           "ContentLength INTEGER);"
                           "CREATE INDEX HTTPLogDateTime ON HTTPLog (DateTime);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(old,
                                 "INSERT INTO HTTPLog (DateTime, HTTP, URL, PostParameters, "
                                 "Content, StatusCode) VALUES ('2024-01-02 03:04:05.006', 'POST', "
                                 "?1, ?1, ?1, 200)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, latin.constData(), static_cast<int>(latin.size()), SQLITE_STATIC);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(old);
  }
  QFile original(file);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray before = original.readAll();
  original.close();

  TDatabase db;
  db.SetDirectory(folder);
  db.Connect();
  ASSERT_FALSE(db.ConversionCopyName().isEmpty());
  QFile copy(db.ConversionCopyName());
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), before);
  EXPECT_EQ(Mode(db.ConversionCopyName()), 0600);
  EXPECT_TRUE(db.Verify());
  THTTPLogTable table(db);
  table.Open();
  ASSERT_EQ(table.RecordCount(), 3);
  EXPECT_EQ(table.FieldValue(2, THTTPLogColumn::URL).toByteArray(), latin);
  EXPECT_EQ(table.FieldValue(2, THTTPLogColumn::PostParameters).toByteArray(), latin);
  EXPECT_EQ(table.FieldValue(2, THTTPLogColumn::StatusCode).toInt(), 200);
  table.MoveTo(2);
  EXPECT_EQ(table.CurrentContent(), latin);
  table.Close();
  db.Disconnect();
  // A second open finds the current format: no second copy.
  db.Connect();
  EXPECT_TRUE(db.ConversionCopyName().isEmpty());
}

// A file of the format before the timing, size and outcome columns gains them on first open:
// old rows keep every value (texts not converted twice) and have the new columns NULL.
TEST(WriterStartUp, FormatWithoutTimingsGainsTheNewColumns) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/Database");
  const QString file = folder + QStringLiteral("/HTTPLog.db");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QByteArray utf8("caf\xc3\xa9");  // the file holds UTF-8 text already
  {
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &old), SQLITE_OK);
    const std::string sql =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE HTTPLog (VantrelIP TEXT, ClientIP TEXT, DateTime TEXT NOT NULL, Elapsed "
        "INTEGER, HTTP TEXT, StatusCode INTEGER, ContentLength INTEGER, ContentType TEXT, "
        "ContentFileExtension TEXT, ContentEncoding TEXT, URL TEXT, RequestHeader TEXT, "
        "ResponseHeader TEXT, PostParameters BLOB, Content BLOB);"
        "INSERT INTO HTTPLog (DateTime, HTTP, URL, Content, ContentLength, ContentFileExtension) "
        "VALUES ('2025-01-02 03:04:05.006', 'GET', 'http://x.test/" +
        utf8.toStdString() +
        "', x'00ff', 2, '.htm');"
        "PRAGMA user_version=2;";
    ASSERT_EQ(sqlite3_exec(old, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(old);
  }
  TDatabase db;
  db.SetDirectory(folder);
  db.Connect();
  EXPECT_FALSE(db.ConversionCopyName().isEmpty());
  EXPECT_TRUE(db.Verify());
  THTTPLogTable table(db);
  table.Open();
  ASSERT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(table.FieldValue(0, THTTPLogColumn::URL).toByteArray(), "http://x.test/caf\xe9");
  EXPECT_EQ(table.FieldValue(0, THTTPLogColumn::ContentLength).toLongLong(), 2);
  EXPECT_EQ(table.FieldValue(0, THTTPLogColumn::ContentFileExtension).toByteArray(), ".htm");
  for (const THTTPLogColumn column :
       {THTTPLogColumn::TimeBlocked, THTTPLogColumn::TimeReceive, THTTPLogColumn::WireLength,
        THTTPLogColumn::DecodedLength, THTTPLogColumn::Outcome}) {
    EXPECT_TRUE(table.FieldValue(0, column).isNull()) << HTTPLogColumnName(column).toStdString();
  }
  table.MoveTo(0);
  EXPECT_EQ(table.CurrentContent(), QByteArray("\x00\xff", 2));
  table.Close();
  db.Disconnect();
  db.Connect();
  EXPECT_TRUE(db.ConversionCopyName().isEmpty());
}

}  // namespace
