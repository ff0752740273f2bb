// InflateGzipBody on a 10 MB body beside zlib's one-call uncompress of the same data, and the
// browse handle's Open and re-order over a large table beside the bare SQLite row id query.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "log/Database.h"
#include "log/GzipInflate.h"
#include "log/HTTPLogTable.h"
#include "log/HTTPLogWriter.h"
#include "log/WriteHTTPLogTable.h"
#include "proxy/LiveExchanges.h"
#include "record/HTTPTrafficToDB.h"

namespace {

// 10 MiB, or 10,485,760 bytes. Body() is cut to exactly this length, the gzip check expects it,
// and both inflate benchmarks count it as the bytes processed per iteration.
constexpr std::size_t kBodySize = 10u * 1024 * 1024;

// Markup-like text with some noise: compresses about as well as a real page.
const QByteArray& Body() {
  // The static is built once, on the first call, and both inflate benchmarks then share the same
  // bytes. The fixed seed 1 gives the same text on every run, so results from different runs
  // compare.
  static const QByteArray body = [] {
    QByteArray text;
    text.reserve(kBodySize);
    std::mt19937 random(1);
    // Each pass adds a whole element of about 40 bytes, so the loop usually overshoots kBodySize.
    // The truncate below brings the text back to the exact size.
    while (static_cast<std::size_t>(text.size()) < kBodySize) {
      text += "<div class=\"row\" id=\"r" + QByteArray::number(random() % 100000) + "\">";
      for (int i = 0; i < 8; ++i) text += char('a' + random() % 26);
      text += "</div>\n";
    }
    text.truncate(kBodySize);
    return text;
  }();
  return body;
}

QByteArray Gzip(const QByteArray& APayload) {
  z_stream stream{};
  // A window bits value of 31 (15 plus 16) makes zlib write a gzip header and trailer instead of a
  // zlib wrapper. That is the format InflateGzipBody is given.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is the largest possible output for this input, so a single deflate call with
  // Z_FINISH fits. The buffer is then cut to total_out.
  QByteArray out(static_cast<qsizetype>(deflateBound(&stream, APayload.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(APayload.constData()));
  stream.avail_in = static_cast<uInt>(APayload.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.truncate(static_cast<qsizetype>(stream.total_out));
  deflateEnd(&stream);
  return out;
}

void BM_ZlibUncompress(benchmark::State& AState) {
  const QByteArray& body = Body();
  // compress2 writes the zlib format, which is what uncompress reads. So the reference handles the
  // same body with a zlib wrapper, not gzip.
  std::vector<Bytef> packed(compressBound(body.size()));
  // This value goes in as the capacity of packed and comes back as the compressed length that
  // uncompress uses.
  uLongf packedSize = packed.size();
  compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(body.constData()),
            body.size(), Z_DEFAULT_COMPRESSION);
  for (auto _ : AState) {
    // The reference gets its output buffer for free: it knows the size in advance.
    std::vector<Bytef> out(kBodySize);
    // This goes in as the capacity and comes back as the number of bytes produced. With a 10 MiB
    // body both are kBodySize.
    uLongf outSize = out.size();
    if (uncompress(out.data(), &outSize, packed.data(), packedSize) != Z_OK) {
      AState.SkipWithError("uncompress failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput is counted in uncompressed bytes, so both benchmarks report output per second.
  AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

void BM_InflateGzipBody(benchmark::State& AState) {
  const QByteArray gzip = Gzip(Body());
  for (auto _ : AState) {
    AState.PauseTiming();
    // Timing is paused for the copy, so only the inflation itself is measured.
    QByteArray work(gzip.constData(),
                    gzip.size());  // replaced by the result: a fresh copy each time
    AState.ResumeTiming();
    InflateGzipBody(work);
    // The inflated body must have the original length, or the timing would describe a failed or
    // partial inflation.
    if (work.size() != static_cast<qsizetype>(kBodySize)) AState.SkipWithError("wrong size");
    benchmark::DoNotOptimize(work.data());
  }
  AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_InflateGzipBody)->Unit(benchmark::kMillisecond);

// One small document's row through the writer handle, as the recorder writes it, beside the bare
// SQLite insert of the same values (both one transaction per row, in the same WAL file setup).
struct TWriteTarget {
  // Members are destroyed in reverse order. So the Writer closes before the Database, and the
  // Database closes before the temporary directory and its files are removed.
  QTemporaryDir Dir;
  TDatabase Database;
  // This initializer runs after Database is constructed but before the constructor body. Open is
  // called only after SetDirectory and Connect.
  TWriteHTTPLogTable Writer{Database};
  TWriteTarget() {
    Database.SetDirectory(Dir.path() + "/Database");
    Database.Connect();
    Writer.Open();
  }
};

void BM_WriterRow(benchmark::State& AState) {
  // Each call of the benchmark function gets a new temporary database, so rows from earlier calls
  // do not grow the table.
  TWriteTarget target;
  // The 33-byte pair is repeated 8 times, giving a 264-byte header used for both request and
  // response.
  const QByteArray header = QByteArray("Host: example.test\r\nAccept: */*\r\n").repeated(8);
  const QByteArray body(1024, 'b');
  const QDateTime now = QDateTime::currentDateTime();
  for (auto _ : AState) {
    TWriteHTTPLogTable& w = target.Writer;
    w.AddRow();
    w.SetFieldValue("VantrelIP", QByteArray("127.0.0.1"));
    w.SetFieldValue("ClientIP", QByteArray("127.0.0.1"));
    w.SetFieldValue("DateTime", now);
    w.SetFieldValue("Elapsed", qlonglong(3));
    w.SetFieldValue("HTTP", QByteArray("GET"));
    w.SetFieldValue("StatusCode", qlonglong(200));
    w.SetFieldValue("ContentType", QByteArray("text/html"));
    w.SetFieldValue("ContentFileExtension", QByteArray(".htm"));
    w.SetFieldValue("RequestHeader", header);
    w.SetFieldValue("ResponseHeader", header);
    // The empty value matches the '' written by the bare insert below.
    w.SetFieldValue("ContentEncoding", QByteArray());
    w.SetFieldValue("ContentLength", qlonglong(1024));
    w.SetFieldValue("URL", QByteArray("http://example.test/small.html"));
    w.SetFieldValue("Content", body);
    w.Save();
  }
}
BENCHMARK(BM_WriterRow);

void BM_SqliteInsertRow(benchmark::State& AState) {
  TWriteTarget target;
  const QByteArray header = QByteArray("Host: example.test\r\nAccept: */*\r\n").repeated(8);
  const QByteArray body(1024, 'b');
  // The timestamp is formatted once, outside the loop, so the bare insert pays no per-row
  // formatting.
  const QByteArray stamp =
      QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz").toLatin1();
  sqlite3_stmt* st = nullptr;
  // Constant values are written into the SQL. Only the timestamp, the two headers and the body are
  // bound.
  sqlite3_prepare_v2(target.Database.Handle(),
                     "INSERT INTO HTTPLog (VantrelIP, ClientIP, DateTime, Elapsed, HTTP, "
                     "RequestHeader, ResponseHeader, URL, Content, ContentType, "
                     "ContentFileExtension, ContentEncoding, StatusCode, ContentLength) VALUES "
                     "('127.0.0.1', '127.0.0.1', ?, 3, 'GET', ?, ?, "
                     "'http://example.test/small.html', ?, 'text/html', '.htm', '', 200, 1024)",
                     -1, &st, nullptr);
  for (auto _ : AState) {
    // SQLITE_STATIC means SQLite does not copy the bytes. The arrays live until after
    // sqlite3_finalize.
    sqlite3_bind_text(st, 1, stamp.constData(), int(stamp.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, header.constData(), int(header.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 3, header.constData(), int(header.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st, 4, body.constData(), int(body.size()), SQLITE_STATIC);
    sqlite3_step(st);
    // Reset lets the prepared statement run again. Binding again on each pass keeps the per-row
    // cost in the timing.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_SqliteInsertRow);

// Small documents through the glue and the writer thread (hand-off, batch, commit), timed until
// the last one is committed; compare with BM_WriterRow (one transaction per row, this thread).
void BM_RecordThroughWriterThread(benchmark::State& AState) {
  QTemporaryDir dir;
  TDatabase database;
  database.SetDirectory(dir.path() + "/Database");
  database.Connect();
  TWriteHTTPLogTable table(database);
  THTTPLogWriter writer(table, dir.path() + "/");
  // The writer thread has to be running before the recorder hands it documents.
  writer.Start();
  THTTPTrafficToDB recorder(writer);
  THTTPProxyServer server;
  THeaderList request, response;
  for (int i = 0; i < 8; ++i) request.Add("Accept: */*");
  response.Add("HTTP/1.1 200 OK");
  response.Add("Content-Type: text/html");
  const std::string body(1024, 'b');
  for (auto _ : AState) {
    // A new stream is made for each document, so no document reuses an earlier one's stream
    // object.
    auto stream = std::make_unique<TMemoryStream>();
    stream->Data = body;
    recorder.HTTPProxyServerHTTPDocument(server, "127.0.0.1", "127.0.0.1",
                                         "http://example.test/small.html", stream, request,
                                         response, std::chrono::system_clock::now(), 3, "GET", "");
  }
  writer.Stop();  // stores everything queued: part of the time measured
  // One iteration is one document, so any shortfall against the iteration count means documents
  // were not stored.
  if (writer.RowsWritten() != static_cast<qint64>(AState.iterations())) {
    AState.SkipWithError("documents missing");
  }
}
// Real time is used because most of the work runs on the writer thread, which the calling thread's
// CPU time would not include.
BENCHMARK(BM_RecordThroughWriterThread)->UseRealTime();

// The live registry's cost per exchange (register at the request line, bytes added while the
// body streams, withdraw after the report) with 8 and 64 connection threads at once on one
// registry; set the time per exchange beside a request's time through the proxy (bench/log/
// run.sh: clients / requests per second) for its share.
void BM_LiveRegistryPerExchange(benchmark::State& AState) {
  // The static registry is shared by all 8 or 64 threads of a run, while each thread has its own
  // exchange.
  static TLiveExchanges registry;
  TExchange exchange;
  exchange.Method = "GET";
  exchange.URL = "http://127.0.0.1:8080/small.html";
  exchange.Times.Began = std::chrono::steady_clock::now();
  for (auto _ : AState) {
    // The scope lasts one iteration, so each pass registers and withdraws the exchange once.
    TLiveScope scope(registry, exchange);
    // Two 1 KiB additions stand for a body that arrives in two pieces.
    exchange.Live->AddBytes(1024);
    exchange.Live->AddBytes(1024);
  }
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_LiveRegistryPerExchange)->Threads(8)->Threads(64)->UseRealTime();

// A table of VANTREL_BENCH_ROWS rows (default 1,000,000), made once per run.
struct TBigTable {
  QTemporaryDir Dir;
  TDatabase Database;
  int Rows = 0;
  TBigTable() {
    const char* env = std::getenv("VANTREL_BENCH_ROWS");
    // If the variable is not a number, atoi gives 0, and the table stays empty.
    Rows = env ? std::atoi(env) : 1000000;
    Database.SetDirectory(Dir.path() + "/Database");
    Database.Connect();
    sqlite3* db = Database.Handle();
    // All inserts share one transaction, so building a million rows does not commit each row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO HTTPLog (VantrelIP, ClientIP, DateTime, Elapsed, HTTP, URL, "
                       "Content, ContentType, ContentFileExtension, StatusCode, ContentLength) "
                       "VALUES ('127.0.0.1', '127.0.0.1', ?, ?, ?, ?, zeroblob(?), 'text/html', ?, "
                       "200, ?)",
                       -1, &st, nullptr);
    std::mt19937 random(3);
    const char* extensions[] = {".htm", ".gif", ".jpg", ".png", ".js", ".css"};
    const QDateTime base = QDateTime::currentDateTime();
    for (int i = 0; i < Rows; ++i) {
      // Rows are 10 ms apart. At the default million rows, the timestamps span 10,000 seconds.
      const QByteArray stamp = base.addMSecs(i * 10).toString("yyyy-MM-dd HH:mm:ss.zzz").toLatin1();
      const QByteArray url = "http://example.test/page/" + QByteArray::number(i);
      // SQLITE_TRANSIENT makes SQLite copy the stamp and URL, which change on each pass. The
      // literals use SQLITE_STATIC.
      sqlite3_bind_text(st, 1, stamp.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 2, random() % 5000);
      // Every tenth row, with i equal to 0, 10, 20 and so on, is a POST.
      sqlite3_bind_text(st, 3, i % 10 == 0 ? "POST" : "GET", -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 4, url.constData(), -1, SQLITE_TRANSIENT);
      // The zero-filled Content is between 200 and 2199 bytes long.
      sqlite3_bind_int(st, 5, 200 + int(random() % 2000));
      // The extension is chosen evenly from six, three of which are images. So
      // BM_BrowseFilterImages matches about half the rows.
      sqlite3_bind_text(st, 6, extensions[random() % 6], -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 7, random() % 1000000);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
};

TBigTable& BigTable() {
  // The table is built on the first call, before that benchmark's timed loop, and every later
  // benchmark reuses it.
  static TBigTable table;
  return table;
}

void BM_SqliteRowIds(benchmark::State& AState) {
  TBigTable& table = BigTable();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(table.Database.Handle(),
                     "SELECT rowid FROM HTTPLog ORDER BY Elapsed DESC, rowid", -1, &st, nullptr);
  for (auto _ : AState) {
    std::vector<int64_t> ids;
    while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
    sqlite3_reset(st);
    // The full row count shows the query ran to the end and was not stopped early.
    if (static_cast<int>(ids.size()) != table.Rows) AState.SkipWithError("wrong count");
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_SqliteRowIds)->Unit(benchmark::kMillisecond);

void BM_BrowseOpenOrderedByElapsed(benchmark::State& AState) {
  TBigTable& table = BigTable();
  THTTPLogTable browse(table.Database);
  // The order is set once; each Open in the loop uses it.
  browse.SetIndexName("Elapsed");
  for (auto _ : AState) {
    browse.Open();
    // What the list shows first: one screen of rows.
    for (int row = 0; row < 40; ++row) {
      // Reading the URL of the first 40 rows makes Open produce what the list shows first, not
      // only the row order.
      benchmark::DoNotOptimize(browse.FieldValue(row, THTTPLogColumn::URL));
    }
    // The count has to cover the whole table, even though only 40 rows are read.
    if (browse.RecordCount() != table.Rows) AState.SkipWithError("wrong count");
    // Closing on each pass makes the next Open start over instead of reusing the previous result.
    browse.Close();
  }
}
BENCHMARK(BM_BrowseOpenOrderedByElapsed)->Unit(benchmark::kMillisecond);

void BM_BrowseFilterImages(benchmark::State& AState) {
  TBigTable& table = BigTable();
  THTTPLogTable browse(table.Database);
  // Opened once, outside the timing. Each iteration applies the image filter, which keeps about
  // half the rows, and then clears it, so two refilters are measured.
  browse.Open();
  for (auto _ : AState) {
    browse.SetFilter(
        "ContentFileExtension = '.gif' or ContentFileExtension = '.jpg' or ContentFileExtension "
        "= '.png'");
    browse.SetFilter("");
  }
}
BENCHMARK(BM_BrowseFilterImages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Initialize takes out the benchmark's own command-line flags before the benchmarks run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
