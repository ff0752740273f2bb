// The resend client against a loopback peer in the proxy's place: the request arrives as given,
// an answer ends the send without error, a closed port and a cancelled send are reported, and
// Abort ends a send that waits on a silent peer; a proxy listening only on IPv6 is reached there.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "LoopbackPeers.h"
#include "record/RequestResend.h"

namespace {

// The reports of the sends, as they come from their threads.
struct TReports {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Errors;

  TRequestResend::TDone Sink() {
    return [this](const std::string& AError) {
      std::lock_guard lock(Lock);
      Errors.push_back(AError);
      Changed.notify_all();
    };
  }
  std::optional<std::string> WaitFirst() {
    std::unique_lock lock(Lock);
    if (!Changed.wait_for(lock, std::chrono::seconds(10), [this] { return !Errors.empty(); }))
      return std::nullopt;
    return Errors.front();
  }
};

// Accepts one connection (bounded wait) and reads until the end of a header block.
int AcceptAndRead(int AListenFd, std::string& VReceived) {
  pollfd waiting{AListenFd, POLLIN, 0};
  if (::poll(&waiting, 1, 10000) != 1) return -1;
  const int fd = ::accept(AListenFd, nullptr, nullptr);
  char buffer[4096];
  while (fd >= 0 && VReceived.find("\r\n\r\n") == std::string::npos) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 10000) != 1) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    VReceived.append(buffer, static_cast<std::size_t>(n));
  }
  return fd;
}

TEST(RequestResendTest, ConnectsWhereTheProxyListens) {
  struct TCase {
    const char* Listen;
    const char* Connect;  // empty: refused
  };
  const TCase cases[] = {
      {"0.0.0.0", "127.0.0.1"}, {"::", "::1"},    {"[::]", "::1"},
      {"::1", "::1"},           {"[::1]", "::1"}, {"127.0.0.2", "127.0.0.2"},
      {"localhost", ""},        {"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Listen);
    TNetAddress address;
    const bool known = ResendAddress(c.Listen, 8080, address);
    EXPECT_EQ(known, *c.Connect != '\0');
    if (!known) continue;
    EXPECT_EQ(AddressText(address.Raw()), CanonicalAddressText(c.Connect));
    EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(address.Raw())->sin_port, htons(8080));
  }
}

TEST(RequestResendTest, ReachesAProxyThatListensOnlyOnIpv6) {
  int port = 0;
  const int listenFd = vtest::ListenIpv6Loopback(port);
  if (listenFd < 0) GTEST_SKIP() << "this machine has no IPv6 loopback";
  for (const char* listen : {"::1", "::"}) {
    SCOPED_TRACE(listen);
    TReports reports;
    TRequestResend resend;
    const QByteArray request = "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n";
    resend.Start(request, listen, port, reports.Sink());
    std::string received;
    const int fd = AcceptAndRead(listenFd, received);
    ASSERT_GE(fd, 0) << reports.WaitFirst().value_or("no report");
    EXPECT_EQ(received, request.toStdString());
    vtest::SendAllBytes(fd, "HTTP/1.0 200 OK\r\n\r\nok");
    ::close(fd);
    EXPECT_EQ(reports.WaitFirst(), std::optional<std::string>(""));
  }
  ::close(listenFd);
}

TEST(RequestResendTest, SendsTheBytesAndEndsWhenTheAnswerIsComplete) {
  int port = 0;
  const int listenFd = vtest::ListenLoopback(port);
  ASSERT_GE(listenFd, 0);
  TReports reports;
  TRequestResend resend;
  const QByteArray request = "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n";
  resend.Start(request, "127.0.0.1", port, reports.Sink());
  std::string received;
  const int fd = AcceptAndRead(listenFd, received);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(received, request.toStdString());
  vtest::SendAllBytes(fd, "HTTP/1.0 200 OK\r\n\r\nok");
  ::close(fd);
  EXPECT_EQ(reports.WaitFirst(), std::optional<std::string>(""));
  ::close(listenFd);
}

TEST(RequestResendTest, ReportsAClosedPortAndACancelledSend) {
  int port = 0;
  int listenFd = vtest::ListenLoopback(port);
  ::close(listenFd);  // nothing listens there now
  {
    TReports reports;
    TRequestResend resend;
    resend.Start("GET http://h/ HTTP/1.1\r\n\r\n", "127.0.0.1", port, reports.Sink());
    const auto error = reports.WaitFirst();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("Cannot resend the request through the proxy: ", 0), 0u) << *error;
  }

  // A peer that takes the request and never answers: Abort ends the wait.
  listenFd = vtest::ListenLoopback(port);
  TReports reports;
  TRequestResend resend;
  resend.Start("GET http://h/ HTTP/1.1\r\n\r\n", "127.0.0.1", port, reports.Sink());
  std::string received;
  const int fd = AcceptAndRead(listenFd, received);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(resend.InFlight(), 1);
  resend.Abort();
  EXPECT_EQ(resend.InFlight(), 0);
  EXPECT_EQ(reports.WaitFirst(), std::optional<std::string>("The resend was cancelled."));
  ::close(fd);
  ::close(listenFd);
}

}  // namespace
