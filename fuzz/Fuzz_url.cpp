// URL splitting, the document URL, CONNECT targets and command dispatch on arbitrary lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proxy/CommandTable.h"
#include "proxy/ProxyError.h"
#include "proxy/UrlParts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, std::size_t ASize) {
  const std::string text(reinterpret_cast<const char*>(AData), ASize);

  const TUrlParts parts = SplitUrl(text);
  // Every part SplitUrl yields must be free of backslashes; any abort makes the fuzzer keep the
  // input as a failure.
  for (const std::string* part : {&parts.Protocol, &parts.Host, &parts.Path, &parts.Document,
                                  &parts.Params, &parts.Bookmark}) {
    if (part->find('\\') != std::string::npos) std::abort();
  }
  const std::string target = RequestTarget(parts);
  // DocumentUrl must succeed exactly when both protocol and host are set; on success the request
  // target must be non-empty, start with '/' and occur inside the document URL.
  try {
    const std::string document = DocumentUrl(parts);
    if (parts.Protocol.empty() || parts.Host.empty()) std::abort();
    if (target.empty() || target[0] != '/') std::abort();
    if (document.find(target) == std::string::npos) std::abort();
  } catch (const TProxyError&) {
    if (!parts.Protocol.empty() && !parts.Host.empty()) std::abort();
  }
  (void)OriginPort(parts);
  (void)SplitTunnelTarget(text);

  // Built once, on the first input, by the lambda, and shared by every later input.
  static const TCommandTable table = [] {
    TCommandTable t;
    RegisterProxyCommands(t, {});
    return t;
  }();
  // For a line that matches a command, each parameter split from it must be non-empty and hold no
  // space.
  if (const TCommandEntry* entry = table.Match(text)) {
    for (const std::string& param : SplitParams(text, entry->Command)) {
      if (param.empty() || param.find(' ') != std::string::npos) std::abort();
    }
  }
  return 0;
}
