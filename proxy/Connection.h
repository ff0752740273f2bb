#pragma once
// TConnection: a socket with its input buffer and the read and write rules shared by the browser
// and the origin side. Reads have no timeout; every failure, and the peer closing before a read
// is satisfied, throws TProxyError. Used by one thread at a time.
#include <cstddef>
#include <string>
#include <string_view>

#include "proxy/HeaderList.h"
#include "proxy/LineBuffer.h"
#include "proxy/Socket.h"

class TConnection {
 public:
  static constexpr std::size_t kReceiveBlock = 32768;

  explicit TConnection(TSocket ASocket) : Socket_(std::move(ASocket)) {}

  TSocket& Socket() { return Socket_; }
  bool Open() const { return Socket_.Valid(); }

  // Next line without its terminator (see TLineBuffer); throws when the peer closes first.
  std::string ReadLn();
  // Appends exactly ACount bytes to AOut, buffered ones first.
  void ReadExactly(std::size_t ACount, std::string& AOut);
  // Appends everything up to the peer's close to AOut.
  void ReadToClose(std::string& AOut);
  // Appends the buffered bytes, or else the bytes of one receive, to AOut; returns how many
  // (0 when the peer has closed).
  std::size_t ReadAvailable(std::string& AOut);
  std::size_t Buffered() const { return Input_.Size(); }

  // Writes block until every byte is handed to the socket. AMoreFollows marks a write that the
  // caller follows at once with another (see TSocket::SendAll).
  // ALine and CR LF as one write.
  void WriteLn(std::string_view ALine, bool AMoreFollows = false);
  // Every line followed by CR LF, as one write; nothing for an empty list.
  void WriteLines(const THeaderList& ALines, bool AMoreFollows = false);
  // The bytes as one write; nothing for an empty block.
  void Write(std::string_view ABytes, bool AMoreFollows = false);

  // Shuts down the sending direction and closes; unread input is discarded.
  void Close() { Socket_.Close(); }

 private:
  // One receive into the input buffer; returns the byte count, 0 when the peer closed.
  std::size_t Fill();
  // One receive of up to AMax bytes appended to AOut; 0 when the peer closed.
  std::size_t ReceiveInto(std::string& AOut, std::size_t AMax);

  TSocket Socket_;
  TLineBuffer Input_;
};

// Reserves room for a body of ASize bytes, on huge pages where the system allows.
void ReserveBody(std::string& ABuffer, std::size_t ASize);

// Header block capture: reads lines up to the first empty one (not stored) into AList. A line
// that begins with two dots loses its first dot; every other line is stored as read.
void CaptureHeaderBlock(TConnection& AConnection, THeaderList& AList);
// The capture rule for one line; false for the empty line that ends the block.
bool CaptureHeaderLine(std::string ALine, THeaderList& AList);
