/*
 * Sets a plain TCP transport's receive limit as the socket's receive timeout, and throws
 * TProxyError with the system's reason when that fails.
 */
#include "proxy/Transport.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "proxy/ProxyError.h"

void TPlainTransport::SetReceiveLimit(std::chrono::milliseconds ALimit) {
  if (!SetSocketTimeout(Socket_.Fd(), SO_RCVTIMEO, ALimit)) {
    throw TProxyError(std::string("setting a receive timeout failed: ") + std::strerror(errno));
  }
}
