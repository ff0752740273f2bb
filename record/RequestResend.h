#pragma once
// TRequestResend: sends recorded requests again through the running proxy on this machine (see
// ResendAddress for where it connects), each on a thread of its own, so the window never waits for
// an origin. The proxy records the new exchange like any other. Each send reads the answer until
// the proxy closes the connection (it does after every response); the answer itself is not kept.
// Destruction (or Abort) shuts down the sockets in flight and waits for their threads. Start and
// the destructor run on one thread (the GUI thread); ADone runs on the send's own thread.
#include <QByteArray>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "proxy/NetAddress.h"

// Where a resend reaches a proxy listening on AListenIP (numeric, IPv6 possibly in brackets) and
// APort: a wildcard listener ("0.0.0.0", "::") through the loopback address of its own family,
// any other through the very address it listens on. False when AListenIP is not numeric.
bool ResendAddress(const std::string& AListenIP, int APort, TNetAddress& VAddress);

class TRequestResend {
 public:
  // AError is empty on success, else what failed ("Cannot connect to the proxy: ...").
  using TDone = std::function<void(const std::string& AError)>;

  explicit TRequestResend(std::chrono::milliseconds ASilenceLimit = std::chrono::minutes(5));
  ~TRequestResend();
  TRequestResend(const TRequestResend&) = delete;
  TRequestResend& operator=(const TRequestResend&) = delete;

  // Sends ABytes (a whole request in proxy form) to the proxy listening on AListenIP:AProxyPort.
  void Start(QByteArray ABytes, const std::string& AListenIP, int AProxyPort, TDone ADone);
  // Sends not yet finished.
  int InFlight() const;
  // Shuts down every send in flight and waits for it.
  void Abort();

 private:
  struct TJob;
  void Reap();  // joins the threads of finished sends

  std::chrono::milliseconds SilenceLimit_;
  mutable std::mutex Lock_;
  std::list<std::unique_ptr<TJob>> Jobs_;  // guarded by Lock_ (the list; each job's Fd too)
};
