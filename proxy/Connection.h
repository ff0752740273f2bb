#pragma once
// TConnection: a transport with its input buffer and the read and write rules shared by the
// browser and the origin side. Every failure, and the peer closing before a read is satisfied,
// throws TProxyError; a read that waits past its limit throws TTimeoutError. Used by one thread
// at a time. The transport can be swapped while the connection lives (plain TCP for TLS over the
// same socket); bytes already in the input buffer stay there and are read first.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "proxy/HeaderList.h"
#include "proxy/LineBuffer.h"
#include "proxy/Socket.h"
#include "proxy/Transport.h"

class TConnection {
 public:
  static constexpr std::size_t kReceiveBlock = 32768;
  using TClock = std::chrono::steady_clock;

  // A plain TCP connection over ASocket (may be invalid: a connection not yet opened).
  explicit TConnection(TSocket ASocket);
  explicit TConnection(std::unique_ptr<TTransport> ATransport);

  TTransport& Transport() { return *Transport_; }
  // Puts ATransport under this connection and returns the one it replaces. The input buffer is
  // kept: a TLS transport that takes over the socket is given those bytes by its maker first
  // (TakeInput), when the handshake began in them.
  std::unique_ptr<TTransport> SwapTransport(std::unique_ptr<TTransport> ATransport);
  // Moves every buffered input byte out (for a transport that must see them itself).
  std::string TakeInput();

  TSocket& Socket() { return Transport_->Socket(); }
  int Fd() { return Transport_->Socket().Fd(); }
  bool Open() { return Transport_->Socket().Valid(); }

  // Read limits: every receive waits at most AIdle (zero: no limit) and never past ADeadline
  // (TClock::time_point::max(): none).
  void SetReadIdle(std::chrono::milliseconds AIdle) { Idle_ = AIdle; }
  void SetReadDeadline(TClock::time_point ADeadline) { Deadline_ = ADeadline; }
  // For a transport that keeps a read limit itself: its next receive waits at most ALimit (zero:
  // no limit). Set by every read from the limits above; a reader that receives from the socket
  // directly (splice) sets it first.
  void LimitReceive(std::chrono::milliseconds ALimit);
  // The socket has this receive limit already (an accepted socket inherits its listener's): a
  // read under it sets nothing.
  void AssumeReceiveLimit(std::chrono::milliseconds ALimit) { LimitSet_ = ALimit; }

  // Next line without its terminator (see TLineBuffer); throws when the peer closes first. When
  // VFirstByte is given it receives the moment the line's first byte was at hand.
  std::string ReadLn(TClock::time_point* VFirstByte = nullptr);
  // Appends exactly ACount bytes to AOut, buffered ones first.
  void ReadExactly(std::size_t ACount, std::string& AOut);
  // Receives up to AMax bytes into AData: buffered ones if any, else one receive. Returns how
  // many; 0 when the peer has closed.
  std::size_t ReadSome(char* AData, std::size_t AMax);
  // Bytes a read returns without waiting: the input buffer's and the transport's pending ones.
  // A caller that polls the descriptor must serve these first.
  std::size_t Readable() const { return Input_.Size() + Transport_->Pending(); }
  std::size_t Buffered() const { return Input_.Size(); }
  // Moves up to AMax buffered bytes to the end of AOut; returns how many.
  std::size_t TakeBuffered(std::string& AOut, std::size_t AMax) {
    return Input_.TakeInto(AOut, AMax);
  }

  // Writes block until every byte is handed to the transport. AMoreFollows marks a write that
  // the caller follows at once with another (see TSocket::SendAll).
  // ALine and CR LF as one write.
  void WriteLn(std::string_view ALine, bool AMoreFollows = false);
  // Every line followed by CR LF, as one write; nothing for an empty list.
  void WriteLines(const THeaderList& ALines, bool AMoreFollows = false);
  // The bytes as one write; nothing for an empty block.
  void Write(std::string_view ABytes, bool AMoreFollows = false);

  // Ends the sending direction; reading goes on.
  void ShutdownSend() { Transport_->ShutdownSend(); }
  // Shuts down the sending direction and closes; unread input is discarded.
  void Close() { Transport_->Close(); }

 private:
  // Waits for input within the read limits; throws TTimeoutError when they pass.
  void WaitReadable();
  // How long the next receive may wait under the read limits (zero: no limit); throws
  // TTimeoutError when they have passed already.
  std::chrono::milliseconds ReceiveLimit() const;
  // One receive of up to ASize bytes within the read limits; 0 when the peer closed.
  std::size_t Receive(char* AData, std::size_t ASize);
  // One receive into the input buffer; returns the byte count, 0 when the peer closed.
  std::size_t Fill();

  std::unique_ptr<TTransport> Transport_;
  TLineBuffer Input_;
  std::chrono::milliseconds Idle_{0};
  TClock::time_point Deadline_ = TClock::time_point::max();
  // The limit last given to the transport; -1: none yet.
  std::chrono::milliseconds LimitSet_{-1};
};

// Header block capture: reads lines up to the first empty one (not stored) into AList. A line
// that begins with two dots loses its first dot; every other line is stored as read. Throws
// TTooLargeError when a line is over the line limit or the block (each line counted with its
// CR LF) grows beyond AMaxBlock bytes. VFirstByte as in ReadLn, for the block's first line.
void CaptureHeaderBlock(TConnection& AConnection, THeaderList& AList, std::size_t AMaxBlock,
                        TConnection::TClock::time_point* VFirstByte = nullptr);
// The capture rule for one line; false for the empty line that ends the block.
bool CaptureHeaderLine(std::string ALine, THeaderList& AList);
