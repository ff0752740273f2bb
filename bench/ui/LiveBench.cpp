// Usage: vantrel_live_bench [in-flight] [seconds]   (default 200 exchanges, 5 s; runs offscreen)
// The window's responsiveness with many exchanges in flight: the window runs its proxy on a free
// loopback port, a loopback origin accepts every request and holds its response, and that many
// browsers send a request each through the proxy. While they are held (the live list refreshing
// their rows) a 10 ms QTimer probe measures how late the event loop serves it; the same probe
// with nothing in flight, in the same run, is the reference. Prints the worst and the 99th
// percentile lateness of both and their ratio; the target is a worst lateness under 100 ms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lateness.h"
#include "MainFormAccess.h"
#include "OffscreenApp.h"
#include "ui/MainUnit.h"
#include "ui/TrafficListModel.h"
#include "ui/skin/SkinButton.h"

namespace {

int ListenLoopback(int& APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd, 1024) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size)) {
    throw std::runtime_error("cannot listen on loopback");
  }
  APort = ntohs(address.sin_port);
  return fd;
}

int ConnectLoopback(int APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(APort));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the proxy");
  }
  return fd;
}

// An origin that accepts connections (on a thread of its own) and answers none of them until
// Release: then each gets a small response and is closed.
class THoldingOrigin {
 public:
  THoldingOrigin() : Listen_(ListenLoopback(Port_)), Thread_([this] { Run(); }) {}
  ~THoldingOrigin() {
    Release();
    Thread_.join();
    ::close(Listen_);
  }
  int Port() const { return Port_; }
  int Held() {
    std::lock_guard<std::mutex> lock(Lock_);
    return static_cast<int>(Held_.size());
  }
  void Release() { Released_ = true; }

 private:
  void Run() {
    // Bounded: at most 10 minutes, whatever happens.
    QElapsedTimer life;
    life.start();
    while (!Released_ && life.elapsed() < 600000) {
      pollfd waiting{Listen_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int fd = ::accept4(Listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(Lock_);
      Held_.push_back(fd);
    }
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::lock_guard<std::mutex> lock(Lock_);
    for (const int fd : Held_) {
      (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
    Held_.clear();
  }

  int Port_ = 0;
  int Listen_;
  std::atomic<bool> Released_{false};
  std::mutex Lock_;
  std::vector<int> Held_;
  std::thread Thread_;
};

// Runs the event loop for AMs; how late a 10 ms timer's timeouts came.
TLateness Probe(int AMs) {
  TLatenessProbe probe;
  QTest::qWait(AMs);
  return probe.Stop();
}

int FreePort() {
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOffscreenApp application(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const int inFlight = args.size() > 1 ? args[1].toInt() : 200;
  const int probeMs = (args.size() > 2 ? args[2].toInt() : 5) * 1000;

  QTemporaryDir dir;
  const QString appDir = dir.path() + QStringLiteral("/");
  QDir(appDir).mkpath(QStringLiteral("Database"));
  TMainForm form(appDir);
  form.resize(1200, 800);
  form.show();
  if (!QTest::qWaitFor([&] { return form.WriteHTTPLogTable.Active(); }, 60000)) return 1;
  const int port = FreePort();
  Parts(form).PortSkinEdit()->setText(QString::number(port));
  Parts(form).ServerButton()->click();
  if (!form.ServerRunning()) return 1;

  const TLateness idle = Probe(probeMs);
  THoldingOrigin origin;
  std::vector<int> browsers;
  const std::string request = "GET http://127.0.0.1:" + std::to_string(origin.Port()) +
                              "/held HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < inFlight; ++i) {
    const int fd = ConnectLoopback(port);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    browsers.push_back(fd);
  }
  THTTPLogTableModel& model = *form.HTTPLogDataSource;
  const bool listed = QTest::qWaitFor(
      [&] { return origin.Held() == inFlight && model.LiveRowCount() == inFlight; }, 60000);
  const TLateness busy = Probe(probeMs);
  const int shown = model.LiveRowCount();
  origin.Release();
  for (const int fd : browsers) {
    char reply[256];
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) > 0) (void)::recv(fd, reply, sizeof reply, 0);
    ::close(fd);
  }
  std::printf("== live list, %d exchanges in flight (%d listed%s), event loop probed for %d ms\n",
              inFlight, shown, listed ? "" : ", NOT all", probeMs);
  std::printf("nothing in flight:   worst %.1f ms late, p99 %.1f ms (%d samples)\n", idle.Worst,
              idle.P99, idle.Samples);
  std::printf("%3d in flight:       worst %.1f ms late, p99 %.1f ms (%d samples)\n", inFlight,
              busy.Worst, busy.P99, busy.Samples);
  std::printf("ratio worst in flight/idle %.2f; worst %.1f ms against the 100 ms target (%.2f)\n",
              idle.Worst > 0 ? busy.Worst / idle.Worst : 0.0, busy.Worst, busy.Worst / 100.0);
  form.close();
  return listed ? 0 : 1;
}
