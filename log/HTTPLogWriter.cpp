#include "log/HTTPLogWriter.h"

#include <pthread.h>
#include <sqlite3.h>

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <chrono>

#include "log/ErrorLog.h"

namespace {

using TClock = std::chrono::steady_clock;

// With the queue empty, a batch sleeps this long (no wake-up per hand-off) and then takes what
// came meanwhile before it commits: under load a commit carries many documents instead of one,
// and the connection threads wake the writer once per batch, not once per document. A commit
// writes every page the batch changed (the table's last pages and a leaf of each order, whole
// pages each time), so its cost per document falls as the batch grows: most of the 50 ms
// allowed, leaving the rest for the writing. Under a flood it is cut short (see WriteBatch).
constexpr auto kLinger = std::chrono::milliseconds(40);

QString Reason(const std::exception& AError) {
  return QString::fromLocal8Bit(AError.what());
}

// Another program holds the write lock.
bool IsBusy(const std::exception& AError) {
  const auto* store = dynamic_cast<const TStoreError*>(&AError);
  return store && (store->Code() == SQLITE_BUSY || store->Code() == SQLITE_LOCKED);
}

}  // namespace

struct THTTPLogWriter::TPrepared {
  THTTPLogRow Row;
  std::shared_ptr<const std::string> ContentOwner;  // the bytes Row's Content may read in place
  std::shared_ptr<const std::string> PostOwner;     // the same for PostParameters
  std::shared_ptr<const char[]> TextOwner;          // the same for the texts and URL
  QByteArray URL;
  qsizetype Bytes = 0;
  std::vector<QString> Notes;
  bool Stored = false;
};

THTTPLogWriter::THTTPLogWriter(TWriteHTTPLogTable& AWriteTable, const QString& AAppDir,
                               const TLogWriterLimits& ALimits, QObject* AParent)
    : QObject(AParent), WriteTable_(AWriteTable), AppDir_(AAppDir), Limits_(ALimits) {}

THTTPLogWriter::~THTTPLogWriter() {
  Stop();
}

void THTTPLogWriter::SetLimits(const TLogWriterLimits& ALimits) {
  if (Running()) throw std::logic_error("The log writer's limits change only while it is stopped");
  Limits_ = ALimits;
}

void THTTPLogWriter::SetAppDir(const QString& AAppDir) {
  if (Running()) throw std::logic_error("The log writer's folder changes only while it is stopped");
  AppDir_ = AAppDir;
}

void THTTPLogWriter::Start() {
  if (Running()) {
    if (WriteTable_.Active()) return;
    // The database was disconnected under the writer: start again on a fresh connection.
    Stop();
  }
  StopRequested_.store(false);
  WriteTable_.SetGiveUp([this] { return PastDeadline(); });
  WriteTable_.Open();
  // Spool files of bodies that a run which ended before storing them left behind.
  if (!AppDir_.isEmpty()) RemoveLeftSpoolFiles(SpoolFolder(AppDir_));
  DiskFull_.SetRetry(std::chrono::milliseconds(Limits_.FullDiskRetryMs));
  {
    std::lock_guard<std::mutex> lock(Mutex_);
    Accepting_ = true;
    Stopping_ = false;
    Finished_ = false;
  }
  Running_.store(true);
  Thread_ = std::thread([this] { Run(); });
}

void THTTPLogWriter::RequestStop() {
  std::lock_guard<std::mutex> lock(Mutex_);
  if (!Stopping_) {
    RowsAtStop_ = RowsWritten_.load();
    NotStoredAtStop_ = NotStored_.load();
    RefusedAtStop_ = Refused_.load();
    const auto at = TClock::now() + std::chrono::milliseconds(Limits_.StopDeadlineMs);
    StopAt_.store(at.time_since_epoch().count());
    StopRequested_.store(true);
  }
  Accepting_ = false;
  Stopping_ = true;
  WriterWaiting_ = false;
  NotEmpty_.notify_all();
  NotFull_.notify_all();
}

bool THTTPLogWriter::PastDeadline() const {
  return StopRequested_.load() && TClock::now().time_since_epoch().count() >= StopAt_.load();
}

int THTTPLogWriter::StopRemainingMs() const {
  if (!StopRequested_.load()) return Limits_.StopDeadlineMs;
  const auto left = TClock::duration(StopAt_.load() - TClock::now().time_since_epoch().count());
  return static_cast<int>(
      std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
}

void THTTPLogWriter::Refuse(const QByteArray& AURL) {
  Refused_.fetch_add(1);
  WriteErrorLog(AppDir_, QString::fromLatin1(AURL) +
                             QStringLiteral(": not recorded: the recorder was closing"));
}

bool THTTPLogWriter::WaitStopped(int AMilliseconds) {
  std::unique_lock<std::mutex> lock(Mutex_);
  return Drained_.wait_for(lock, std::chrono::milliseconds(AMilliseconds),
                           [this] { return Finished_; });
}

TWriterStop THTTPLogWriter::Stop() {
  RequestStop();
  if (Thread_.joinable()) Thread_.join();
  if (!Running_.exchange(false)) return {};
  WriteTable_.Close();
  TWriterStop result;
  {
    std::lock_guard<std::mutex> lock(Mutex_);
    result.Stored = RowsWritten_.load() - RowsAtStop_;
    result.NotStored = NotStored_.load() - NotStoredAtStop_;
    result.Refused = Refused_.load() - RefusedAtStop_;
  }
  result.InTime = result.NotStored == 0 || !PastDeadline();
  if (result.NotStored + result.Refused > 0) {
    WriteErrorLog(AppDir_,
                  QStringLiteral("At shutdown %1 documents were not recorded (%2 queued that could "
                                 "not be stored within %3 s, %4 refused while closing); each URL "
                                 "is named above")
                      .arg(result.NotStored + result.Refused)
                      .arg(result.NotStored)
                      .arg(Limits_.StopDeadlineMs / 1000.0)
                      .arg(result.Refused));
  }
  return result;
}

bool THTTPLogWriter::Hand(TTrafficDocument&& ADocument) {
  if (DiskFull_.Drop()) return false;  // relaying goes on; the drop is counted
  const qsizetype bytes = ADocument.Bytes();
  std::unique_lock<std::mutex> lock(Mutex_);
  NotFull_.wait(lock, [&] {
    return !Accepting_ || (Count_ < Limits_.MaxQueuedDocuments &&
                           (Count_ == 0 || Bytes_ + bytes <= Limits_.MaxQueuedBytes));
  });
  if (!Accepting_) {
    const QByteArray url = ADocument.URL;
    lock.unlock();
    Refuse(url);
    return false;
  }
  Queue_.push_back(std::move(ADocument));
  ++Count_;
  Bytes_ += bytes;
  // Only a waiting writer needs waking; a busy one finds the document when it looks next.
  if (WriterWaiting_ || (LingerWake_ > 0 && Queue_.size() >= LingerWake_)) {
    LingerWake_ = 0;
    NotEmpty_.notify_one();
  }
  return true;
}

int THTTPLogWriter::Queued() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Count_;
}

void THTTPLogWriter::Run() {
  // Named, so the writer's share of the processor can be told apart from the relaying threads'.
  pthread_setname_np(pthread_self(), "vantrel-writer");
  Indexer_ = std::make_unique<THTTPLogIndexer>(
      QFile::encodeName(WriteTable_.Database().FileName()).toStdString());
  bool indexBehind = true;        // rows may wait from an earlier run
  bool checkpointBehind = false;  // rows were committed since the last pause
  // Rows of an earlier run are indexed at once.
  LastDocument_ = TClock::now() - std::chrono::milliseconds(Limits_.IndexQuietMs);
  LastIndexStep_ = TClock::now();
  for (;;) {
    if (!Held_.empty()) {
      RetryHeld();
      continue;
    }
    {
      std::unique_lock<std::mutex> lock(Mutex_);
      WriterWaiting_ = true;
      while (Queue_.empty() && !Stopping_ && (indexBehind || checkpointBehind) &&
             WaitIdleTurn(lock, indexBehind)) {
        const bool paused = TClock::now() >= PauseBegins();
        lock.unlock();
        if (paused && checkpointBehind) {
          WriteTable_.Checkpoint();
          checkpointBehind = false;
        } else if (indexBehind) {
          indexBehind = IndexStep();
          LastIndexStep_ = TClock::now();
          // The index caught up after a pause: its pages go into the file now, so the journal
          // starts afresh and the next burst's commits neither append to it nor pay for
          // copying the index's pages when it reaches its bound.
          if (paused && !indexBehind) checkpointBehind = true;
        }
        lock.lock();
      }
      NotEmpty_.wait(lock, [this] { return !Queue_.empty() || Stopping_; });
      WriterWaiting_ = false;
      if (Queue_.empty()) break;  // stopping, and everything is written
    }
    // Traffic that begins after a pause waits a whole IndexUnderLoadMs for its first index
    // step, as if a step had just run: the pause either caught the index up or ran steps until
    // its end, so a burst is not met by a step at once.
    const bool afterPause = TClock::now() >= PauseBegins();
    WriteBatch();
    LastDocument_ = TClock::now();
    if (afterPause) LastIndexStep_ = LastDocument_;
    indexBehind = true;
    checkpointBehind = true;
  }
  Indexer_.reset();
  std::lock_guard<std::mutex> lock(Mutex_);
  Finished_ = true;
  Drained_.notify_all();
}

void THTTPLogWriter::WriteBatch() {
  const std::lock_guard<std::mutex> hold(WriteLock_);
  std::vector<TPrepared>& batch = Batch_;
  batch.clear();
  const auto deadline = TClock::now() + std::chrono::milliseconds(Limits_.BatchMs);
  // Documents queued meanwhile join the batch until its time is up, or until it holds half the
  // queue's bound (the other half stays free for hand-offs while it is written), or an eighth of
  // its bytes: large bodies gain nothing from sharing a commit, and a commit of moderate size
  // lets the journal be checkpointed and cut back often.
  const std::size_t most = static_cast<std::size_t>(std::max(1, Limits_.MaxQueuedDocuments / 2));
  const qsizetype mostBytes = Limits_.MaxQueuedBytes / 8;
  // No moving of prepared rows as the batch grows; the room is kept from batch to batch, so a
  // batch does not take a hundred kilobytes from the allocator and hand them back.
  batch.reserve(most);
  qsizetype batchBytes = 0;
  bool lingered = false;
  do {
    TTrafficDocument document;
    {
      std::unique_lock<std::mutex> lock(Mutex_);
      if (Queue_.empty() && !batch.empty() && !Stopping_ && !lingered) {
        // Woken early once a batch's worth (half the queue's bound) waits: the other half stays
        // free for hand-offs, so a flood does not hold up the connection threads.
        lingered = true;
        const std::size_t wake = std::max<std::size_t>(1, Limits_.MaxQueuedDocuments / 2);
        LingerWake_ = wake;
        NotEmpty_.wait_until(lock, std::min(deadline, TClock::now() + kLinger),
                             [&] { return Stopping_ || Queue_.size() >= wake; });
        LingerWake_ = 0;
      }
      if (Queue_.empty()) break;
      document = std::move(Queue_.front());
      Queue_.pop_front();
    }
    TPrepared& prepared = batch.emplace_back();  // made in place: a row is 15 values
    prepared.Bytes = document.Bytes();
    batchBytes += prepared.Bytes;
    prepared.URL = document.URL;
    prepared.ContentOwner = document.ContentOwner;
    prepared.PostOwner = document.PostOwner;
    prepared.TextOwner = document.TextOwner;
    try {
      HTTPLogRowOf(document, Limits_.MaxContent, prepared.Row, prepared.Notes);
    } catch (const std::exception& error) {
      // A value that does not fit its column: the row keeps what was set before it.
      prepared.Notes.push_back(Reason(error));
    }
  } while (TClock::now() < deadline && batch.size() < most && batchBytes < mostBytes);

  DiskFullNow_ = false;
  if (StoresNothing()) {
    // Taken and prepared as usual, then dropped: what is left of recording's cost is storing's.
    for (TPrepared& prepared : batch) prepared.Notes.clear();
  } else if (PastDeadline()) {
    for (TPrepared& prepared : batch)
      prepared.Notes.push_back(QStringLiteral("not recorded: the shutdown deadline of %1 s passed")
                                   .arg(Limits_.StopDeadlineMs / 1000.0));
  } else if (!StoreBatch(batch)) {
    if (DiskFullNow_) {
      // Kept, and still counted as queued, until a retry stores it.
      Held_ = std::move(batch);
      batch.clear();  // valid but unspecified after the move
      WriteErrorLog(AppDir_, QString::fromLatin1(kDiskFullMessage));
      DiskFull_.Enter();
      emit RecordingPaused(QString::fromLatin1(kDiskFullMessage));
      return;
    }
    for (TPrepared& prepared : batch) StoreAlone(prepared);
  }
  FinishBatch(batch);
  batch.clear();  // the bodies go now, not with the next batch
}

bool THTTPLogWriter::StoresNothing() {
  static const bool nothing = qEnvironmentVariableIsSet("VANTREL_BENCH_STORE_NOTHING");
  return nothing;
}

void THTTPLogWriter::RetryHeld() {
  {
    std::unique_lock<std::mutex> lock(Mutex_);
    NotEmpty_.wait_until(lock, DiskFull_.NextRetry(), [this] { return Stopping_; });
  }
  const std::lock_guard<std::mutex> hold(WriteLock_);
  std::vector<TPrepared> batch = std::move(Held_);
  Held_.clear();
  DiskFullNow_ = false;
  bool stopping = false;
  if (!StoreBatch(batch)) {
    {
      std::lock_guard<std::mutex> lock(Mutex_);
      stopping = Stopping_;
    }
    if (DiskFullNow_ && !stopping) {
      Held_ = std::move(batch);
      DiskFull_.Retried();
      return;
    }
    // Stopping, or a failure of another kind: each document on its own, failures named.
    for (TPrepared& prepared : batch) StoreAlone(prepared);
  }
  const qint64 dropped = DiskFull_.Resume();
  WriteErrorLog(AppDir_, QStringLiteral("Recording resumed: %1 documents were not recorded while "
                                        "the disk was full")
                             .arg(dropped));
  emit RecordingResumed(dropped);
  FinishBatch(batch);
}

void THTTPLogWriter::FinishBatch(std::vector<TPrepared>& VBatch) {
  std::vector<TPrepared>& batch = VBatch;
  int stored = 0;
  qsizetype bytes = 0;
  for (TPrepared& prepared : batch) {
    bytes += prepared.Bytes;
    if (prepared.Stored) {
      ++stored;
    } else {
      NotStored_.fetch_add(1);
    }
    if (!prepared.Notes.empty()) Log(prepared);
  }
  {
    std::lock_guard<std::mutex> lock(Mutex_);
    Count_ -= static_cast<int>(batch.size());
    Bytes_ -= bytes;
    NotFull_.notify_all();
  }
  if (stored > 0) {
    RowsWritten_.fetch_add(stored);
    emit RowsAdded(stored);
  }
}

// One transaction for the whole batch; false (everything rolled back) when any part fails, and
// the caller then stores each document on its own.
bool THTTPLogWriter::StoreBatch(std::vector<TPrepared>& VBatch) {
  for (;;) {
    try {
      std::vector<const THTTPLogRow*> rows;
      rows.reserve(VBatch.size());
      for (const TPrepared& prepared : VBatch) rows.push_back(&prepared.Row);
      WriteTable_.Begin();
      WriteTable_.InsertRows(rows);
      WriteTable_.Commit();
      for (TPrepared& prepared : VBatch) prepared.Stored = true;
      return true;
    } catch (const std::exception& error) {
      WriteTable_.Rollback();
      if (IsDiskFull(error)) {
        DiskFullNow_ = true;
        return false;
      }
      // Another program holds the write lock: wait for it (the queue fills and the proxy slows)
      // until the shutdown deadline. Anything else: each document is stored on its own.
      if (!IsBusy(error) || PastDeadline()) return false;
    }
  }
}

// Stores what can be stored of one document, in its own transaction: the whole row, else the
// row without its body, else without its headers and POST data too.
void THTTPLogWriter::StoreAlone(TPrepared& VPrepared) {
  using C = THTTPLogColumn;
  static constexpr C kDropped[][4] = {
      {C::Content, C::Content, C::Content, C::Content},
      {C::Content, C::PostParameters, C::RequestHeader, C::ResponseHeader},
  };
  THTTPLogRow row = VPrepared.Row;
  QString firstReason;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      for (const C column : kDropped[attempt - 1])
        row[static_cast<std::size_t>(column)] = QVariant();
    }
    if (PastDeadline()) break;
    try {
      WriteTable_.Insert(row);
      VPrepared.Stored = true;
      if (attempt == 1) {
        VPrepared.Notes.push_back(QStringLiteral("stored without its body: ") + firstReason);
      } else if (attempt == 2) {
        VPrepared.Notes.push_back(
            QStringLiteral("stored without its body, headers and POST data: ") + firstReason);
      }
      return;
    } catch (const std::exception& error) {
      // A held write lock says nothing about the row: the same row again, not a smaller one.
      if (IsBusy(error) && !PastDeadline()) {
        --attempt;
        continue;
      }
      if (firstReason.isEmpty()) firstReason = Reason(error);
      if (IsBusy(error)) break;
    }
  }
  if (firstReason.isEmpty()) {
    firstReason =
        QStringLiteral("the shutdown deadline of %1 s passed").arg(Limits_.StopDeadlineMs / 1000.0);
  }
  VPrepared.Notes.push_back(QStringLiteral("not recorded: ") + firstReason);
}

// Indexing a row costs several times what storing it does (every trigram of its texts goes into
// the index). Run between the documents of a steady flow, it would take the processor from the
// relaying that produces them; after a pause it takes only what is otherwise idle.
bool THTTPLogWriter::WaitIdleTurn(std::unique_lock<std::mutex>& ALock, bool AIndexBehind) {
  auto due = PauseBegins();
  if (AIndexBehind)
    due = std::min(due, LastIndexStep_ + std::chrono::milliseconds(Limits_.IndexUnderLoadMs));
  return !NotEmpty_.wait_until(ALock, due, [this] { return !Queue_.empty() || Stopping_; });
}

TClock::time_point THTTPLogWriter::PauseBegins() const {
  return LastDocument_ + std::chrono::milliseconds(Limits_.IndexQuietMs);
}

bool THTTPLogWriter::IndexStep() {
  if (!WriteTable_.IsOpen()) return false;
  try {
    // Short steps: a document handed meanwhile waits at most one of them.
    return Indexer_->Step(std::chrono::milliseconds(20));
  } catch (const std::exception& error) {
    // Searching still finds the rows not indexed by their URL; the next batch tries again.
    Indexer_->Close();
    // Another connection holding the write lock is no failure: indexing waits for the next
    // idle moment.
    const auto* store = dynamic_cast<const TStoreError*>(&error);
    const int code = store != nullptr ? store->Code() & 0xff : SQLITE_ERROR;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return false;
    if (!IndexFailed_) WriteErrorLog(AppDir_, QStringLiteral("search index: ") + Reason(error));
    IndexFailed_ = true;
    return false;
  }
}

void THTTPLogWriter::Log(const TPrepared& APrepared) {
  QStringList notes;
  for (const QString& note : APrepared.Notes) notes << note;
  WriteErrorLog(AppDir_, QString::fromLatin1(APrepared.URL) + QStringLiteral(": ") +
                             notes.join(QStringLiteral("; ")));
}
