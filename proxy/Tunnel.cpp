// CONNECT: connect to host:port, tell the browser, then copy bytes both ways until a side closes.
#include <poll.h>

#include <cerrno>

#include "proxy/ServerImpl.h"
#include "proxy/UrlParts.h"

namespace {

// Forwards what one side has; false once that side has closed.
bool ForwardSome(TConnection& AFrom, TConnection& ATo, std::string& ABuffer) {
  ABuffer.clear();
  if (AFrom.ReadAvailable(ABuffer) == 0) return false;
  ATo.Write(ABuffer);
  return true;
}

}  // namespace

void THTTPProxyServer::TImpl::OpenTunnel(TCommandContext& AContext) {
  AContext.SendReply = false;
  THeaderList ignored;  // the browser's header lines, proxy credentials included, are not used
  CaptureHeaderBlock(AContext.Browser, ignored);
  const TTunnelTarget target = SplitTunnelTarget(AContext.Target());

  TOriginLink link(AContext.Entry, target.Host, target.Port);
  TConnection& origin = link.Connection();
  TConnection& browser = AContext.Browser;
  // A response may not begin with an empty line, so the status line comes first.
  browser.Write("HTTP/1.0 200 Connection established\r\n");
  browser.Write("Proxy-agent: Indy-Proxy/1.1\r\n");
  browser.Write("\r\n");

  std::string buffer;
  buffer.reserve(TConnection::kReceiveBlock);
  // Bytes the browser sent behind its header block go first.
  if (browser.Buffered() > 0 && !ForwardSome(browser, origin, buffer)) return;

  // Wait on both sockets at once and forward whatever arrives, browser side first when both
  // have something. Stop shuts the sockets down, which wakes the wait.
  pollfd waits[2] = {{browser.Socket().Fd(), POLLIN, 0}, {origin.Socket().Fd(), POLLIN, 0}};
  for (;;) {
    waits[0].revents = waits[1].revents = 0;
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[0].revents != 0 && !ForwardSome(browser, origin, buffer)) return;
    if (waits[1].revents != 0 && !ForwardSome(origin, browser, buffer)) return;
  }
}
