#include "log/WalWriteBuffer.h"

#include <sqlite3.h>

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr const char* kName = "vantrel-walbuffer";
// Gathered bytes past this go out at once: the default VFS writes at most 128 KiB - 1 bytes per
// call (30 frames of 4 KiB pages).
constexpr std::size_t kCapacity = 0x1ffff;
// The log's room is reserved in steps of this many bytes (one system call per step).
constexpr int kReserveStep = 1 << 20;

sqlite3_vfs* Root = nullptr;  // the default VFS; set once, before the VFS is registered

struct TFile;

// What a write-ahead log's file gathers. Used by the one thread that holds its connection.
struct TLogState {
  std::vector<char> Bytes;     // gathered, not yet written
  sqlite3_int64 At = 0;        // the file offset of Bytes[0]
  sqlite3_int64 Reserved = 0;  // the file's room is reserved up to here
  int Error = SQLITE_OK;       // a write at a barrier failed: the next call on the log reports it
  TFile* Db = nullptr;         // the database file the log belongs to
};

// This VFS's file: the default VFS's file follows it in the same allocation.
struct TFile {
  sqlite3_file Base;
  sqlite3_file* Real;
  TLogState* Log;  // set for a write-ahead log
  TFile* OpenLog;  // for a database file: its log, while open
};

TFile* Of(sqlite3_file* AFile) {
  return reinterpret_cast<TFile*>(AFile);
}
const sqlite3_io_methods* RealMethods(TFile* AFile) {
  return AFile->Real->pMethods;
}

// Writes what AFile (a log) has gathered.
int Flush(TFile* AFile) {
  TLogState& log = *AFile->Log;
  if (log.Bytes.empty()) return SQLITE_OK;
  const int rc = RealMethods(AFile)->xWrite(AFile->Real, log.Bytes.data(),
                                            static_cast<int>(log.Bytes.size()), log.At);
  log.Bytes.clear();
  return rc;
}

// Before any use of a log other than an append: what is gathered is written, and a failure of
// an earlier write at a barrier is reported now.
int Settle(TFile* AFile) {
  if (AFile->Log == nullptr) return SQLITE_OK;
  int rc = Flush(AFile);
  if (rc == SQLITE_OK && AFile->Log->Error != SQLITE_OK) rc = AFile->Log->Error;
  AFile->Log->Error = SQLITE_OK;
  return rc;
}

// Whether the log's file has room (allocated blocks) up to AEnd, so that gathered bytes cannot
// fail for lack of space when they are written later.
bool Reserve(TFile* AFile, sqlite3_int64 AEnd) {
  TLogState& log = *AFile->Log;
  if (AEnd <= log.Reserved) return true;
  sqlite3_int64 want = (AEnd + kReserveStep - 1) / kReserveStep * kReserveStep;
  if (RealMethods(AFile)->xFileControl(AFile->Real, SQLITE_FCNTL_SIZE_HINT, &want) != SQLITE_OK)
    return false;
  log.Reserved = want;
  return true;
}

int Close(sqlite3_file* AFile) {
  TFile* file = Of(AFile);
  const int settled = Settle(file);
  if (file->Log != nullptr) {
    if (file->Log->Db != nullptr) file->Log->Db->OpenLog = nullptr;
    delete file->Log;
    file->Log = nullptr;
  } else if (file->OpenLog != nullptr) {
    file->OpenLog->Log->Db = nullptr;
    file->OpenLog = nullptr;
  }
  const int rc = RealMethods(file)->xClose(file->Real);
  return settled != SQLITE_OK ? settled : rc;
}

int Read(sqlite3_file* AFile, void* AData, int ASize, sqlite3_int64 AOffset) {
  TFile* file = Of(AFile);
  if (const int rc = Settle(file); rc != SQLITE_OK) return rc;
  return RealMethods(file)->xRead(file->Real, AData, ASize, AOffset);
}

int Write(sqlite3_file* AFile, const void* AData, int ASize, sqlite3_int64 AOffset) {
  TFile* file = Of(AFile);
  if (file->Log == nullptr) return RealMethods(file)->xWrite(file->Real, AData, ASize, AOffset);
  TLogState& log = *file->Log;
  const auto size = static_cast<std::size_t>(ASize);
  const bool follows = AOffset == log.At + static_cast<sqlite3_int64>(log.Bytes.size());
  if (!log.Bytes.empty() && (!follows || log.Bytes.size() + size > kCapacity)) {
    if (const int rc = Settle(file); rc != SQLITE_OK) return rc;
  }
  if (size > kCapacity || !Reserve(file, AOffset + ASize)) {
    // Written now, so that a failure (a full disk) reaches SQLite with this write.
    if (const int rc = Settle(file); rc != SQLITE_OK) return rc;
    return RealMethods(file)->xWrite(file->Real, AData, ASize, AOffset);
  }
  if (log.Bytes.empty()) log.At = AOffset;
  const auto* bytes = static_cast<const char*>(AData);
  try {
    if (log.Bytes.capacity() < kCapacity) log.Bytes.reserve(kCapacity);
    log.Bytes.insert(log.Bytes.end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    if (const int rc = Settle(file); rc != SQLITE_OK) return rc;
    return RealMethods(file)->xWrite(file->Real, AData, ASize, AOffset);
  }
  return SQLITE_OK;
}

int Truncate(sqlite3_file* AFile, sqlite3_int64 ASize) {
  TFile* file = Of(AFile);
  if (const int rc = Settle(file); rc != SQLITE_OK) return rc;
  if (file->Log != nullptr) file->Log->Reserved = 0;  // reserved again on the next append
  return RealMethods(file)->xTruncate(file->Real, ASize);
}

int Sync(sqlite3_file* AFile, int AFlags) {
  TFile* file = Of(AFile);
  if (const int rc = Settle(file); rc != SQLITE_OK) return rc;
  return RealMethods(file)->xSync(file->Real, AFlags);
}

int FileSize(sqlite3_file* AFile, sqlite3_int64* ASize) {
  TFile* file = Of(AFile);
  if (const int rc = Settle(file); rc != SQLITE_OK) return rc;
  return RealMethods(file)->xFileSize(file->Real, ASize);
}

int Lock(sqlite3_file* AFile, int ALevel) {
  return RealMethods(Of(AFile))->xLock(Of(AFile)->Real, ALevel);
}
int Unlock(sqlite3_file* AFile, int ALevel) {
  return RealMethods(Of(AFile))->xUnlock(Of(AFile)->Real, ALevel);
}
int CheckReservedLock(sqlite3_file* AFile, int* AResult) {
  return RealMethods(Of(AFile))->xCheckReservedLock(Of(AFile)->Real, AResult);
}

int FileControl(sqlite3_file* AFile, int AOp, void* AArg) {
  TFile* file = Of(AFile);
  if (const int rc = Settle(file); rc != SQLITE_OK) return rc;
  return RealMethods(file)->xFileControl(file->Real, AOp, AArg);
}

int SectorSize(sqlite3_file* AFile) {
  return RealMethods(Of(AFile))->xSectorSize(Of(AFile)->Real);
}
int DeviceCharacteristics(sqlite3_file* AFile) {
  return RealMethods(Of(AFile))->xDeviceCharacteristics(Of(AFile)->Real);
}

int ShmMap(sqlite3_file* AFile, int APage, int APageSize, int AExtend, void volatile** AMapped) {
  return RealMethods(Of(AFile))->xShmMap(Of(AFile)->Real, APage, APageSize, AExtend, AMapped);
}
int ShmLock(sqlite3_file* AFile, int AOffset, int ACount, int AFlags) {
  return RealMethods(Of(AFile))->xShmLock(Of(AFile)->Real, AOffset, ACount, AFlags);
}

// Writes what the log of ADb (a database file) has gathered, from a call that cannot fail: a
// failed write is kept for the log's next call to report.
void FlushLogOf(TFile* ADb) {
  if (ADb->OpenLog == nullptr) return;
  if (const int rc = Flush(ADb->OpenLog); rc != SQLITE_OK) ADb->OpenLog->Log->Error = rc;
}

// SQLite calls the barrier before it makes new frames visible: the log's gathered bytes must be
// in the file by then.
void ShmBarrier(sqlite3_file* AFile) {
  TFile* file = Of(AFile);
  FlushLogOf(file);
  RealMethods(file)->xShmBarrier(file->Real);
}

int ShmUnmap(sqlite3_file* AFile, int ADelete) {
  TFile* file = Of(AFile);
  FlushLogOf(file);
  return RealMethods(file)->xShmUnmap(file->Real, ADelete);
}

int Fetch(sqlite3_file* AFile, sqlite3_int64 AOffset, int ASize, void** APage) {
  TFile* file = Of(AFile);
  if (RealMethods(file)->iVersion < 3) {
    *APage = nullptr;
    return SQLITE_OK;
  }
  return RealMethods(file)->xFetch(file->Real, AOffset, ASize, APage);
}
int Unfetch(sqlite3_file* AFile, sqlite3_int64 AOffset, void* APage) {
  TFile* file = Of(AFile);
  if (RealMethods(file)->iVersion < 3) return SQLITE_OK;
  return RealMethods(file)->xUnfetch(file->Real, AOffset, APage);
}

const sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

int Open(sqlite3_vfs* /*AVfs*/, sqlite3_filename AName, sqlite3_file* AFile, int AFlags,
         int* AOutFlags) {
  TFile* file = Of(AFile);
  file->Base.pMethods = nullptr;
  file->Real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->Log = nullptr;
  file->OpenLog = nullptr;
  const int rc = Root->xOpen(Root, AName, file->Real, AFlags, AOutFlags);
  if (rc != SQLITE_OK) {
    if (file->Real->pMethods != nullptr) file->Real->pMethods->xClose(file->Real);
    return rc;
  }
  if ((AFlags & SQLITE_OPEN_WAL) != 0) {
    file->Log = new (std::nothrow) TLogState;
    if (file->Log == nullptr) {
      file->Real->pMethods->xClose(file->Real);
      return SQLITE_NOMEM;
    }
    // Reservations grow the file in these steps (and a cut of the log keeps whole steps).
    int step = kReserveStep;
    RealMethods(file)->xFileControl(file->Real, SQLITE_FCNTL_CHUNK_SIZE, &step);
    sqlite3_file* db = sqlite3_database_file_object(AName);
    if (db != nullptr && db->pMethods == &kMethods) {
      file->Log->Db = Of(db);
      Of(db)->OpenLog = file;
    }
  }
  file->Base.pMethods = &kMethods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs* /*AVfs*/, const char* AName, int ASync) {
  return Root->xDelete(Root, AName, ASync);
}
int Access(sqlite3_vfs* /*AVfs*/, const char* AName, int AFlags, int* AResult) {
  return Root->xAccess(Root, AName, AFlags, AResult);
}
int FullPathname(sqlite3_vfs* /*AVfs*/, const char* AName, int ASize, char* AOut) {
  return Root->xFullPathname(Root, AName, ASize, AOut);
}
void* DlOpen(sqlite3_vfs* /*AVfs*/, const char* AName) {
  return Root->xDlOpen(Root, AName);
}
void DlError(sqlite3_vfs* /*AVfs*/, int ASize, char* AOut) {
  Root->xDlError(Root, ASize, AOut);
}
void (*DlSym(sqlite3_vfs* /*AVfs*/, void* AHandle, const char* ASymbol))() {
  return Root->xDlSym(Root, AHandle, ASymbol);
}
void DlClose(sqlite3_vfs* /*AVfs*/, void* AHandle) {
  Root->xDlClose(Root, AHandle);
}
int Randomness(sqlite3_vfs* /*AVfs*/, int ASize, char* AOut) {
  return Root->xRandomness(Root, ASize, AOut);
}
int Sleep(sqlite3_vfs* /*AVfs*/, int AMicroseconds) {
  return Root->xSleep(Root, AMicroseconds);
}
int CurrentTime(sqlite3_vfs* /*AVfs*/, double* ANow) {
  return Root->xCurrentTime(Root, ANow);
}
int GetLastError(sqlite3_vfs* /*AVfs*/, int ASize, char* AOut) {
  return Root->xGetLastError(Root, ASize, AOut);
}
int CurrentTimeInt64(sqlite3_vfs* /*AVfs*/, sqlite3_int64* ANow) {
  return Root->xCurrentTimeInt64(Root, ANow);
}

}  // namespace

const char* WalWriteBufferVfs() {
  static std::once_flag once;
  static sqlite3_vfs vfs{};
  std::call_once(once, [] {
    Root = sqlite3_vfs_find(nullptr);
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(TFile)) + Root->szOsFile;
    vfs.mxPathname = Root->mxPathname;
    vfs.zName = kName;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    sqlite3_vfs_register(&vfs, 0);
  });
  return kName;
}
