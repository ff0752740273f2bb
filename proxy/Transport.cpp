#include "proxy/Transport.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "proxy/ProxyError.h"

void TPlainTransport::SetReceiveLimit(std::chrono::milliseconds ALimit) {
  if (ALimit.count() < 0) ALimit = std::chrono::milliseconds(0);
  if (ALimit == ReceiveLimit_) return;
  if (!SetSocketTimeout(Socket_.Fd(), SO_RCVTIMEO, ALimit)) {
    throw TProxyError(std::string("setting a receive timeout failed: ") + std::strerror(errno));
  }
  ReceiveLimit_ = ALimit;
}
