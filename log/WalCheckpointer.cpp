#include "log/WalCheckpointer.h"

#include <pthread.h>
#include <sqlite3.h>

TWalCheckpointer::TWalCheckpointer(std::string AFileName)
    : FileName_(std::move(AFileName)), Thread_([this] { Run(); }) {}

TWalCheckpointer::~TWalCheckpointer() {
  {
    std::lock_guard<std::mutex> lock(Mutex_);
    Stopping_ = true;
  }
  Wake_.notify_one();
  Thread_.join();
}

void TWalCheckpointer::Request() {
  {
    std::lock_guard<std::mutex> lock(Mutex_);
    if (Due_) return;
    Due_ = true;
  }
  Wake_.notify_one();
}

int TWalCheckpointer::Runs() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Runs_;
}

void TWalCheckpointer::Run() {
  pthread_setname_np(pthread_self(), "vantrel-ckpt");
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(Mutex_);
      Wake_.wait(lock, [this] { return Due_ || Stopping_; });
      if (Stopping_) break;
      Due_ = false;
    }
    try {
      if (!Db_) {
        Db_ = sqlite_util::Open(FileName_, SQLITE_OPEN_READWRITE);
        sqlite_util::Exec(Db_.get(), "PRAGMA synchronous=NORMAL",
                          "Could not set up the journal's copier");
      }
      // SQLITE_BUSY (another checkpoint runs) leaves the copy to that one or to the next request.
      sqlite3_wal_checkpoint_v2(Db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } catch (const std::exception&) {
      // The file could not be opened: the writer's own bound on the journal still holds.
      Db_.reset();
    }
    std::lock_guard<std::mutex> lock(Mutex_);
    ++Runs_;
  }
  Db_.reset();
}
