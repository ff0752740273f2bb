// The log-gathering VFS: whatever a connection through it commits is in the files for a plain
// connection at once (the frames reach the log before the commit is published), in commits
// smaller and larger than one gathered write, after a rolled-back transaction whose pages
// spilled into the log, and across checkpoints that restart the log.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/WalWriteBuffer.h"

namespace {

struct TCloser {
  void operator()(sqlite3* ADb) const { sqlite3_close_v2(ADb); }
};
using TDb = std::unique_ptr<sqlite3, TCloser>;

TDb OpenDb(const std::string& APath, const char* AVfs) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(APath.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, AVfs);
  TDb db(raw);
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(raw);
  return db;
}

void Exec(sqlite3* ADb, const std::string& ASql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(ADb, ASql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << ASql << ": " << (error ? error : "");
  sqlite3_free(error);
}

// The blob of row AId: ASize bytes that differ from row to row.
std::string Blob(int AId, int ASize) {
  std::string bytes(static_cast<std::size_t>(ASize), '\0');
  for (int i = 0; i < ASize; ++i) bytes[static_cast<std::size_t>(i)] = char((AId * 31 + i) % 251);
  return bytes;
}

void Insert(sqlite3* ADb, int AId, int ASize) {
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(ADb, "INSERT INTO t (id, b) VALUES (?, ?)", -1, &st, nullptr),
            SQLITE_OK);
  const std::string blob = Blob(AId, ASize);
  sqlite3_bind_int(st, 1, AId);
  sqlite3_bind_blob(st, 2, blob.data(), ASize, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(ADb);
  sqlite3_finalize(st);
}

}  // namespace

TEST(WalWriteBuffer, EveryCommitIsInTheFilesForAPlainConnection) {
  struct TCase {
    int Rows;      // rows in the transaction
    int Size;      // bytes of each row's blob
    bool Commit;   // false: rolled back
    bool Restart;  // a full checkpoint first, so the log starts again from its beginning
  };
  const TCase kCases[] = {
      {1, 10, true, false},       // one small frame
      {40, 4000, true, false},    // more than one gathered write
      {3, 300000, true, false},   // overflow pages, each commit several writes
      {300, 2000, false, false},  // spills into the log (small cache), then rolled back
      {5, 100, true, false},      // over the rolled-back frames
      {20, 5000, true, true},    {1, 10, true, true},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath("wal.db").toStdString();
  TDb writer = OpenDb(path, WalWriteBufferVfs());
  Exec(writer.get(),
       "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=20; "
       "PRAGMA wal_autocheckpoint=0; CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)");
  TDb reader = OpenDb(path, nullptr);
  int next = 1;
  std::vector<std::pair<int, int>> expected;  // the committed rows: id, size
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.Rows << " rows of " << c.Size);
    if (c.Restart) Exec(writer.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
    Exec(writer.get(), "BEGIN IMMEDIATE");
    for (int i = 0; i < c.Rows; ++i) Insert(writer.get(), next + i, c.Size);
    Exec(writer.get(), c.Commit ? "COMMIT" : "ROLLBACK");
    if (c.Commit) {
      for (int i = 0; i < c.Rows; ++i) expected.emplace_back(next + i, c.Size);
    }
    next += c.Rows;
    // Read at once by the plain connection, without closing or checkpointing the writer.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader.get(), "SELECT id, b FROM t ORDER BY id", -1, &st, nullptr),
              SQLITE_OK);
    std::size_t at = 0;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      ASSERT_LT(at, expected.size());
      const auto [id, size] = expected[at++];
      EXPECT_EQ(sqlite3_column_int(st, 0), id);
      const std::string got(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                            static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
      EXPECT_TRUE(got == Blob(id, size)) << "row " << id;
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(reader.get());
    sqlite3_finalize(st);
    EXPECT_EQ(at, expected.size());
  }
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader.get(), "PRAGMA integrity_check", -1, &check, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
}
