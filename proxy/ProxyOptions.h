#pragma once
// TProxyOptions: every resource a peer controls has a limit here, with its reason, and the
// network rules that decide which addresses belong to this machine. The defaults are what the
// program uses; tests shorten the waits and inject the rules.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class THttpsDecryption;
class TBodyCopy;

struct TProxyOptions {
  // A request or response header block larger than this is no browser's or server's; without a
  // bound one peer sending header lines without end exhausts memory.
  static constexpr std::size_t kMaxHeaderBlock = 256 * 1024;
  // A request body is held whole (it is recorded and sent before the response is read); larger
  // uploads are refused rather than allowed to exhaust memory.
  static constexpr std::size_t kMaxRequestBody = 256 * 1024 * 1024;
  // The recorder's copy of a response body stops here; the browser still gets every byte.
  static constexpr std::size_t kMaxRecordedBody = 256 * 1024 * 1024;
  // One thread per browser connection: more would exhaust threads and descriptors. Further
  // connections wait in the listen queue until a slot is free.
  static constexpr std::size_t kMaxConnections = 1024;

  // A browser must send its request line and header block within this time, and every later
  // piece of its request body within it again; idle connections otherwise hold a slot for ever.
  std::chrono::milliseconds BrowserIdle{std::chrono::seconds(60)};
  // An origin that sends nothing for this long, or a peer that takes nothing for this long, is
  // given up (a slow origin may think for minutes; a dead one must not hold the thread for ever).
  std::chrono::milliseconds PeerSilence{std::chrono::minutes(5)};
  // A name's address whose connect goes unanswered this long gives way to its next address (the
  // last address waits as long as the system does).
  std::chrono::milliseconds NextAddressAfter{std::chrono::seconds(3)};
  std::size_t MaxConnections = kMaxConnections;
  std::size_t MaxHeaderBlock = kMaxHeaderBlock;
  std::size_t MaxRequestBody = kMaxRequestBody;
  std::size_t MaxRecordedBody = kMaxRecordedBody;

  // Resolves a host name to its numeric addresses (dotted IPv4 or IPv6 text), in the order to try
  // them, or throws TProxyError with the reason. Runs on a lookup thread that Stop may abandon.
  // Empty: Resolve below when set, else the system resolver (both families).
  std::function<std::vector<std::string>(const std::string& AHost)> ResolveAll;
  // Like ResolveAll with a single address.
  std::function<std::string(const std::string& AHost)> Resolve;
  // Whether a numeric address belongs to this machine (loopback or one of its interfaces).
  // Decides loops (a target that is the proxy itself), which clients are remote, and that remote
  // clients may not reach this machine's own services. Empty: the system's interface list.
  std::function<bool(const std::string& AAddress)> IsLocalAddress;
  // Makes the recorder's copy of a body (request or response) while someone listens, given the
  // announced length or -1; the copy bounds its own memory. Empty: the engine keeps plain copies
  // in memory up to MaxRecordedBody.
  std::function<std::unique_ptr<TBodyCopy>(int64_t AExpected)> RecordCopy;
  // Whether and how CONNECT tunnels are decrypted (proxy/tls); empty: never, every tunnel blind.
  std::shared_ptr<THttpsDecryption> Decryption;
};
