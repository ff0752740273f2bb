/*
 * Builds gzip bodies with zlib and keeps a database-backed log store in a temporary folder for the
 * tests. MakeGzip compresses the whole payload in one deflate call, with header fields taken from
 * the options. TTempStore's constructor connects the database, then opens the browsing handle,
 * then starts the writer. Its wait helpers poll every 2 ms until a 20 s deadline.
 */
#include "LogTestSupport.h"

#include <zlib.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <stdexcept>

QByteArray MakeGzip(const QByteArray& APayload, const TGzipOptions& AOptions) {
  z_stream stream{};
  // Window bits 31, which is 15 plus 16, make zlib write a gzip wrapper, and deflateSetHeader
  // needs that wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  gz_header header{};
  // These local copies give zlib writable buffers that outlive the deflate call. An empty option
  // becomes Z_NULL, so its flag stays unset.
  std::string name = AOptions.Name, comment = AOptions.Comment, extra = AOptions.Extra;
  header.name = name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(name.data());
  header.comment = comment.empty() ? Z_NULL : reinterpret_cast<Bytef*>(comment.data());
  header.extra = extra.empty() ? Z_NULL : reinterpret_cast<Bytef*>(extra.data());
  header.extra_len = static_cast<uInt>(extra.size());
  header.hcrc = AOptions.HeaderCrc ? 1 : 0;
  deflateSetHeader(&stream, &header);
  // A single Z_FINISH call must end the stream, so the buffer gets deflateBound plus 1024 bytes.
  // Any result other than Z_STREAM_END throws.
  QByteArray out(static_cast<qsizetype>(deflateBound(&stream, APayload.size()) + 1024), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(APayload.constData()));
  stream.avail_in = static_cast<uInt>(APayload.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.truncate(static_cast<qsizetype>(stream.total_out));
  return out;
}

TTempStore::TTempStore(const TLogWriterLimits& ALimits)
    : Writer(WriteTable, Dir.path() + QStringLiteral("/"), ALimits) {
  Database.SetDirectory(Dir.path() + QStringLiteral("/Database"));
  Database.Connect();
  Browse.Open();
  Writer.Start();
}

QByteArray TTempStore::ErrorLog() const {
  QFile file(AppDir() + QStringLiteral("error.log"));
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

bool TTempStore::Drain() {
  QDeadlineTimer deadline(20000);
  while (Writer.Queued() > 0 && !deadline.hasExpired()) QThread::msleep(2);
  return Writer.Queued() == 0;
}

bool TTempStore::WaitRows(int ARows) {
  QDeadlineTimer deadline(20000);
  while (Rows() < ARows && !deadline.hasExpired()) QThread::msleep(2);
  // A true result also needs Drain, so the writer's queue must be empty as well as the rows being
  // visible.
  return Rows() >= ARows && Drain();
}

int TTempStore::Rows() {
  Browse.AppendNewRows();
  return Browse.RecordCount();
}
