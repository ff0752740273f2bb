#pragma once
// TLineBuffer: the input buffer of one connection and the line rule that all reads share.
// A line ends at LF; one CR right before the LF is dropped; other CRs stay. At most
// kMaxLineLength bytes may precede the LF (a dropped CR counts). Pure bytes, no sockets, so the
// rule can be fuzzed on its own.
#include <cstddef>
#include <memory>
#include <string>

class TLineBuffer {
 public:
  static constexpr std::size_t kMaxLineLength = 16384;

  // Appends received bytes.
  void Append(const char* AData, std::size_t ASize);
  // Space for a receive of up to ASize bytes at the end; Commit(n) keeps the first n of them.
  char* PrepareAppend(std::size_t ASize);
  void Commit(std::size_t AReceived);

  // Moves the next complete line into ALine and returns true; returns false when no LF is
  // buffered yet. Throws TTooLargeError when the LF lies beyond the limit or more than the limit
  // is buffered without one.
  bool TakeLine(std::string& ALine);

  std::size_t Size() const { return End_ - Start_; }
  // Moves up to AMax buffered bytes to the end of AOut; returns how many.
  std::size_t TakeInto(std::string& AOut, std::size_t AMax);
  // Moves up to AMax buffered bytes to AData; returns how many.
  std::size_t TakeInto(char* AData, std::size_t AMax);

 private:
  void Compact();
  // Compacts and makes room for ASize more bytes after End_.
  void Reserve(std::size_t ASize);
  // Drops the first ACount unread bytes (ACount <= Size()).
  void Consume(std::size_t ACount);

  // Storage: the bytes from Start_ to End_ are unread. It only grows, and is never cleared:
  // space prepared for a receive is written by the receive alone.
  std::unique_ptr<char[]> Data_;
  std::size_t Capacity_ = 0;
  std::size_t Start_ = 0;     // first unread byte
  std::size_t End_ = 0;       // one past the last unread byte
  std::size_t Scanned_ = 0;   // bytes after Start_ already known to hold no LF
  std::size_t Prepared_ = 0;  // size of the last PrepareAppend, until Commit
};
