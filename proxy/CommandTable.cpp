/*
 * Holds the command entries, matches lines to them by case-insensitive prefix, builds the sorted
 * help text and splits parameters. RegisterProxyCommands fills the table and adds Help last,
 * because Help's reply is rendered from HelpLines over the entries already present.
 */
#include "proxy/CommandTable.h"

#include <algorithm>

#include "proxy/ProxyError.h"

namespace {

char Lower(char AChar) {
  return AChar >= 'A' && AChar <= 'Z' ? static_cast<char>(AChar - 'A' + 'a') : AChar;
}

bool StartsWithNoCase(std::string_view AText, std::string_view APrefix) {
  if (AText.size() < APrefix.size()) return false;
  for (std::size_t i = 0; i < APrefix.size(); ++i) {
    if (Lower(AText[i]) != Lower(APrefix[i])) return false;
  }
  return true;
}

bool LessNoCase(const std::string& A, const std::string& B) {
  return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(),
                                      [](char a, char b) { return Lower(a) < Lower(b); });
}

}  // namespace

const std::string& TCommandContext::Target() const {
  if (Params.empty())
    throw THTTPError(400, "Vantrel cannot relay this request: its request line names no target.");
  return Params[0];
}

const TCommandEntry* TCommandTable::Match(std::string_view ALine) const {
  for (const TCommandEntry& entry : Entries_) {
    // The first enabled match wins, so table order decides between words where one is a prefix of
    // another. Disabled entries are skipped.
    if (entry.Enabled && StartsWithNoCase(ALine, entry.Command)) return &entry;
  }
  return nullptr;
}

std::vector<std::string> TCommandTable::HelpLines() const {
  std::vector<const TCommandEntry*> visible;
  for (const TCommandEntry& entry : Entries_) {
    if (entry.HelpVisible) visible.push_back(&entry);
  }
  // stable_sort keeps table order for words that are equal ignoring case. The proxy's words come
  // out as CONNECT, GET, HEAD, Help, POST, since "HEAD" sorts before "Help" at 'a' < 'l'.
  std::stable_sort(visible.begin(), visible.end(),
                   [](const TCommandEntry* a, const TCommandEntry* b) {
                     return LessNoCase(a->Command, b->Command);
                   });
  std::vector<std::string> lines;
  for (const TCommandEntry* entry : visible) {
    lines.push_back(entry->Command);
    for (const std::string& description : entry->Description) lines.push_back("  " + description);
    lines.emplace_back();
  }
  return lines;
}

std::vector<std::string> SplitParams(std::string_view ALine, std::string_view AWord) {
  std::vector<std::string> params;
  // A line no longer than the word plus one character has no parameters. "GET /a  b" with "GET"
  // gives "/a" and "b", because the empty piece between the two spaces is dropped.
  if (ALine.size() <= AWord.size() + 1) return params;
  std::string_view rest =
      ALine.substr(AWord.size() + 1);  // the character after the word is skipped
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    if (space != 0) params.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return params;
}

void RegisterProxyCommands(TCommandTable& ATable, TProxyHandlers AHandlers) {
  const auto add = [&ATable](const char* AWord, TCommandHandler AHandler) {
    TCommandEntry entry;
    entry.Command = AWord;
    entry.Handler = std::move(AHandler);
    // Disconnect is set on the four relaying words only; Help keeps the default false.
    entry.Disconnect = true;
    ATable.Add(std::move(entry));
  };
  add("GET", std::move(AHandlers.ForwardGet));
  add("POST", std::move(AHandlers.ForwardPost));
  add("HEAD", std::move(AHandlers.ForwardHead));
  add("CONNECT", std::move(AHandlers.OpenTunnel));

  TCommandEntry help;
  help.Command = "Help";
  help.Description = {"Displays commands that the servers supports."};
  TCommandEntry& added = ATable.Add(std::move(help));
  // The help text lists all five words, Help included, so it is prepared once Help is in.
  std::string reply = "100 Help follows\r\n";
  for (const std::string& line : ATable.HelpLines()) {
    // A line that is a lone "." is doubled, so only the final "." ends the reply for whoever reads
    // it.
    reply += line == "." ? ".." : line;
    reply += "\r\n";
  }
  reply += ".\r\n";
  added.NormalReply = std::move(reply);
}
