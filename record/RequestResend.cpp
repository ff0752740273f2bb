/*
 * Resends stored requests through the local proxy, each on a thread of its own. Each job sits in
 * Jobs_ before its thread runs and carries its socket descriptor, registered under Lock_ only
 * while the socket is open. Abort sets each job's Aborted flag and shuts down every registered
 * descriptor under that lock, then joins the threads. Start reaps finished jobs first, so only
 * running or unreaped ones stay listed.
 */
#include "record/RequestResend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "proxy/ProxyError.h"
#include "proxy/Socket.h"

bool ResendAddress(const std::string& AListenIP, int APort, TNetAddress& VAddress) {
  // The brackets are stripped only when both are present and hold something, so "[::]" gives "::".
  const bool bracketed =
      AListenIP.size() > 2 && AListenIP.front() == '[' && AListenIP.back() == ']';
  const std::string ip = bracketed ? AListenIP.substr(1, AListenIP.size() - 2) : AListenIP;
  if (!ParseNumericAddress(ip, APort, VAddress)) return false;
  if (VAddress.Family() == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(VAddress.Storage).sin_addr;
    // A wildcard IPv4 listener is reached through 127.0.0.1.
    if (v4.s_addr == htonl(INADDR_ANY)) v4.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(VAddress.Storage).sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&v6)) v6 = in6addr_loopback;
  }
  return true;
}

struct TRequestResend::TJob {
  std::thread Thread;
  std::atomic<bool> Done{false};
  std::atomic<bool> Aborted{false};
  int Fd = -1;  // the socket while it is open; guarded by the owner's Lock_
};

TRequestResend::TRequestResend(std::chrono::milliseconds ASilenceLimit)
    : SilenceLimit_(ASilenceLimit) {}

TRequestResend::~TRequestResend() {
  Abort();
}

void TRequestResend::Start(QByteArray ABytes, const std::string& AListenIP, int AProxyPort,
                           TDone ADone) {
  Reap();
  auto job = std::make_unique<TJob>();
  TJob* self = job.get();
  // Lock_ is held while the thread is made, so the thread's first lock, which registers its
  // socket, waits until Start has stored the thread.
  std::lock_guard lock(Lock_);
  Jobs_.push_back(std::move(job));
  self->Thread = std::thread(
      [this, self, bytes = std::move(ABytes), AListenIP, AProxyPort, done = std::move(ADone)] {
        std::string error;
        try {
          TNetAddress proxy;
          if (!ResendAddress(AListenIP, AProxyPort, proxy)) {
            throw TProxyError("\"" + AListenIP + "\" is not an address to connect to");
          }
          TSocket socket = TSocket::CreateTcp(proxy.Family());
          // Registered for Abort while open, and unregistered before the socket closes, so Abort
          // never shuts down a descriptor that was closed and reused.
          struct TRegistration {
            TRequestResend& Owner;
            TJob& Job;
            ~TRegistration() {
              std::lock_guard guard(Owner.Lock_);
              Job.Fd = -1;
            }
          } registration{*this, *self};
          {
            std::lock_guard guard(Lock_);
            // This check shares the lock with Abort: either Abort finds Fd and shuts it down, or
            // the thread finds Aborted and stops before connecting.
            if (self->Aborted) throw TProxyError("cancelled");
            self->Fd = socket.Fd();
          }
          socket.Connect(proxy, [self] { return self->Aborted.load(); });
          socket.SetSendTimeout(SilenceLimit_);
          socket.SetReceiveTimeout(SilenceLimit_);
          socket.SendAll(bytes.constData(), static_cast<std::size_t>(bytes.size()));
          char buffer[16384];
          std::size_t total = 0;
          while (const std::size_t got = socket.Recv(buffer, sizeof buffer)) total += got;
          if (total == 0) error = "The proxy closed the connection without an answer.";
        } catch (const std::exception& e) {
          error = std::string("Cannot resend the request through the proxy: ") + e.what();
        }
        // A cancelled send reports this message in place of the error its shutdown caused.
        if (self->Aborted) error = "The resend was cancelled.";
        if (done) done(error);
        // Done is set only after ADone has returned.
        self->Done = true;
      });
}

int TRequestResend::InFlight() const {
  std::lock_guard lock(Lock_);
  int count = 0;
  for (const auto& job : Jobs_) count += job->Done ? 0 : 1;
  return count;
}

void TRequestResend::Reap() {
  std::list<std::unique_ptr<TJob>> finished;
  {
    std::lock_guard lock(Lock_);
    for (auto it = Jobs_.begin(); it != Jobs_.end();) {
      if ((*it)->Done) {
        finished.push_back(std::move(*it));
        it = Jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& job : finished) job->Thread.join();
}

void TRequestResend::Abort() {
  std::list<std::unique_ptr<TJob>> all;
  {
    std::lock_guard lock(Lock_);
    for (auto& job : Jobs_) {
      job->Aborted = true;
      // Lock_ is held here, and the registration clears Fd under the same lock before the socket
      // closes, so the descriptor is still the job's own.
      if (job->Fd >= 0) TSocket::ShutdownBoth(job->Fd);
    }
    all.swap(Jobs_);
  }
  // The joins happen outside Lock_, because a running thread's registration takes that lock as it
  // ends.
  for (auto& job : all) job->Thread.join();
}
