// HTTPS load through Vantrel's decryption beside the same load sent directly, through a blind
// tunnel and (when given) through another decrypting proxy, all in one run against one loopback
// HTTPS origin started here. Prints requests/s per setup and client count, and ratios; then the
// cost of a new host's leaf against a known host's context. Every loop is bounded in time.
//
//   vantrel_bench_tls --decrypting PORT --blind PORT [--peer PORT] [--reference PORT]
//                     [--seconds S] [--rounds N] [--cases kept|fresh|all]
//                     [--decrypting-pid PID] [--reference-pid PID] [--only NAME-PART]
//   (the proxies must accept any origin certificate: the origin's is made here)
// --reference is another build's decrypting proxy, measured beside this one's in alternating
// rounds; --rounds repeats every setup that many times per case and reports the medians. With a
// proxy's PID its CPU time per request (all threads, user and system) is printed too. --only
// keeps the setups whose name holds the text (for profiling one of them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcStatCpu.h"
#include "proxy/tls/CertificateAuthority.h"
#include "proxy/tls/CertificateStore.h"
#include "proxy/tls/TlsContexts.h"

namespace {

using TClock = std::chrono::steady_clock;
const std::string kBody(1024, 'x');

int Connect(int APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(APort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The origin: TLS, answers every GET with 1 KiB; keeps HTTP/1.1 connections, closes HTTP/1.0.
class TOrigin {
 public:
  explicit TOrigin(std::shared_ptr<SSL_CTX> AContext) : Context_(std::move(AContext)) {
    Listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(Listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(Listen_, 1024);
    socklen_t size = sizeof address;
    ::getsockname(Listen_, reinterpret_cast<sockaddr*>(&address), &size);
    Port_ = ntohs(address.sin_port);
    Thread_ = std::thread([this] { Run(); });
  }
  ~TOrigin() {
    Stop_ = true;
    Thread_.join();
    ::close(Listen_);
  }
  int Port() const { return Port_; }

 private:
  void Run() {
    while (!Stop_) {
      pollfd waiting{Listen_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const int fd = ::accept4(Listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::thread([this, fd] { Serve(fd); }).detach();
    }
  }
  void Serve(int AFd) {
    const int one = 1;
    ::setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval limit{15, 0};
    ::setsockopt(AFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(Context_.get());
    SSL_set_fd(ssl, AFd);
    if (SSL_accept(ssl) == 1) {
      std::string input;
      char block[8192];
      for (bool open = true; open && !Stop_;) {
        std::size_t end;
        while ((end = input.find("\r\n\r\n")) == std::string::npos) {
          const int n = SSL_read(ssl, block, sizeof block);
          if (n <= 0) {
            open = false;
            break;
          }
          input.append(block, static_cast<std::size_t>(n));
        }
        if (!open) break;
        const std::string head = input.substr(0, end);
        input.erase(0, end + 4);
        // HTTP/1.0 keeps the connection only when asked to, as nginx does.
        const bool keep = head.substr(0, head.find("\r\n")).find("HTTP/1.0") == std::string::npos ||
                          head.find("\r\nConnection: keep-alive") != std::string::npos;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" +
                                   std::string(keep ? "Connection: keep-alive\r\n" : "") +
                                   "Content-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" +
                                   kBody;
        if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0) break;
        if (!keep) break;
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(AFd);
  }

  std::shared_ptr<SSL_CTX> Context_;
  int Listen_ = -1, Port_ = 0;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

// One client connection: direct to the origin, or through a proxy's CONNECT.
struct TClient {
  int Fd = -1;
  SSL* Ssl = nullptr;
  ~TClient() { Close(); }
  void Close() {
    if (Ssl != nullptr) SSL_free(Ssl);
    if (Fd >= 0) ::close(Fd);
    Ssl = nullptr;
    Fd = -1;
  }
  bool Open(SSL_CTX* AContext, int AProxyPort, int AOriginPort) {
    Close();
    Fd = Connect(AProxyPort > 0 ? AProxyPort : AOriginPort);
    if (Fd < 0) return false;
    if (AProxyPort > 0) {
      const std::string request = "CONNECT 127.0.0.1:" + std::to_string(AOriginPort) +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      if (::send(Fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return false;
      std::string reply;
      char byte = 0;
      while (reply.find("\r\n\r\n") == std::string::npos) {
        if (::recv(Fd, &byte, 1, 0) != 1) return false;
        reply += byte;
      }
      if (reply.find(" 200 ") == std::string::npos) return false;
    }
    Ssl = SSL_new(AContext);
    SSL_set_fd(Ssl, Fd);
    SSL_set_tlsext_host_name(Ssl, "127.0.0.1");
    return SSL_connect(Ssl) == 1;
  }
  // One GET and its whole response; false when the connection failed or closed.
  bool Get() {
    static const std::string request =
        "GET /small.html HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";
    if (SSL_write(Ssl, request.data(), static_cast<int>(request.size())) <= 0) return false;
    std::string input;
    char block[8192];
    std::size_t end;
    while ((end = input.find("\r\n\r\n")) == std::string::npos) {
      const int n = SSL_read(Ssl, block, sizeof block);
      if (n <= 0) return false;
      input.append(block, static_cast<std::size_t>(n));
    }
    const std::size_t at = input.find("Content-Length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(input.substr(at + 16));
    while (input.size() < end + 4 + length) {
      const int n = SSL_read(Ssl, block, sizeof block);
      if (n <= 0) return false;
      input.append(block, static_cast<std::size_t>(n));
    }
    return true;
  }
};

// Requests per second with AClients threads for ASeconds: kept-alive connections (reopened
// when the server closes one), or a new connection per request.
double Load(SSL_CTX* AContext, int AProxyPort, int AOriginPort, int AClients, double ASeconds,
            bool ANewConnectionEach, int& VFailures) {
  std::atomic<long> done{0}, failed{0};
  const auto until = TClock::now() + std::chrono::duration<double>(ASeconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < AClients; ++i) {
    threads.emplace_back([&] {
      TClient client;
      bool open = false;
      while (TClock::now() < until) {
        if (!open || ANewConnectionEach) open = client.Open(AContext, AProxyPort, AOriginPort);
        if (open && client.Get()) {
          ++done;
        } else {
          if (!open) ++failed;
          open = false;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  VFailures = static_cast<int>(failed.load());
  return static_cast<double>(done.load()) / ASeconds;
}

// CPU time a process has used so far (user and system, all threads), in microseconds; 0 when it
// cannot be read.
double CpuMicros(int APid) {
  return APid > 0 ? bench::StatCpuMicros("/proc/" + std::to_string(APid) + "/stat") : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, int> ports, pids;
  double seconds = 3;
  int rounds = 1;
  std::string cases = "all", only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name.size() > 6 && name.substr(name.size() - 4) == "-pid") {
      pids[name.substr(2, name.size() - 6)] = std::atoi(argv[i + 1]);
    } else if (name == "--seconds") {
      seconds = std::atof(argv[i + 1]);
    } else if (name == "--rounds") {
      rounds = std::clamp(std::atoi(argv[i + 1]), 1, 20);
    } else if (name == "--only") {
      only = argv[i + 1];
    } else if (name == "--cases") {
      cases = argv[i + 1];
    } else {
      ports[name.substr(2)] = std::atoi(argv[i + 1]);
    }
  }
  if (ports.count("decrypting") == 0 || ports.count("blind") == 0) {
    std::fprintf(stderr, "usage: %s --decrypting PORT --blind PORT [--peer PORT] [--seconds S]\n",
                 argv[0]);
    return 2;
  }
  const auto ca = TCertificateAuthority::CreateInMemory("bench origin CA");
  const TEvpPkeyPtr key = MakeP256Key();
  const TX509Ptr leaf = ca->IssueLeaf("127.0.0.1", key.get());
  TOrigin origin(MakeServerContext(leaf.get(), key.get()));
  // The clients check nothing: what is measured is the relaying, not the trust.
  TOriginTlsContext clients(false);

  struct TSetup {
    const char* Name;
    int Port;
    int Pid;
  };
  std::vector<TSetup> setups = {{"direct", 0, 0},
                                {"blind tunnel", ports["blind"], 0},
                                {"vantrel decrypting", ports["decrypting"], pids["decrypting"]}};
  if (ports.count("reference") != 0) {
    setups.push_back({"reference decrypting", ports["reference"], pids["reference"]});
  }
  if (ports.count("peer") != 0) setups.push_back({"peer decrypting", ports["peer"], 0});

  if (!only.empty()) {
    setups.erase(std::remove_if(setups.begin(), setups.end(),
                                [&](const TSetup& ASetup) {
                                  return std::string(ASetup.Name).find(only) == std::string::npos;
                                }),
                 setups.end());
  }
  std::vector<bool> kinds;
  if (cases != "fresh") kinds.push_back(false);
  if (cases != "kept") kinds.push_back(true);
  for (const bool fresh : kinds) {
    for (const int count : {8, 64}) {
      std::printf("%s, %d clients, %.0f s each, %d round(s):\n",
                  fresh ? "new connection per request" : "kept-alive connections", count, seconds,
                  rounds);
      // Rounds alternate the setups so a busy spell on the machine hits them alike; each ratio
      // is taken within its round, then the medians are printed.
      std::map<std::string, std::vector<double>> rates, ratios, cpu;
      for (int round = 0; round < rounds; ++round) {
        std::map<std::string, double> rate;
        for (const TSetup& setup : setups) {
          int failures = 0;
          const double cpuBefore = CpuMicros(setup.Pid);
          rate[setup.Name] =
              Load(clients.Get(), setup.Port, origin.Port(), count, seconds, fresh, failures);
          rates[setup.Name].push_back(rate[setup.Name]);
          std::printf("  %-20s %9.0f requests/s  (%d failed connects)", setup.Name,
                      rate[setup.Name], failures);
          if (setup.Pid > 0 && rate[setup.Name] > 0) {
            const double perRequest =
                (CpuMicros(setup.Pid) - cpuBefore) / (rate[setup.Name] * seconds);
            cpu[setup.Name].push_back(perRequest);
            std::printf("  proxy CPU %.1f us/request", perRequest);
          }
          std::printf("\n");
        }
        const double vantrel = rate["vantrel decrypting"];
        if (rate["direct"] > 0)
          ratios["vantrel decrypting / direct"].push_back(vantrel / rate["direct"]);
        for (const char* other : {"reference decrypting", "peer decrypting"}) {
          if (rate.count(other) == 0 || rate[other] <= 0) continue;
          ratios[std::string("vantrel decrypting / ") + other].push_back(vantrel / rate[other]);
          if (std::string(other) == "reference decrypting" && rate["direct"] > 0) {
            ratios["reference decrypting / direct"].push_back(rate[other] / rate["direct"]);
          }
        }
        std::fflush(stdout);
      }
      const auto median = [](std::vector<double> AValues) {
        std::sort(AValues.begin(), AValues.end());
        const std::size_t half = AValues.size() / 2;
        return AValues.size() % 2 == 1 ? AValues[half] : (AValues[half - 1] + AValues[half]) / 2;
      };
      if (rounds > 1) {
        for (const auto& [name, values] : rates) {
          std::printf("  median %-20s %9.0f requests/s\n", name.c_str(), median(values));
        }
      }
      for (const auto& [name, values] : cpu) {
        std::printf("  median proxy CPU %-20s %6.1f us/request\n", name.c_str(), median(values));
      }
      for (const auto& [name, values] : ratios) {
        std::printf("  ratio %s: %.2f\n", name.c_str(), median(values));
      }
      std::fflush(stdout);
    }
  }

  if (cases != "all") return 0;
  // A new host costs one leaf: its context against a known host's, in the same store.
  TCertificateStore store(TCertificateAuthority::CreateInMemory("bench CA"));
  store.ServerContext("known.example");
  constexpr int kHosts = 200;
  auto started = TClock::now();
  for (int i = 0; i < kHosts; ++i) store.ServerContext("known.example");
  const double known =
      std::chrono::duration<double, std::milli>(TClock::now() - started).count() / kHosts;
  started = TClock::now();
  for (int i = 0; i < kHosts; ++i) store.ServerContext("host" + std::to_string(i) + ".example");
  const double fresh =
      std::chrono::duration<double, std::milli>(TClock::now() - started).count() / kHosts;
  std::printf("leaf for a new host: %.3f ms, a known host's context: %.4f ms, extra %.3f ms\n",
              fresh, known, fresh - known);
  return 0;
}
