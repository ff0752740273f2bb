#pragma once
// TWalCheckpointer: copies a database's write-ahead log into its file on a thread and connection
// of its own. A checkpoint syncs the log, copies its pages and syncs the file: tens of
// milliseconds in which the connection that runs it does nothing else. Run from the writer's
// commit, as SQLite does by default, it held up the writer long enough under steady traffic for
// the writer's queue to fill and the relaying threads to wait on it. Here the writer only asks
// (Request) and goes on appending to the log while the copy runs: SQLite lets one checkpoint run
// beside one writer. A passive checkpoint: it never waits for a reader or the writer, and copies
// what it can.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "log/SqliteUtil.h"

class TWalCheckpointer {
 public:
  explicit TWalCheckpointer(std::string AFileName);
  ~TWalCheckpointer();  // waits for a checkpoint under way
  TWalCheckpointer(const TWalCheckpointer&) = delete;
  TWalCheckpointer& operator=(const TWalCheckpointer&) = delete;

  // Any thread: a checkpoint is due. Returns at once; requests made while one runs are met by
  // one more run after it.
  void Request();
  // Checkpoints run so far (for tests).
  int Runs() const;

 private:
  void Run();
  const std::string FileName_;
  sqlite_util::TConnection Db_;  // the thread's; opened on its first checkpoint
  mutable std::mutex Mutex_;
  std::condition_variable Wake_;
  bool Due_ = false;
  bool Stopping_ = false;
  int Runs_ = 0;
  std::thread Thread_;
};
