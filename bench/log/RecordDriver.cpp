// Records a fixed number of small documents through the recorder glue and the writer thread, for
// instruction counts: `valgrind --tool=callgrind vantrel_log_record_driver N` at two values of N,
// the difference divided by the difference in N is the recording path's cost per document
// (connection thread's copy and hand-off plus the writer's batch, row and commit). A second
// argument caps the documents per batch (a queue bound of twice that), as under real load, where
// a batch holds what came within a few milliseconds instead of everything queued.
//
// A third argument hands the documents at that many per second (the writer's own batching then
// decides the batch sizes) and prints the process's CPU time (user + system, so the journal's
// writes count too) per document, and the writer thread's own share until its queue is empty
// (what it does after a pause, such as indexing, is left out): compare two builds by alternating
// runs.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "bench/ProcStatCpu.h"
#include "log/Database.h"
#include "log/HTTPLogWriter.h"
#include "log/WriteHTTPLogTable.h"
#include "record/HTTPTrafficToDB.h"

namespace {

// User + system time of this process's thread named vantrel-writer, in microseconds.
double WriterThreadCpu() {
  const QStringList tasks =
      QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& task : tasks) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "vantrel-writer") continue;
    return bench::StatCpuMicros(QStringLiteral("/proc/self/task/%1/stat").arg(task).toStdString());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int perBatch = argc > 2 ? std::atoi(argv[2]) : TLogWriterLimits().MaxQueuedDocuments / 2;
  const int rate = argc > 3 ? std::atoi(argv[3]) : 0;
  if (count <= 0 || count > 10000000 || perBatch <= 0 || perBatch > 100000 || rate < 0 ||
      rate > 1000000) {
    std::fprintf(stderr, "usage: %s DOCUMENTS (1..10000000) [PER-BATCH (1..100000) [PER-SECOND]]\n",
                 argv[0]);
    return 2;
  }
  TLogWriterLimits limits;
  limits.MaxQueuedDocuments = 2 * perBatch;
  QTemporaryDir dir;
  TDatabase database;
  database.SetDirectory(dir.path() + "/Database");
  database.Connect();
  TWriteHTTPLogTable table(database);
  THTTPLogWriter writer(table, dir.path() + "/", limits);
  writer.Start();
  THTTPTrafficToDB recorder(writer);
  THTTPProxyServer server;
  // A browser's request and a small page's answer, as the proxy hands them over.
  THeaderList request, response;
  request.Add("GET http://127.0.0.1:8080/small.html HTTP/1.0");
  request.Add("Host: 127.0.0.1:8080");
  request.Add("User-Agent: ApacheBench/2.3");
  request.Add("Accept: */*");
  response.Add("HTTP/1.1 200 OK");
  response.Add("Server: origin/1.0");
  response.Add("Date: Sat, 12 Dec 2026 21:00:00 GMT");
  response.Add("Content-Type: text/html");
  response.Add("Content-Length: 1024");
  response.Add("Last-Modified: Sat, 12 Dec 2026 20:00:00 GMT");
  response.Add("Connection: close");
  response.Add("ETag: \"675b4a50-400\"");
  response.Add("Accept-Ranges: bytes");
  const std::string body(1024, 'b');
  const auto cpu = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000.0 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
  };
  const double cpuBefore = cpu();
  const double writerBefore = WriterThreadCpu();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (rate > 0)
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / rate));
    auto stream = std::make_unique<TMemoryStream>();
    stream->Data = body;
    recorder.HTTPProxyServerHTTPDocument(server, "127.0.0.1", "127.0.0.1",
                                         "http://127.0.0.1:8080/small.html", stream, request,
                                         response, std::chrono::system_clock::now(), 3, "GET", "");
  }
  double writerCpu = 0;
  if (rate > 0) {
    for (int i = 0; i < 60000 && writer.Queued() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writerCpu = WriterThreadCpu() - writerBefore;
  }
  writer.Stop();
  if (rate > 0) {
    std::printf("%.1f us of CPU per document, %.1f us of it the writer thread's\n",
                (cpu() - cpuBefore) / count, writerCpu / count);
  }
  if (writer.RowsWritten() != count) {
    std::fprintf(stderr, "%lld of %d documents recorded\n",
                 static_cast<long long>(writer.RowsWritten()), count);
    return 1;
  }
  return 0;
}
