/*
 * Splits the user's list text into whole host names and star suffixes, each normalized by
 * NormalizedHost, and answers whether a host falls under either kind; Text writes both back, hosts
 * first, so parsing its output gives the same entries.
 */
#include "proxy/tls/DoNotDecryptList.h"

#include <algorithm>

#include "proxy/tls/CertificateStore.h"

TDoNotDecryptList::TDoNotDecryptList(std::string_view AText) {
  std::size_t at = 0;
  while (at < AText.size()) {
    // A piece runs to the next separator; two separators in a row give an empty piece, which is
    // skipped below.
    const std::size_t end = AText.find_first_of(",; \t\r\n", at);
    const std::string_view piece =
        AText.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? AText.size() : end + 1;
    std::string entry = NormalizedHost(std::string(piece));
    if (entry.empty()) continue;
    if (entry.rfind("*.", 0) == 0 && entry.size() > 2) {
      Suffixes_.push_back(entry.substr(1));
    } else if (entry.find('*') == std::string::npos) {
      Hosts_.push_back(entry);
    }
    // Any other star ("*", "a*b") matches no host name: such an entry is dropped.
  }
}

bool TDoNotDecryptList::Matches(const std::string& AHost) const {
  const std::string host = NormalizedHost(AHost);
  if (std::find(Hosts_.begin(), Hosts_.end(), host) != Hosts_.end()) return true;
  return std::any_of(Suffixes_.begin(), Suffixes_.end(), [&](const std::string& ASuffix) {
    // The suffix keeps its leading dot, so ".example.com" matches "a.example.com" but not
    // "badexample.com".
    return host.size() > ASuffix.size() &&
           host.compare(host.size() - ASuffix.size(), ASuffix.size(), ASuffix) == 0;
  });
}

std::string TDoNotDecryptList::Text() const {
  std::string text;
  for (const std::string& host : Hosts_) text += host + "\n";
  for (const std::string& suffix : Suffixes_) text += "*" + suffix + "\n";
  return text;
}
