/*
 * Wraps a transport with an input buffer and receive limits built from an idle time and an
 * optional deadline. Every receive goes through Receive, which either polls via WaitReadable or
 * hands the limit to the transport through LimitReceive. Fill, ReadLn, ReadExactly and ReadSome
 * take buffered bytes before receiving more, and LimitSet_ caches the limit last given to the
 * transport.
 */
#include "proxy/Connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "proxy/ProxyError.h"

TConnection::TConnection(TSocket ASocket)
    : Transport_(std::make_unique<TPlainTransport>(std::move(ASocket))) {}

TConnection::TConnection(std::unique_ptr<TTransport> ATransport)
    : Transport_(std::move(ATransport)) {}

std::unique_ptr<TTransport> TConnection::SwapTransport(std::unique_ptr<TTransport> ATransport) {
  std::swap(Transport_, ATransport);
  // -1 never equals a computed limit and fails the near-enough test, so the next LimitReceive
  // always passes its limit to the new transport. The old transport is returned to the caller.
  LimitSet_ = std::chrono::milliseconds(-1);
  return ATransport;
}

std::string TConnection::TakeInput() {
  std::string bytes;
  Input_.TakeInto(bytes, Input_.Size());
  return bytes;
}

std::size_t TConnection::Receive(char* AData, std::size_t ASize) {
  std::size_t received = 0;
  // Transports that cannot enforce a receive limit get a non-blocking try first, then a poll
  // bounded by the limit, then a read.
  if (!Transport_->LimitsReceive()) {
    // Under load the bytes are usually there already: take them without a wait first.
    if (Transport_->TryReceive(AData, ASize, received)) return received;
    WaitReadable();
    return Transport_->Receive(AData, ASize);
  }
  // The transport's receive keeps the limit: one blocking call instead of a wait and a read.
  std::chrono::milliseconds limit{0};
  try {
    limit = ReceiveLimit();
  } catch (const TTimeoutError&) {
    // Past the deadline only bytes that are there already count.
    if (Transport_->TryReceive(AData, ASize, received)) return received;
    throw;
  }
  LimitReceive(limit);
  return Transport_->Receive(AData, ASize);
}

void TConnection::LimitReceive(std::chrono::milliseconds ALimit) {
  // A deadline moves the limit a little with every read: a limit already set that is at most
  // 1/32 longer stays, so a kept connection's next request costs no system call for it.
  const bool nearEnough = LimitSet_.count() > 0 && ALimit.count() > 0 && LimitSet_ >= ALimit &&
                          LimitSet_ - ALimit <= ALimit / 32;
  // For example, a limit of 3200 ms keeps an already set 3250 ms (50 ≤ 100) but replaces a set
  // 3400 ms. A zero limit is applied only when it differs exactly.
  if (ALimit == LimitSet_ || nearEnough) return;
  Transport_->SetReceiveLimit(ALimit);
  LimitSet_ = ALimit;
}

std::chrono::milliseconds TConnection::ReceiveLimit() const {
  // Without a deadline, the idle time alone is the limit, with 0 meaning none. With a deadline,
  // the limit is the shorter of the time left and a positive idle time: 2500 ms left and 1000 ms
  // idle give 1000.
  if (Deadline_ == TClock::time_point::max()) return std::max(Idle_, std::chrono::milliseconds(0));
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline_ - TClock::now());
  if (Idle_.count() > 0) left = std::min(left, Idle_);
  if (left.count() <= 0) throw TTimeoutError("the peer sent nothing within the time allowed");
  return left;
}

void TConnection::WaitReadable() {
  if (Idle_.count() <= 0 && Deadline_ == TClock::time_point::max()) return;
  // What the transport holds already (decrypted bytes) never shows on the descriptor.
  if (Transport_->Pending() > 0) return;
  const TClock::time_point until = TClock::now() + ReceiveLimit();
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count();
    if (left <= 0) throw TTimeoutError("the peer sent nothing within the time allowed");
    pollfd waiting{Fd(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) {
      throw TProxyError(std::string("waiting for data failed: ") + std::strerror(errno));
    }
  }
}

std::size_t TConnection::Fill() {
  char* space = Input_.PrepareAppend(kReceiveBlock);
  std::size_t received = 0;
  try {
    received = Receive(space, kReceiveBlock);
  } catch (...) {
    Input_.Commit(0);
    throw;
  }
  Input_.Commit(received);
  return received;
}

std::string TConnection::ReadLn(TClock::time_point* VFirstByte) {
  // The first-byte time is now when bytes are already buffered; otherwise it is the moment a fill
  // brings the first bytes into an empty buffer.
  if (VFirstByte != nullptr && Input_.Size() > 0) *VFirstByte = TClock::now();
  std::string line;
  while (!Input_.TakeLine(line)) {
    const bool first = Input_.Size() == 0;
    // A close before the line is complete throws, even if no byte of the line has arrived.
    if (Fill() == 0)
      throw TProxyError("the other side closed the connection in the middle of a line");
    if (first && VFirstByte != nullptr) *VFirstByte = TClock::now();
  }
  return line;
}

void TConnection::ReadExactly(std::size_t ACount, std::string& AOut) {
  // The buffer grows with what arrives, not with what was announced: a peer that announces a
  // large body and sends little commits little memory.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  // Buffered bytes are taken first; ACount then counts only what must still be received.
  ACount -= Input_.TakeInto(AOut, ACount);
  std::size_t filled = AOut.size();
  const std::size_t wanted = filled + ACount;
  try {
    while (filled < wanted) {
      if (filled == AOut.size()) AOut.resize(std::min(wanted, filled + kStep));
      const std::size_t received = Receive(AOut.data() + filled, AOut.size() - filled);
      if (received == 0) {
        throw TProxyError("the other side closed the connection before the announced " +
                          std::to_string(ACount) + " bytes arrived");
      }
      filled += received;
    }
  } catch (...) {
    // On failure, AOut is trimmed to the bytes actually received, dropping the unfilled space from
    // the last step.
    AOut.resize(filled);
    throw;
  }
}

std::size_t TConnection::ReadSome(char* AData, std::size_t AMax) {
  // Buffered bytes are returned alone, without a receive, so a call may return fewer than AMax
  // bytes even though more could be received.
  if (Input_.Size() > 0) return Input_.TakeInto(AData, AMax);
  return Receive(AData, AMax);
}

void TConnection::WriteLn(std::string_view ALine, bool AMoreFollows) {
  std::string bytes;
  bytes.reserve(ALine.size() + 2);
  bytes.append(ALine);
  bytes.append("\r\n");
  Transport_->SendAll(bytes.data(), bytes.size(), AMoreFollows);
}

void TConnection::WriteLines(const THeaderList& ALines, bool AMoreFollows) {
  if (ALines.Count() == 0) return;
  const std::string text = ALines.Text();
  Transport_->SendAll(text.data(), text.size(), AMoreFollows);
}

void TConnection::Write(std::string_view ABytes, bool AMoreFollows) {
  if (!ABytes.empty()) Transport_->SendAll(ABytes.data(), ABytes.size(), AMoreFollows);
}

bool CaptureHeaderLine(std::string ALine, THeaderList& AList) {
  // An empty line ends the block. A leading ".." is unstuffed, so "..x" is stored as ".x".
  if (ALine.empty()) return false;
  if (ALine.size() >= 2 && ALine[0] == '.' && ALine[1] == '.') ALine.erase(0, 1);
  AList.Add(std::move(ALine));
  return true;
}

void CaptureHeaderBlock(TConnection& AConnection, THeaderList& AList, std::size_t AMaxBlock,
                        TConnection::TClock::time_point* VFirstByte) {
  std::size_t size = 0;
  for (;;) {
    std::string line = AConnection.ReadLn(size == 0 ? VFirstByte : nullptr);
    // Each line counts together with its CR LF, the closing empty line included. Lines captured
    // before the limit passed stay in AList.
    size += line.size() + 2;
    if (size > AMaxBlock) {
      throw TTooLargeError("a header block larger than " + std::to_string(AMaxBlock) + " bytes");
    }
    if (!CaptureHeaderLine(std::move(line), AList)) return;
  }
}
