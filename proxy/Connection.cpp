#include "proxy/Connection.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "proxy/ProxyError.h"

std::size_t TConnection::Fill() {
  char* space = Input_.PrepareAppend(kReceiveBlock);
  std::size_t received = 0;
  try {
    received = Socket_.Recv(space, kReceiveBlock);
  } catch (...) {
    Input_.Commit(0);
    throw;
  }
  Input_.Commit(received);
  return received;
}

std::string TConnection::ReadLn() {
  std::string line;
  while (!Input_.TakeLine(line)) {
    if (Fill() == 0) throw TProxyError("Connection closed gracefully.");
  }
  return line;
}

namespace {

// Bodies are received straight into their buffer, which grows in steps of at most this much:
// few system calls for a large body, and memory that follows what actually arrived.
constexpr std::size_t kBodyStep = 4 * 1024 * 1024;

// Asks for huge pages under a large body buffer: a 100 MB body then costs some fifty page faults
// instead of some twenty-five thousand. Only advice; nothing changes when the system declines.
void AdviseHugePages(std::string& ABuffer) {
  constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  if (ABuffer.capacity() < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(ABuffer.data());
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + ABuffer.capacity()) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Resizes ABuffer to ASize, advising huge pages whenever its storage moved or grew.
void GrowBody(std::string& ABuffer, std::size_t ASize) {
  const char* before = ABuffer.data();
  const std::size_t capacity = ABuffer.capacity();
  if (ASize > capacity) ABuffer.reserve(std::max(ASize, capacity * 2));
  if (ABuffer.data() != before || ABuffer.capacity() != capacity) AdviseHugePages(ABuffer);
  ABuffer.resize(ASize);
}

}  // namespace

void ReserveBody(std::string& ABuffer, std::size_t ASize) {
  ABuffer.reserve(ASize);
  AdviseHugePages(ABuffer);
}

std::size_t TConnection::ReceiveInto(std::string& AOut, std::size_t AMax) {
  const std::size_t old = AOut.size();
  AOut.resize(old + AMax);
  std::size_t received = 0;
  try {
    received = Socket_.Recv(AOut.data() + old, AMax);
  } catch (...) {
    AOut.resize(old);
    throw;
  }
  AOut.resize(old + received);
  return received;
}

void TConnection::ReadExactly(std::size_t ACount, std::string& AOut) {
  ACount -= Input_.TakeInto(AOut, ACount);
  std::size_t filled = AOut.size();
  const std::size_t wanted = filled + ACount;
  try {
    while (filled < wanted) {
      // Grow only when the space made so far is full, so every byte is zeroed once at most.
      if (filled == AOut.size()) GrowBody(AOut, std::min(wanted, filled + kBodyStep));
      const std::size_t received = Socket_.Recv(AOut.data() + filled, AOut.size() - filled);
      if (received == 0) throw TProxyError("Connection closed gracefully.");
      filled += received;
    }
  } catch (...) {
    AOut.resize(filled);
    throw;
  }
}

void TConnection::ReadToClose(std::string& AOut) {
  Input_.TakeInto(AOut, Input_.Size());
  std::size_t filled = AOut.size();
  try {
    for (;;) {
      if (filled == AOut.size()) {
        GrowBody(AOut, filled + std::clamp(filled, kReceiveBlock, kBodyStep));
      }
      const std::size_t received = Socket_.Recv(AOut.data() + filled, AOut.size() - filled);
      if (received == 0) break;
      filled += received;
    }
  } catch (...) {
    AOut.resize(filled);
    throw;
  }
  AOut.resize(filled);
}

std::size_t TConnection::ReadAvailable(std::string& AOut) {
  if (Input_.Size() > 0) return Input_.TakeInto(AOut, Input_.Size());
  return ReceiveInto(AOut, kReceiveBlock);
}

void TConnection::WriteLn(std::string_view ALine, bool AMoreFollows) {
  std::string bytes;
  bytes.reserve(ALine.size() + 2);
  bytes.append(ALine);
  bytes.append("\r\n");
  Socket_.SendAll(bytes.data(), bytes.size(), AMoreFollows);
}

void TConnection::WriteLines(const THeaderList& ALines, bool AMoreFollows) {
  if (ALines.Count() == 0) return;
  const std::string text = ALines.Text();
  Socket_.SendAll(text.data(), text.size(), AMoreFollows);
}

void TConnection::Write(std::string_view ABytes, bool AMoreFollows) {
  if (!ABytes.empty()) Socket_.SendAll(ABytes.data(), ABytes.size(), AMoreFollows);
}

bool CaptureHeaderLine(std::string ALine, THeaderList& AList) {
  if (ALine.empty()) return false;
  if (ALine.size() >= 2 && ALine[0] == '.' && ALine[1] == '.') ALine.erase(0, 1);
  AList.Add(std::move(ALine));
  return true;
}

void CaptureHeaderBlock(TConnection& AConnection, THeaderList& AList) {
  while (CaptureHeaderLine(AConnection.ReadLn(), AList)) {
  }
}
