/*
 * Keeps unread bytes in one growing array between Start_ and End_, compacting them to the front
 * before any growth. Lines are split with an incremental LF search, so bytes already scanned are
 * not searched again.
 */
#include "proxy/LineBuffer.h"

#include <cstring>
#include <memory>

#include "proxy/ProxyError.h"

namespace {

const char* const kTooLong = "a line longer than 16384 bytes";

}  // namespace

void TLineBuffer::Compact() {
  if (Start_ == 0) return;
  const std::size_t size = Size();
  if (size > 0) std::memmove(Data_.get(), Data_.get() + Start_, size);
  Start_ = 0;
  End_ = size;
}

void TLineBuffer::Reserve(std::size_t ASize) {
  Compact();
  if (Capacity_ >= End_ + ASize) return;
  // Grows to exactly the needed size; the new bytes stay uninitialised, since only received data
  // is written into them.
  std::unique_ptr<char[]> grown = std::make_unique_for_overwrite<char[]>(End_ + ASize);
  if (End_ > 0) std::memcpy(grown.get(), Data_.get(), End_);
  Data_ = std::move(grown);
  Capacity_ = End_ + ASize;
}

void TLineBuffer::Append(const char* AData, std::size_t ASize) {
  Reserve(ASize);
  if (ASize > 0) std::memcpy(Data_.get() + End_, AData, ASize);
  End_ += ASize;
}

char* TLineBuffer::PrepareAppend(std::size_t ASize) {
  Reserve(ASize);
  Prepared_ = ASize;
  return Data_.get() + End_;
}

void TLineBuffer::Commit(std::size_t AReceived) {
  // Only the part of the prepared space that the receive filled becomes unread bytes.
  End_ += AReceived < Prepared_ ? AReceived : Prepared_;
  Prepared_ = 0;
}

bool TLineBuffer::TakeLine(std::string& ALine) {
  const char* base = Data_.get() + Start_;
  const std::size_t size = Size();
  const void* found =
      Scanned_ < size ? std::memchr(base + Scanned_, '\n', size - Scanned_) : nullptr;
  if (found == nullptr) {
    // Nothing buffered so far holds an LF, so if more than the limit is already waiting, no line
    // that ends later can fit.
    if (size > kMaxLineLength) throw TTooLargeError(kTooLong);
    Scanned_ = size;
    return false;
  }
  const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - base);
  // lf counts the CR too: 16384 bytes then LF passes, but 16384 bytes then CR LF (lf 16385)
  // throws.
  if (lf > kMaxLineLength) throw TTooLargeError(kTooLong);
  std::size_t length = lf;
  if (length > 0 && base[length - 1] == '\r') --length;
  ALine.assign(base, length);
  Start_ += lf + 1;
  Scanned_ = 0;
  // An empty buffer resets to the front, so the next receive needs no compaction.
  if (Start_ == End_) Start_ = End_ = 0;
  return true;
}

void TLineBuffer::Consume(std::size_t ACount) {
  Start_ += ACount;
  // The consumed bytes were part of the scanned prefix, so the scan position moves back by the
  // same count.
  Scanned_ = Scanned_ > ACount ? Scanned_ - ACount : 0;
  if (Start_ == End_) Start_ = End_ = 0;
}

std::size_t TLineBuffer::TakeInto(std::string& AOut, std::size_t AMax) {
  const std::size_t count = Size() < AMax ? Size() : AMax;
  AOut.append(Data_.get() + Start_, count);
  Consume(count);
  return count;
}

std::size_t TLineBuffer::TakeInto(char* AData, std::size_t AMax) {
  const std::size_t count = Size() < AMax ? Size() : AMax;
  if (count > 0) std::memcpy(AData, Data_.get() + Start_, count);
  Consume(count);
  return count;
}
