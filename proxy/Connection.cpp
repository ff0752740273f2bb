#include "proxy/Connection.h"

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

void TConnection::ReadExactly(std::size_t ACount, std::string& AOut) {
  ACount -= Input_.TakeInto(AOut, ACount);
  while (ACount > 0) {
    const std::size_t block = ACount < kReceiveBlock ? ACount : kReceiveBlock;
    const std::size_t old = AOut.size();
    AOut.resize(old + block);
    std::size_t received = 0;
    try {
      received = Socket_.Recv(AOut.data() + old, block);
    } catch (...) {
      AOut.resize(old);
      throw;
    }
    AOut.resize(old + received);
    if (received == 0) throw TProxyError("Connection closed gracefully.");
    ACount -= received;
  }
}

void TConnection::ReadToClose(std::string& AOut) {
  Input_.TakeInto(AOut, Input_.Size());
  for (;;) {
    const std::size_t old = AOut.size();
    AOut.resize(old + kReceiveBlock);
    std::size_t received = 0;
    try {
      received = Socket_.Recv(AOut.data() + old, kReceiveBlock);
    } catch (...) {
      AOut.resize(old);
      throw;
    }
    AOut.resize(old + received);
    if (received == 0) return;
  }
}

std::size_t TConnection::ReadAvailable(std::string& AOut) {
  if (Input_.Size() > 0) return Input_.TakeInto(AOut, Input_.Size());
  const std::size_t old = AOut.size();
  AOut.resize(old + kReceiveBlock);
  std::size_t received = 0;
  try {
    received = Socket_.Recv(AOut.data() + old, kReceiveBlock);
  } catch (...) {
    AOut.resize(old);
    throw;
  }
  AOut.resize(old + received);
  return received;
}

void TConnection::WriteLn(std::string_view ALine) {
  std::string bytes;
  bytes.reserve(ALine.size() + 2);
  bytes.append(ALine);
  bytes.append("\r\n");
  Socket_.SendAll(bytes.data(), bytes.size());
}

void TConnection::WriteLines(const THeaderList& ALines) {
  if (ALines.Count() == 0) return;
  const std::string text = ALines.Text();
  Socket_.SendAll(text.data(), text.size());
}

void TConnection::Write(std::string_view ABytes) {
  if (!ABytes.empty()) Socket_.SendAll(ABytes.data(), ABytes.size());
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
