#pragma once
// THTTPLogWriter: the one thread that writes the traffic log. Connection threads hand it finished
// documents through a queue bounded in documents and in bytes; a hand-off waits while the queue
// is full (backpressure: a flood slows the proxy instead of piling up or being dropped). The
// thread inflates and stores the documents in hand-off order, a batch per transaction, each batch
// committed within BatchMs of taking its first document, and then emits RowsAdded (delivered
// queued to receivers on the GUI thread). While its queue is empty it fills the search index
// (HTTPLogSearch.h) in short steps, so indexing never holds up a document: once no document has
// come for IndexQuietMs, and under unbroken traffic one step every IndexUnderLoadMs, so the
// index neither competes with relaying for the processor nor falls behind for good. After such a
// pause it also copies the journal into the database file (a checkpoint, which syncs the
// journal first), so rows of a burst of traffic are on disk soon after it, not only in the journal.
//
// Nothing is lost silently: a document that cannot be stored whole is stored with what can be
// (without its body, then without its headers and POST data too), and error.log names its URL
// and why. While another program holds the file's write lock the writer waits (the queue fills
// and the proxy slows) rather than store a row without its body.
//
// Stopping closes the intake first: hand-offs waiting on a full queue return at once, their
// documents refused and named in error.log. The thread then has one deadline (StopDeadlineMs)
// to store what is queued; past it, what is left is named in error.log as not recorded, and the
// thread ends even while the write lock is still held elsewhere.
//
// The writer uses the writer handle it is given, opened by Start() and closed by Stop(), and
// touches it only from its thread in between. Start, Stop and the destructor run on one thread
// (the GUI thread, or vantrel-proxy's main thread); Hand, Queued and RowsWritten on any.
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "log/DiskFullPause.h"
#include "log/HTTPLogSearch.h"
#include "log/TrafficDocument.h"
#include "log/WriteHTTPLogTable.h"

struct TLogWriterLimits {
  // The queue's bounds; a document larger than MaxQueuedBytes alone is still taken, alone.
  // Documents count as queued until their batch is committed, so a crash loses at most
  // MaxQueuedDocuments documents. A batch holds at most half the documents and about an eighth
  // of the bytes.
  int MaxQueuedDocuments = 256;
  qsizetype MaxQueuedBytes = qsizetype(64) * 1024 * 1024;
  qsizetype MaxContent = kDefaultMaxContent;  // inflation limit and the longest body stored
  int BatchMs = 50;
  int FullDiskRetryMs = 10000;  // while the disk is full, the writer tries again this often
  int StopDeadlineMs = 5000;    // from RequestStop, for storing what is queued
  int IndexQuietMs = 250;       // indexing waits until no document has come for this long
  int IndexUnderLoadMs = 2000;  // without such a pause, one indexing step this often
};

// What a stop came to, counted from its RequestStop.
struct TWriterStop {
  qint64 Stored = 0;   // rows stored meanwhile
  int NotStored = 0;   // documents queued that could not be stored (deadline, failure)
  int Refused = 0;     // hand-offs released by the closing intake
  bool InTime = true;  // the queue was written out before the deadline
};

class THTTPLogWriter : public QObject {
  Q_OBJECT
 public:
  THTTPLogWriter(TWriteHTTPLogTable& AWriteTable, const QString& AAppDir,
                 const TLogWriterLimits& ALimits = {}, QObject* AParent = nullptr);
  ~THTTPLogWriter() override;  // Stop()

  // Opens the writer handle and starts the thread; throws TStoreError when the file cannot be
  // written (nothing is then recorded, and the caller says so). Nothing when running with its
  // handle open.
  void Start();
  // Closes the intake, lets the thread write what is queued within the deadline, waits for it
  // and closes the writer handle; error.log gets a summary line when anything was not recorded.
  // RequestStop/WaitStopped split it for a caller that shows progress (the countdown).
  TWriterStop Stop();
  void RequestStop();
  bool WaitStopped(int AMilliseconds);  // true once the thread has ended
  // Milliseconds left before the stop's deadline (0 past it; the whole deadline when no stop is
  // under way).
  int StopRemainingMs() const;
  bool Running() const { return Running_.load(); }
  // The store could not write for lack of space: documents are dropped (and counted) until a
  // retry succeeds.
  bool Paused() const { return DiskFull_.Paused(); }

  // Any thread: queues a copy-free hand-off of ADocument, waiting while the queue is full.
  // Returns false when the writer is not running or stops meanwhile: the document is dropped,
  // counted as refused and named in error.log.
  bool Hand(TTrafficDocument&& ADocument);

  int Queued() const;  // documents handed and not yet committed
  qint64 RowsWritten() const { return RowsWritten_.load(); }
  const TLogWriterLimits& Limits() const { return Limits_; }
  void SetLimits(const TLogWriterLimits& ALimits);  // while stopped
  void SetAppDir(const QString& AAppDir);           // where error.log goes; while stopped
  // The thread holds this lock while it writes a batch; a test that takes it holds the writer.
  std::mutex& WriteLock() { return WriteLock_; }

 signals:
  void RowsAdded(int ACount);  // emitted on the writer thread after each commit
  // Emitted on the writer thread, once per pause: AMessage is kDiskFullMessage.
  void RecordingPaused(const QString& AMessage);
  void RecordingResumed(qint64 ADropped);  // the documents dropped during the pause

 private:
  struct TPrepared;
  void Run();
  void WriteBatch();
  bool StoreBatch(std::vector<TPrepared>& VBatch);
  void StoreAlone(TPrepared& VPrepared);
  void Log(const TPrepared& APrepared);
  void FinishBatch(std::vector<TPrepared>& VBatch);  // counts, logs and announces a stored batch
  void RetryHeld();  // the disk-full pause: waits, tries the held batch again
  bool IndexStep();  // one short step of the search index; whether more remains
  // True when the environment sets VANTREL_BENCH_STORE_NOTHING: every document is taken and
  // prepared as usual and then dropped, counted as not stored, so a benchmark can tell storing's
  // share of recording's cost from the rest. Not for use.
  static bool StoresNothing();
  // With Mutex_ held in ALock and the queue empty: waits until idle work is due (true: after a
  // pause, or an index step under unbroken traffic when AIndexBehind) or a document comes or the
  // writer stops (false).
  bool WaitIdleTurn(std::unique_lock<std::mutex>& ALock, bool AIndexBehind);
  // When traffic counts as paused: IndexQuietMs after the last document taken.
  std::chrono::steady_clock::time_point PauseBegins() const;
  bool PastDeadline() const;
  void Refuse(const QByteArray& AURL);

  TWriteHTTPLogTable& WriteTable_;
  QString AppDir_;
  TLogWriterLimits Limits_;
  std::thread Thread_;
  std::atomic<bool> Running_{false};
  std::atomic<qint64> RowsWritten_{0};
  std::atomic<int> NotStored_{0};
  std::atomic<int> Refused_{0};
  std::atomic<bool> StopRequested_{false};
  std::atomic<std::chrono::steady_clock::rep> StopAt_{0};  // steady clock ticks
  // Counters when the stop was requested, for the stop's own counts.
  qint64 RowsAtStop_ = 0;
  int NotStoredAtStop_ = 0;
  int RefusedAtStop_ = 0;
  std::mutex WriteLock_;
  TDiskFullPause DiskFull_;
  std::vector<TPrepared> Held_;   // writer thread: the batch the full disk refused
  std::vector<TPrepared> Batch_;  // writer thread: the batch being written (its room kept)
  bool DiskFullNow_ = false;      // writer thread: the last StoreBatch failed for lack of space
  std::unique_ptr<THTTPLogIndexer> Indexer_;  // the writer thread's
  bool IndexFailed_ = false;                  // the writer thread's: logged once
  // The writer thread's: when it last took a document and last ran an index step.
  std::chrono::steady_clock::time_point LastDocument_;
  std::chrono::steady_clock::time_point LastIndexStep_;

  // Guarded by Mutex_.
  mutable std::mutex Mutex_;
  std::condition_variable NotEmpty_;
  std::condition_variable NotFull_;
  std::condition_variable Drained_;
  std::deque<TTrafficDocument> Queue_;  // handed, not yet taken by the thread
  int Count_ = 0;                       // handed, not yet committed
  qsizetype Bytes_ = 0;
  bool Accepting_ = false;
  bool Stopping_ = false;
  bool Finished_ = true;
  bool WriterWaiting_ = false;  // the thread waits for a document: a hand-off must wake it
  std::size_t LingerWake_ = 0;  // a batch lingers: wake it once this many documents wait
};
