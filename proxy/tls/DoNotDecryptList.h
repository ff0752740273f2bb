#pragma once
// TDoNotDecryptList: hosts whose tunnels stay blind even while decryption is on (banking,
// pinned apps, anything the user chooses). Entries are host names, matched whole, or
// "*.suffix", matching every host below suffix (not suffix itself). Letter case and a trailing
// dot do not matter. Immutable once made; share it between threads freely.
#include <string>
#include <string_view>
#include <vector>

class TDoNotDecryptList {
 public:
  TDoNotDecryptList() = default;
  // Entries separated by line breaks, commas, semicolons or blanks; empty ones are skipped.
  explicit TDoNotDecryptList(std::string_view AText);

  bool Matches(const std::string& AHost) const;
  bool Empty() const { return Hosts_.empty() && Suffixes_.empty(); }
  // The entries in their normal form, one per line: the text to show and to save.
  std::string Text() const;

 private:
  std::vector<std::string> Hosts_;
  std::vector<std::string> Suffixes_;  // with their leading dot: ".example.com"
};
