// Relaying one request: read the browser's request (de-chunking its body, answering Expect), send
// it to the origin as HTTP/1.0, pass the origin's header block back, stream the body through a
// fixed buffer (keeping a copy only when someone listens), then report the document. Failures
// before the browser has the response header are answered with an error response and reported.
#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>

#include "proxy/BodyCopy.h"
#include "proxy/ChunkedBody.h"
#include "proxy/HttpMessage.h"
#include "proxy/IntegerReading.h"
#include "proxy/Resolver.h"
#include "proxy/ServerImpl.h"
#include "proxy/UrlParts.h"

namespace {

// How long, and how many bytes, the browser's unread request may drain after an error response
// before the connection closes (closing with unread input resets it, which can destroy the
// response before the browser has read it).
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainBytes = std::size_t{1} << 20;

std::string HostPort(const std::string& AHost, int APort) {
  return AHost + ":" + std::to_string(APort);
}

std::string DurationText(std::chrono::milliseconds ALimit) {
  const auto ms = ALimit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

void DrainAndClose(TConnection& ABrowser) {
  ::shutdown(ABrowser.Socket().Fd(), SHUT_WR);
  ABrowser.SetReadIdle(std::chrono::milliseconds(0));
  ABrowser.SetReadDeadline(TConnection::TClock::now() + kDrainTime);
  char block[16384];
  try {
    for (std::size_t drained = 0; drained < kDrainBytes;) {
      const std::size_t n = ABrowser.ReadSome(block, sizeof block);
      if (n == 0) break;
      drained += n;
    }
  } catch (const TProxyError&) {
    // Time is up or the browser reset: close now.
  }
}

}  // namespace

in_addr THTTPProxyServer::TImpl::OriginAddress(TConnectionEntry& AEntry, const std::string& AHost,
                                               int APort) {
  in_addr address{};
  try {
    address =
        ResolveBounded(AHost, Server.Options.Resolve, [&AEntry] { return AEntry.Stopping.load(); });
  } catch (const TProxyError& e) {
    if (AEntry.Stopping) throw;
    throw THTTPError(502, "Vantrel could not resolve " + AHost + ": " + e.what() +
                              ". Check the host name in the address.");
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  const bool listening =
      std::find(ListeningPorts.begin(), ListeningPorts.end(), APort) != ListeningPorts.end();
  if ((listening || AEntry.RemoteClient) && IsLocalAddress(text)) {
    if (listening) {
      throw THTTPError(508, "Vantrel did not relay this request: " + HostPort(AHost, APort) +
                                " is this proxy itself, so the request would come back to it "
                                "without end.");
    }
    throw THTTPError(403,
                     "Vantrel does not let clients on other machines reach this machine's "
                     "own addresses (" +
                         HostPort(AHost, APort) + ").");
  }
  return address;
}

void THTTPProxyServer::TImpl::Forward(TCommandContext& AContext, const std::string& AOperation) {
  AContext.SendReply = false;
  TConnection& browser = AContext.Browser;
  TRequestRecord record;
  record.Operation = AOperation;
  record.Reported = !AContext.Params.empty();
  try {
    const std::string& target = AContext.Target();  // 400 without a target
    record.Document = target;
    Relay(AContext, record, target);
  } catch (const THTTPError& e) {
    Answer(browser, AContext.Entry, record, e);
  }
}

void THTTPProxyServer::TImpl::Relay(TCommandContext& AContext, TRequestRecord& ARecord,
                                    const std::string& ATarget) {
  const TProxyOptions& options = Server.Options;
  TConnection& browser = AContext.Browser;
  std::string urlError;
  const TUrlParts url = SplitUrl(ATarget);
  try {
    ARecord.Document = DocumentUrl(url);
  } catch (const TProxyError& e) {
    urlError = e.what();
  }

  try {
    CaptureHeaderBlock(browser, ARecord.LocalHeaders, options.MaxHeaderBlock);
  } catch (const TTooLargeError& e) {
    throw THTTPError(431, std::string("Vantrel cannot relay this request: it has ") + e.what() +
                              " in its header (at most " + std::to_string(options.MaxHeaderBlock) +
                              " bytes in all).");
  }
  browser.SetReadDeadline(TConnection::TClock::time_point::max());
  browser.SetReadIdle(options.BrowserIdle);
  if (!urlError.empty()) {
    throw THTTPError(400, "Vantrel cannot relay a request for '" + ATarget + "': " + urlError +
                              ". A proxy request needs an absolute address such as "
                              "http://host/path.");
  }

  // GET and HEAD carry no body; every other method is relayed like POST.
  const bool withBody = ARecord.Operation != "GET" && ARecord.Operation != "HEAD";
  const bool chunked = withBody && IsChunked(ARecord.LocalHeaders);
  if (withBody) {
    const int32_t length = ParseIntOrDefault(ARecord.LocalHeaders.Values("Content-Length"), 0);
    if (!chunked && length > 0 && static_cast<std::size_t>(length) > options.MaxRequestBody) {
      throw THTTPError(413, "Vantrel relays request bodies of at most " +
                                std::to_string(options.MaxRequestBody) + " bytes; this one has " +
                                std::to_string(length) + ".");
    }
    if ((chunked || length > 0) && ExpectsContinue(ARecord.LocalHeaders)) {
      browser.Write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (chunked) {
      ReadChunkedBody(browser, options.MaxRequestBody, options.MaxHeaderBlock, ARecord.Body);
    } else if (length > 0) {
      browser.ReadExactly(static_cast<std::size_t>(length), ARecord.Body);
    }
  }

  const int port = OriginPort(url);
  const std::string where = HostPort(url.Host, port);
  const in_addr address = OriginAddress(AContext.Entry, url.Host, port);
  std::unique_ptr<TOriginLink> link;
  try {
    link = std::make_unique<TOriginLink>(AContext.Entry, address, port);
  } catch (const TProxyError& e) {
    if (AContext.Entry.Stopping) throw;
    throw THTTPError(502, "Vantrel could not connect to " + where + ": " + e.what() + ".");
  }
  TConnection& origin = link->Connection();
  origin.Socket().SetSendTimeout(options.PeerSilence);
  origin.SetReadIdle(options.PeerSilence);
  ARecord.TimeStamp = std::chrono::system_clock::now();
  ARecord.Started = std::chrono::steady_clock::now();

  // One write for the request line and header lines, followed at once by the body, so the
  // request leaves in as few segments as the kernel can make.
  std::string head = ARecord.Operation + " " + RequestTarget(url) + " HTTP/1.0\r\n";
  head += OriginRequestHeaders(ARecord.LocalHeaders, chunked, ARecord.Body.size()).Text();
  head += "\r\n";
  THeaderList remoteHeaders;
  try {
    origin.Write(head, withBody);
    // The body goes with a CR LF that its Content-Length does not count, even when it is empty.
    if (withBody) origin.Write(ARecord.Body + "\r\n");
  } catch (const TProxyError& e) {
    if (AContext.Entry.Stopping) throw;
    throw THTTPError(502, "Vantrel could not send the request to " + where + ": " + e.what() + ".");
  }
  try {
    CaptureHeaderBlock(origin, remoteHeaders, options.MaxHeaderBlock);
  } catch (const TTooLargeError& e) {
    throw THTTPError(502, "Vantrel gave up on the response of " + where + ": it has " + e.what() +
                              " in its header.");
  } catch (const TTimeoutError&) {
    throw THTTPError(502, "Vantrel gave up on " + where + ": it sent no complete response " +
                              "header within " + DurationText(options.PeerSilence) + ".");
  } catch (const TProxyError& e) {
    if (AContext.Entry.Stopping) throw;
    throw THTTPError(
        502, "Vantrel got no complete response header from " + where + ": " + e.what() + ".");
  }

  // From here the browser has the response header: failures end the connection.
  const int status = StatusCodeOf(remoteHeaders.Count() > 0 ? remoteHeaders[0] : std::string());
  const bool hasBody = ResponseHasBody(ARecord.Operation, status);
  const int64_t length = hasBody ? AnnouncedLength(remoteHeaders) : 0;
  // Body bytes that came with the header block leave with it in one write.
  std::string first = remoteHeaders.Text() + "\r\n";
  std::unique_ptr<TMemoryStream> stream = std::make_unique<TMemoryStream>();
  const bool keepCopy = static_cast<bool>(Server.OnHTTPDocument);
  const std::size_t recordLimit = options.MaxRecordedBody;
  // An announced length sizes the copy once: growing it by doubling would hold up to three
  // times the body at the moment of a reallocation. Unused capacity costs no resident memory.
  if (keepCopy && length > 0) {
    stream->Data.reserve(std::min(static_cast<std::size_t>(length), recordLimit));
  }
  const auto keep = [&](const char* AData, std::size_t ASize) {
    if (!keepCopy || stream->Data.size() >= recordLimit) return;
    stream->Data.append(AData, std::min(ASize, recordLimit - stream->Data.size()));
  };
  if (hasBody && origin.Buffered() > 0) {
    const std::size_t take = length < 0 ? origin.Buffered()
                                        : static_cast<std::size_t>(std::min<int64_t>(
                                              length, static_cast<int64_t>(origin.Buffered())));
    const std::size_t before = first.size();
    origin.TakeBuffered(first, take);
    keep(first.data() + before, first.size() - before);
  }
  const uint64_t sentWithHead = first.size() - remoteHeaders.Text().size() - 2;
  std::string browserFailure;
  try {
    browser.Write(first);
  } catch (const TProxyError& e) {
    browserFailure = e.what();
  }

  if (hasBody && browserFailure.empty()) {
    const int64_t rest = length < 0 ? -1 : length - static_cast<int64_t>(sentWithHead);
    std::unique_ptr<char[]> buffer(new char[kRelayBuffer]);
    try {
      CopyBody(origin, rest, buffer.get(), kRelayBuffer, [&](const char* AData, std::size_t ASize) {
        browser.Write(std::string_view(AData, ASize));
        keep(AData, ASize);
      });
    } catch (const TProxyError& e) {
      browserFailure = e.what();  // the browser has gone: the document is reported as far as it got
    }
  }
  const int64_t elapsed = ARecord.ElapsedMs();
  // The origin is closed before the report, which may block. The browser's side closes after
  // it, so a browser that has seen the close knows that the document has been reported.
  link.reset();

  stream->Position = 0;
  FireHTTPDocument(AContext.Entry, ARecord.Document, stream, ARecord.LocalHeaders, remoteHeaders,
                   ARecord.TimeStamp, elapsed, ARecord.Operation, ARecord.Body);
}

void THTTPProxyServer::TImpl::Answer(TConnection& ABrowser, const TConnectionEntry& AEntry,
                                     TRequestRecord& ARecord, const THTTPError& AError) {
  const std::string text = std::string(AError.what()) + "\r\n";
  const THeaderList headers = ErrorResponseHeaders(AError.Status(), text.size());
  try {
    ABrowser.Write(headers.Text() + "\r\n" + text);
  } catch (const TProxyError&) {
    // The browser has gone; the failure is still listed.
  }
  if (ARecord.Reported) {
    auto stream = std::make_unique<TMemoryStream>();
    if (Server.OnHTTPDocument) stream->Data = text;
    FireHTTPDocument(AEntry, ARecord.Document, stream, ARecord.LocalHeaders, headers,
                     ARecord.TimeStamp, ARecord.ElapsedMs(), ARecord.Operation, ARecord.Body);
  }
  DrainAndClose(ABrowser);
}

void THTTPProxyServer::TImpl::FireHTTPDocument(
    const TConnectionEntry& AEntry, const std::string& ADocument,
    std::unique_ptr<TMemoryStream>& VStream, const THeaderList& ALocalHeaders,
    const THeaderList& ARemoteHeaders, std::chrono::system_clock::time_point ATimeStamp,
    int64_t AElapsed, const std::string& AOperation, const std::string& APostParameters) {
  // What stop cut short is not reported: stop must not wait on a handler that may block.
  if (!Server.OnHTTPDocument || AEntry.Stopping) return;
  Server.OnHTTPDocument(Server, AEntry.LocalIP, AEntry.PeerIP, ADocument, VStream, ALocalHeaders,
                        ARemoteHeaders, ATimeStamp, AElapsed, AOperation, APostParameters);
}
