#include "record/HTTPTrafficToDB.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "proxy/IntegerReading.h"
#include "record/RecordedBodyCopy.h"

namespace {

QByteArray ToBytes(const std::string& AText) {
  return QByteArray(AText.data(), static_cast<qsizetype>(AText.size()));
}

// Size of THeaderList::Text().
std::size_t HeaderTextSize(const THeaderList& AHeaders) {
  std::size_t size = 0;
  for (const std::string& line : AHeaders.Lines()) size += line.size() + 2;
  return size;
}

// The document's texts laid end to end in one block, each field reading its part in place: one
// allocation on the connection thread instead of one per text, and one free on the writer's.
class TTextBlock {
 public:
  explicit TTextBlock(std::size_t ASize)
      : Block_(std::make_shared_for_overwrite<char[]>(ASize + 1)), At_(Block_.get()) {}
  QByteArray Put(std::string_view AText) {
    char* begin = At_;
    At_ = std::copy(AText.begin(), AText.end(), At_);
    return QByteArray::fromRawData(begin, static_cast<qsizetype>(AText.size()));
  }
  // THeaderList::Text(), made straight in the block.
  QByteArray PutHeaders(const THeaderList& AHeaders) {
    char* begin = At_;
    for (const std::string& line : AHeaders.Lines()) {
      At_ = std::copy(line.begin(), line.end(), At_);
      *At_++ = '\r';
      *At_++ = '\n';
    }
    return QByteArray::fromRawData(begin, static_cast<qsizetype>(At_ - begin));
  }
  std::shared_ptr<const char[]> Take() { return std::move(Block_); }

 private:
  std::shared_ptr<char[]> Block_;
  char* At_;
};

// A tunnel's byte count can pass 32 bits: read it whole.
int64_t TunnelSize(const THeaderList& ARemoteHeaders) {
  const std::string value = ARemoteHeaders.Values("Content-Length");
  const auto first = value.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  int64_t size = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data() + first, end, size);
  return ec == std::errc() && ptr == end ? size : 0;
}

}  // namespace

int32_t StatusCodeOf(const THeaderList& ARemoteHeaders) {
  if (ARemoteHeaders.Count() == 0) return -1;
  // The second field of the status line split at every blank (no copy of the fields).
  const std::string_view line = ARemoteHeaders[0];
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return -1;
  const std::size_t second = line.find(' ', first + 1);
  return ParseIntOrDefault(
      line.substr(first + 1,
                  second == std::string_view::npos ? std::string_view::npos : second - first - 1),
      -1);
}

int64_t ContentLengthOf(const THeaderList& ARemoteHeaders, int64_t ABodySize) {
  // 64-bit: a download past 2 GiB keeps its size.
  const std::string value = ARemoteHeaders.Values("Content-Length");
  const auto first = value.find_first_not_of(' ');
  int64_t length = 0;
  if (first != std::string::npos) {
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data() + first, end, length);
    if (ec != std::errc() || ptr != end) length = 0;
  }
  return length == 0 ? ABodySize : length;
}

TTrafficDocument TrafficDocumentOf(const std::string& AVantrelIP, const std::string& AClientIP,
                                   const std::string& ADocument, TMemoryStream* AStream,
                                   const THeaderList& ALocalHeaders,
                                   const THeaderList& ARemoteHeaders,
                                   std::chrono::system_clock::time_point ATimeStamp,
                                   int64_t AElapsed, const std::string& AHTTPOperation,
                                   const std::string& APostParameters, qsizetype AMaxContent) {
  TTrafficDocument document;
  const std::string contentType = ARemoteHeaders.Values("Content-Type");
  const std::string contentEncoding = ARemoteHeaders.Values("Content-Encoding");
  TTextBlock texts(AVantrelIP.size() + AClientIP.size() + ADocument.size() + AHTTPOperation.size() +
                   contentType.size() + contentEncoding.size() + HeaderTextSize(ALocalHeaders) +
                   HeaderTextSize(ARemoteHeaders));
  document.VantrelIP = texts.Put(AVantrelIP);
  document.ClientIP = texts.Put(AClientIP);
  document.URL = texts.Put(ADocument);
  // UTC: the instant without the zone lookup local time costs; the writer stores it as local.
  document.DateTime = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(ATimeStamp.time_since_epoch()).count(),
      Qt::UTC);
  document.Elapsed = AElapsed;
  document.HTTP = texts.Put(AHTTPOperation);
  const int64_t bodySize = AStream ? static_cast<int64_t>(AStream->Data.size()) : 0;
  if (AStream) {
    // The engine is done with its copy: the document takes the bytes instead of copying them,
    // so a large body is held once, not twice, while it waits for the writer.
    auto owner = std::make_shared<const std::string>(std::move(AStream->Data));
    AStream->Data.clear();
    const auto kept = std::min<std::size_t>(owner->size(), std::size_t(AMaxContent));
    document.Content = QByteArray::fromRawData(owner->data(), static_cast<qsizetype>(kept));
    document.ContentCut = kept < owner->size();
    document.ContentOwner = std::move(owner);
  }
  document.ContentType = texts.Put(contentType);
  document.ContentEncoding = texts.Put(contentEncoding);
  document.StatusCode = StatusCodeOf(ARemoteHeaders);
  if (AHTTPOperation == "CONNECT") {
    document.StoreContent = false;
    document.ContentLength = TunnelSize(ARemoteHeaders);
  } else {
    document.ContentLength = ContentLengthOf(ARemoteHeaders, bodySize);
    document.WireLength = bodySize;
  }
  document.RequestLength = static_cast<int64_t>(APostParameters.size());
  document.RequestHeader = texts.PutHeaders(ALocalHeaders);
  document.ResponseHeader = texts.PutHeaders(ARemoteHeaders);
  document.TextOwner = texts.Take();
  document.PostParameters = ToBytes(APostParameters);
  return document;
}

TTrafficDocument TrafficDocumentOf(TExchange& VExchange, qsizetype AMaxContent) {
  // The request body copy is kept to the content limit like the response's.
  if (VExchange.RequestBody.size() > static_cast<std::size_t>(AMaxContent)) {
    VExchange.RequestBody.resize(static_cast<std::size_t>(AMaxContent));
  }
  const TExchangeTimes& times = VExchange.Times;
  // The row is dated from the first byte of the request line: the wall clock now, less the time
  // since then on the steady clock.
  auto began = VExchange.TimeStamp;
  if (TExchangeTimes::Happened(times.Began)) {
    began = std::chrono::system_clock::now() -
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::steady_clock::now() - times.Began);
  }
  const int64_t whole = TExchangeTimes::Ms(times.Began, times.End);
  const std::size_t copied = VExchange.ResponseBody ? VExchange.ResponseBody->Data.size() : 0;
  TTrafficDocument document = TrafficDocumentOf(
      VExchange.VantrelIP, VExchange.ClientIP, VExchange.URL, VExchange.ResponseBody.get(),
      VExchange.RequestHeaders, VExchange.ResponseHeaders, began,
      whole >= 0 ? whole : VExchange.Elapsed, VExchange.Method, VExchange.RequestBody, AMaxContent);
  document.Timings = PhasesOf(times);
  document.RequestLength = static_cast<int64_t>(VExchange.RequestBodyBytes);
  document.Outcome = ToBytes(VExchange.Outcome);
  // Without a length in the head (chunked, until close, an upgraded connection's pipe) the size
  // is what came from the origin, not the copy, which may have been cut.
  if (VExchange.Method != "CONNECT" && VExchange.ResponseHeaders.Values("Content-Length").empty()) {
    document.ContentLength = static_cast<int64_t>(VExchange.ResponseBodyBytes);
  }
  if (auto* copy = dynamic_cast<TRecordedBodyCopy*>(VExchange.RequestCopy.get())) {
    TRecordedBody::TKept kept = copy->Body.Take();
    document.PostParameters = kept.Bytes;
    document.PostOwner = std::move(kept.Owner);
    document.PostSpool = std::move(kept.Spool);
  }
  VExchange.RequestCopy.reset();
  if (auto* copy = dynamic_cast<TRecordedBodyCopy*>(VExchange.ResponseCopy.get())) {
    if (document.StoreContent) copy->Body.MoveInto(document);
  }
  VExchange.ResponseCopy.reset();
  if (document.StoreContent) {
    document.WireLength = static_cast<int64_t>(VExchange.ResponseBodyBytes);
    // The engine stops its copy at its own limit: a complete body of plain framing that came
    // whole from the origin yet is longer than the copy was cut.
    const bool plain = VExchange.ResponseHeaders.Values("Transfer-Encoding").empty();
    if (plain && VExchange.Outcome.empty() && copied > 0 && copied < VExchange.ResponseBodyBytes) {
      document.ContentCut = true;
    }
  }
  return document;
}

TTrafficDocument::TTimings PhasesOf(const TExchangeTimes& ATimes) {
  using T = TExchangeTimes;
  TTrafficDocument::TTimings phases;
  phases.DNS = T::Ms(ATimes.DnsStart, ATimes.DnsEnd);
  phases.Connect = T::Ms(ATimes.ConnectStart, ATimes.ConnectEnd);
  phases.TLS = T::Ms(ATimes.TlsStart, ATimes.TlsEnd);
  phases.Send = T::Ms(ATimes.SendStart, ATimes.SendEnd);
  phases.Wait = T::Ms(ATimes.SendEnd, ATimes.FirstByte);
  phases.Receive = T::Ms(ATimes.FirstByte, ATimes.End);
  // Blocked: from the request's first byte to the first phase toward the origin.
  for (const auto start :
       {ATimes.DnsStart, ATimes.ConnectStart, ATimes.TlsStart, ATimes.SendStart}) {
    if (T::Happened(start)) {
      phases.Blocked = T::Ms(ATimes.Began, start);
      break;
    }
  }
  return phases;
}

void THTTPTrafficToDB::HTTPProxyServerHTTPDocument(THTTPProxyServer& /*ASender*/,
                                                   TExchange& VExchange) {
  if (!Writer_.Running()) return;
  Writer_.Hand(TrafficDocumentOf(VExchange, Writer_.Limits().MaxContent));
}

void THTTPTrafficToDB::HTTPProxyServerHTTPDocument(
    THTTPProxyServer& /*ASender*/, const std::string& AVantrelIP, const std::string& AClientIP,
    const std::string& ADocument, std::unique_ptr<TMemoryStream>& VStream,
    const THeaderList& ALocalHeaders, const THeaderList& ARemoteHeaders,
    std::chrono::system_clock::time_point ATimeStamp, int64_t AElapsed,
    const std::string& AHTTPOperation, const std::string& APostParameters) {
  if (!Writer_.Running()) return;
  Writer_.Hand(TrafficDocumentOf(AVantrelIP, AClientIP, ADocument, VStream.get(), ALocalHeaders,
                                 ARemoteHeaders, ATimeStamp, AElapsed, AHTTPOperation,
                                 APostParameters, Writer_.Limits().MaxContent));
}

void THTTPTrafficToDB::SetBodyCopies(std::shared_ptr<TRecordBudget> ABudget,
                                     const QString& ASpoolFolder) {
  Budget_ = std::move(ABudget);
  SpoolFolder_ = ASpoolFolder;
}

std::function<std::unique_ptr<TBodyCopy>(int64_t)> THTTPTrafficToDB::CopyMaker() {
  if (!Budget_) return {};
  return [this](int64_t AExpected) -> std::unique_ptr<TBodyCopy> {
    return std::make_unique<TRecordedBodyCopy>(Budget_, SpoolFolder_, Writer_.Limits().MaxContent,
                                               AExpected);
  };
}

TOnHTTPDocument THTTPTrafficToDB::Handler() {
  return [this](THTTPProxyServer& ASender, TExchange& VExchange) {
    HTTPProxyServerHTTPDocument(ASender, VExchange);
  };
}
