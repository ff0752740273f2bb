// CONNECT: connect to host:port, tell the browser, copy bytes both ways until a side closes, then
// report the tunnel (its target, how long it lived, how many bytes came from the origin).
#include <poll.h>

#include <cerrno>

#include "proxy/HttpMessage.h"
#include "proxy/ServerImpl.h"
#include "proxy/UrlParts.h"

namespace {

const char* const kEstablished = "HTTP/1.0 200 Connection established";

// Forwards what one side has; false once that side has closed. Adds the count to ACount.
bool ForwardSome(TConnection& AFrom, TConnection& ATo, std::string& ABuffer, uint64_t& ACount) {
  ABuffer.clear();
  if (AFrom.ReadAvailable(ABuffer) == 0) return false;
  ATo.Write(ABuffer);
  ACount += ABuffer.size();
  return true;
}

// Copies bytes both ways until a side closes or fails; returns the bytes that came from the
// origin. Stop shuts the sockets down, which wakes the wait.
uint64_t Pump(TConnection& ABrowser, TConnection& AOrigin) {
  uint64_t fromBrowser = 0, fromOrigin = 0;
  std::string buffer;
  buffer.reserve(TConnection::kReceiveBlock);
  try {
    // Bytes the browser sent behind its header block go first.
    if (ABrowser.Buffered() > 0 && !ForwardSome(ABrowser, AOrigin, buffer, fromBrowser)) {
      return fromOrigin;
    }
    pollfd waits[2] = {{ABrowser.Socket().Fd(), POLLIN, 0}, {AOrigin.Socket().Fd(), POLLIN, 0}};
    for (;;) {
      waits[0].revents = waits[1].revents = 0;
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return fromOrigin;
      }
      if (waits[0].revents != 0 && !ForwardSome(ABrowser, AOrigin, buffer, fromBrowser)) break;
      if (waits[1].revents != 0 && !ForwardSome(AOrigin, ABrowser, buffer, fromOrigin)) break;
    }
  } catch (const TProxyError&) {
    // A failed read or write ends the tunnel like a close.
  }
  return fromOrigin;
}

}  // namespace

void THTTPProxyServer::TImpl::OpenTunnel(TCommandContext& AContext) {
  AContext.SendReply = false;
  TConnection& browser = AContext.Browser;
  TRequestRecord record;
  record.Operation = "CONNECT";
  record.Reported = !AContext.Params.empty();
  try {
    record.Document = AContext.Target();
    // The browser's header lines, proxy credentials included, are recorded but not used.
    try {
      CaptureHeaderBlock(browser, record.LocalHeaders, Server.Options.MaxHeaderBlock);
    } catch (const TTooLargeError& e) {
      throw THTTPError(431, std::string("Vantrel cannot open this tunnel: the request has ") +
                                e.what() + " in its header.");
    }
    const TTunnelTarget target = SplitTunnelTarget(record.Document);
    const in_addr address = OriginAddress(AContext.Entry, target.Host, target.Port);
    std::unique_ptr<TOriginLink> link;
    try {
      link = std::make_unique<TOriginLink>(AContext.Entry, address, target.Port);
    } catch (const TProxyError& e) {
      if (AContext.Entry.Stopping) throw;
      throw THTTPError(502, "Vantrel could not connect to " + target.Host + ":" +
                                std::to_string(target.Port) + ": " + e.what() + ".");
    }
    link->Connection().Socket().SetSendTimeout(Server.Options.PeerSilence);
    // A tunnel has no idle limit: either side may stay quiet as long as it likes.
    browser.SetReadDeadline(TConnection::TClock::time_point::max());
    browser.SetReadIdle(std::chrono::milliseconds(0));
    browser.Write(std::string(kEstablished) + "\r\nProxy-agent: Indy-Proxy/1.1\r\n\r\n");
    const uint64_t fromOrigin = Pump(browser, link->Connection());
    link.reset();

    THeaderList remote;
    remote.Add(kEstablished);
    remote.Add("Content-Length: " + std::to_string(fromOrigin));
    auto stream = std::make_unique<TMemoryStream>();
    FireHTTPDocument(AContext.Entry, record.Document, stream, record.LocalHeaders, remote,
                     record.TimeStamp, record.ElapsedMs(), record.Operation, std::string());
  } catch (const THTTPError& e) {
    Answer(browser, AContext.Entry, record, e);
  }
}
