#pragma once
// THTTPLogWriter: the one thread that writes the traffic log. Connection threads hand it finished
// documents through a queue bounded in documents and in bytes; a hand-off waits while the queue
// is full (backpressure: a flood slows the proxy instead of piling up or being dropped). The
// thread inflates and stores the documents in hand-off order, a batch per transaction, each batch
// committed within BatchMs of taking its first document, and then emits RowsAdded (delivered
// queued to receivers on the GUI thread). While its queue is empty it fills the search index
// (HTTPLogSearch.h) in short steps, so indexing never holds up a document.
//
// Nothing is lost silently: a document that cannot be stored whole is stored with what can be
// (without its body, then without its headers and POST data too), and error.log names its URL
// and why. Stop() writes everything queued before it returns.
//
// The writer uses the writer handle it is given, opened by Start() and closed by Stop(), and
// touches it only from its thread in between. Start, Stop and the destructor run on one thread
// (the GUI thread, or vantrel-proxy's main thread); Hand, Queued and RowsWritten on any.
#include <QObject>
#include <QString>
#include <atomic>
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
  // Refuses new documents, lets the thread write everything queued, waits for it and closes
  // the writer handle. RequestStop/WaitStopped split it for a caller that shows progress.
  void Stop();
  void RequestStop();
  bool WaitStopped(int AMilliseconds);  // true once the thread has written everything
  bool Running() const { return Running_.load(); }
  // The store could not write for lack of space: documents are dropped (and counted) until a
  // retry succeeds.
  bool Paused() const { return DiskFull_.Paused(); }

  // Any thread: queues a copy-free hand-off of ADocument, waiting while the queue is full.
  // Returns false (the document is dropped) when the writer is not running or stops meanwhile.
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

  TWriteHTTPLogTable& WriteTable_;
  QString AppDir_;
  TLogWriterLimits Limits_;
  std::thread Thread_;
  std::atomic<bool> Running_{false};
  std::atomic<qint64> RowsWritten_{0};
  std::mutex WriteLock_;
  TDiskFullPause DiskFull_;
  std::vector<TPrepared> Held_;  // writer thread: the batch the full disk refused
  bool DiskFullNow_ = false;     // writer thread: the last StoreBatch failed for lack of space
  std::unique_ptr<THTTPLogIndexer> Indexer_;  // the writer thread's
  bool IndexFailed_ = false;                  // the writer thread's: logged once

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
