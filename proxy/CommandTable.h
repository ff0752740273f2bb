#pragma once
// The proxy's command table: which handler a browser's command line runs. Built once by
// RegisterProxyCommands, only read afterwards (no lock needed).
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TConnection;
struct TConnectionEntry;
class TKeptOrigin;

// What a handler receives: the line as read, its parameters, the browser connection and the reply
// flag. A handler that answers by itself clears SendReply first, so nothing is added after it.
struct TCommandContext {
  std::string Line;
  std::vector<std::string> Params;
  TConnection& Browser;
  TConnectionEntry& Entry;
  // When the line's first byte was at hand (the exchange's start).
  std::chrono::steady_clock::time_point Began = std::chrono::steady_clock::now();
  bool SendReply = true;
  // Set by a relaying handler when the browser's connection may carry its next request.
  bool KeepAlive = false;
  // The origin connection the browser's connection keeps between its requests; null where none
  // is kept.
  TKeptOrigin* Kept = nullptr;

  // Parameter 0, the request target; throws TProxyError when the line has none.
  const std::string& Target() const;
};

using TCommandHandler = std::function<void(TCommandContext&)>;

struct TCommandEntry {
  std::string Command;
  TCommandHandler Handler;  // may be empty
  bool Disconnect = false;
  std::string NormalReply;  // bytes sent after the handler while SendReply is set
  std::vector<std::string> Description;
  bool HelpVisible = true;
  bool Enabled = true;
};

class TCommandTable {
 public:
  TCommandEntry& Add(TCommandEntry AEntry) { return Entries_.emplace_back(std::move(AEntry)); }
  const std::vector<TCommandEntry>& Entries() const { return Entries_; }
  bool Built() const { return !Entries_.empty(); }

  // First entry, in table order, whose word equals the line or starts it, ignoring letter case.
  // No separator is needed after the word: "HEADER" matches HEAD. nullptr when none matches.
  const TCommandEntry* Match(std::string_view ALine) const;
  // The help text: the words of visible entries sorted ignoring case, each followed by its
  // description lines (indented by two spaces) and an empty line.
  std::vector<std::string> HelpLines() const;

 private:
  std::vector<TCommandEntry> Entries_;
};

// Parameters of ALine matched by AWord: the text from the second character after the word,
// split at spaces, empty pieces dropped, pieces not trimmed.
std::vector<std::string> SplitParams(std::string_view ALine, std::string_view AWord);

struct TProxyHandlers {
  TCommandHandler ForwardGet, ForwardPost, ForwardHead, OpenTunnel;
};
// Fills an empty table: GET, POST, HEAD, CONNECT (each answering by itself and closing the
// connection after it), then Help, whose reply is "100 Help follows", the help text and ".".
void RegisterProxyCommands(TCommandTable& ATable, TProxyHandlers AHandlers);
