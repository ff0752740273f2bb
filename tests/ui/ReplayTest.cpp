// Copy as cURL and Resend Request against a recording loopback origin: the copied command run in
// bash makes the origin receive the recorded request line, header lines and body (straight, and
// through the running proxy, where it is recorded as a new row); a resend is recorded as a new
// row; Resend follows the server's state.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <mutex>

#include "LoopbackPeers.h"
#include "MainFormAccess.h"
#include "MainFormFixture.h"
#include "record/RequestReplay.h"
#include "ui/CurlCommand.h"
#include "ui/RequestCommands.h"
#include "ui/TrafficListModel.h"
#include "ui/skin/SkinButton.h"

namespace {

// What an origin received, cut into its parts.
struct TReceived {
  std::string RequestLine;
  std::vector<std::string> Headers;  // sorted: replays may order curl's own lines differently
  std::string Body;
};

TReceived Parse(const std::string& ARequest) {
  TReceived parts;
  const std::size_t end = ARequest.find("\r\n\r\n");
  if (end == std::string::npos) return parts;
  parts.Body = ARequest.substr(end + 4);
  std::size_t at = 0;
  bool first = true;
  while (at < end) {
    std::size_t next = ARequest.find("\r\n", at);
    if (next == std::string::npos || next > end) next = end;
    const std::string line = ARequest.substr(at, next - at);
    if (first)
      parts.RequestLine = line;
    else
      parts.Headers.push_back(line);
    first = false;
    at = next + 2;
  }
  std::sort(parts.Headers.begin(), parts.Headers.end());
  return parts;
}

// An origin that keeps every request it gets.
class TKeepingOrigin {
 public:
  TKeepingOrigin()
      : Origin_([this](const std::string& ARequest) {
          std::lock_guard lock(Lock_);
          Requests_.push_back(ARequest);
          return std::string("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nok");
        }) {}
  int Port() const { return Origin_.Port(); }
  std::size_t Count() {
    std::lock_guard lock(Lock_);
    return Requests_.size();
  }
  std::string Request(std::size_t AIndex) {
    std::lock_guard lock(Lock_);
    return AIndex < Requests_.size() ? Requests_[AIndex] : std::string();
  }

 private:
  std::mutex Lock_;
  std::vector<std::string> Requests_;
  vtest::TRecordingOrigin Origin_;
};

// Runs ACommand in bash with no proxy settings from the environment; returns its exit code.
int RunInBash(const QString& ACommand) {
  QProcess bash;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "CURL_HOME"})
    environment.remove(QString::fromLatin1(name));
  bash.setProcessEnvironment(environment);
  bash.start(QStringLiteral("bash"),
             {QStringLiteral("-c"), ACommand + QStringLiteral(" >/dev/null")});
  if (!bash.waitForFinished(30000)) {
    bash.kill();
    bash.waitForFinished(5000);
    return -1;
  }
  return bash.exitStatus() == QProcess::NormalExit ? bash.exitCode() : -1;
}

QByteArray AllBytes() {
  QByteArray bytes;
  for (int b = 0; b < 256; ++b) bytes.append(static_cast<char>(b));
  return bytes;
}

TEST(CopyAsCurlTest, ReplayInBashGivesTheOriginTheRecordedRequest) {
  TKeepingOrigin origin;
  const QByteArray host = "127.0.0.1:" + QByteArray::number(origin.Port());
  const QByteArray url = "http://" + host;
  struct TCase {
    TStoredRequest Request;
    std::vector<std::string> Headers;  // what the origin must get besides its request line
    std::string RequestLine;
  } cases[] = {
      {{"GET",
        url + "/a/./b/../c?q=%20x&y={1}[2]",
        "Host: " + host +
            "\r\nUser-Agent: Probe/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n"
            "Keep-Alive: 300\r\nX-Quote: it's \"q\" \\ $HOME `id` %s\r\nX-Latin: caf\xe9\r\n",
        {}},
       {"Accept: */*", "Host: " + host.toStdString(), "User-Agent: Probe/1.0", "X-Latin: caf\xe9",
        "X-Quote: it's \"q\" \\ $HOME `id` %s"},
       "GET /a/./b/../c?q=%20x&y={1}[2] HTTP/1.1"},
      // Every byte value, a zero byte among them; no Content-Type, so curl may add none.
      {{"POST", url + "/upload",
        "Host: " + host + "\r\nContent-Length: 256\r\nExpect: 100-continue\r\n", AllBytes()},
       {"Content-Length: 256", "Host: " + host.toStdString()},
       "POST /upload HTTP/1.1"},
      {{"PUT", url + "/doc",
        "Host: " + host + "\r\nContent-Type: text/plain\r\nContent-Length: 31\r\n",
        "name='x' \\ %d\r\n\xe9\xff$PATH \"q\" `id`"},
       {"Content-Length: 31", "Content-Type: text/plain", "Host: " + host.toStdString()},
       "PUT /doc HTTP/1.1"},
  };
  std::size_t count = 0;
  for (TCase& c : cases) {
    const QString command = CurlCommand(c.Request);
    ASSERT_EQ(RunInBash(command), 0) << command.toStdString();
    ASSERT_EQ(origin.Count(), ++count);
    const TReceived got = Parse(origin.Request(count - 1));
    std::sort(c.Headers.begin(), c.Headers.end());
    EXPECT_EQ(got.RequestLine, c.RequestLine) << command.toStdString();
    EXPECT_EQ(got.Headers, c.Headers) << command.toStdString();
    EXPECT_EQ(got.Body, c.Request.Body.toStdString()) << command.toStdString();
  }
}

TEST(CopyAsCurlTest, QuotesEveryByteForBash) {
  EXPECT_EQ(BashQuote("plain text"), "'plain text'");
  EXPECT_EQ(BashQuote("it's"), "$'it\\'s'");
  EXPECT_EQ(BashQuote("a\\b\r\n\xff"), "$'a\\\\b\\x0d\\x0a\\xff'");
}

TEST(CopyAsCurlTest, ReplayHeadersLeaveOutConnectionManagement) {
  const TStoredRequest request{
      "GET",
      "http://h/",
      "GET http://h/ HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, X-Hop\r\n"
      "X-Hop: 1\r\nproxy-connection: x\r\nTE: trailers\r\nUpgrade: h2c\r\n"
      "X-Folded: a\r\n  b\r\nCookie: c=1\r\n",
      {}};
  const QList<THeaderField> expected{{"Host", "h"}, {"X-Folded", "a b"}, {"Cookie", "c=1"}};
  EXPECT_EQ(ReplayHeaderFields(request), expected);
  // A folded line with nothing before it is no field (it once gave one with an empty name).
  const TStoredRequest stray{"GET", "http://h/", "\t: v\r\nHost: h\r\n", {}};
  EXPECT_EQ(ReplayHeaderFields(stray), QList<THeaderField>({{"Host", "h"}}));
  EXPECT_EQ(ProxyRequestBytes(request),
            "GET http://h/ HTTP/1.1\r\nHost: h\r\nX-Folded: a b\r\nCookie: c=1\r\n\r\n");
}

// Waits (bounded) until the list shows ARows rows, refreshing it as the user would.
bool WaitForRows(TMainForm& AForm, int ARows) {
  return QTest::qWaitFor(
      [&] {
        Parts(AForm).RefreshButton()->click();
        return AForm.HTTPLogDataSource->rowCount() >= ARows;
      },
      15000);
}

// The copied command's -x reaches the proxy where it listens: a wildcard through the loopback
// address of its family, an IPv6 address in brackets, nothing while stopped.
TEST(CopyAsCurlTest, ProxyAddressFollowsTheListeningAddress) {
  const struct {
    const char* Listening;
    const char* Via;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080"},
      {"0.0.0.0:8080", "127.0.0.1:8080"},
      {"192.168.1.5:81", "192.168.1.5:81"},
      {"::1:8080", "[::1]:8080"},
      {"[::1]:8080", "[::1]:8080"},
      {":::8080", "[::1]:8080"},
      {"", ""},
      {"localhost:8080", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplayProxyAddress(QString::fromLatin1(c.Listening)), QString::fromLatin1(c.Via))
        << c.Listening;
  }
}

TEST_F(MainFormTest, ResendAndCopyAsCurlThroughTheProxyAreRecordedAsNewRows) {
  StartWindow();
  TRequestCommands* commands = Form->RequestCommands();
  ASSERT_NE(commands, nullptr);
  EXPECT_TRUE(Parts(*Form).EditMenu()->actions().contains(commands->CopyAsCurlMenu()));
  EXPECT_TRUE(Parts(*Form).EditMenu()->actions().contains(commands->ResendRequestMenu()));
  EXPECT_EQ(commands->ResendRequestMenu()->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
  EXPECT_FALSE(commands->ResendRequestMenu()->isEnabled());

  const int port = FreePort();
  Parts(*Form).PortSkinEdit()->setText(QString::number(port));
  Parts(*Form).ServerButton()->click();
  ASSERT_TRUE(Form->ServerRunning());
  EXPECT_TRUE(commands->ResendRequestMenu()->isEnabled());

  TKeepingOrigin origin;
  const std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  const std::string body("bin\0\x01\xff", 6);
  {
    vtest::TAsyncFetch client(port, "POST http://" + host + "/form?x=1 HTTP/1.1\r\nHost: " + host +
                                        "\r\nX-Token: abc\r\nContent-Type: application/octet-stream"
                                        "\r\nContent-Length: 6\r\n\r\n" +
                                        body);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.Done.load(); }, 10000));
  }
  ASSERT_TRUE(WaitForRows(*Form, 1));
  Form->HTTPTrafficDocumentDBGrid->selectRow(0);
  ASSERT_EQ(Form->HTTPLogTable.RowNumber(), 0);

  commands->ResendRequestMenu()->trigger();
  ASSERT_TRUE(WaitForRows(*Form, 2));
  ASSERT_EQ(origin.Count(), 2u);
  const TReceived first = Parse(origin.Request(0));
  const TReceived resent = Parse(origin.Request(1));
  EXPECT_EQ(resent.RequestLine, first.RequestLine);
  EXPECT_EQ(resent.Headers, first.Headers);
  // The proxy sends a body with a CR LF after it; the replays get the same.
  EXPECT_EQ(first.Body.substr(0, body.size()), body);
  EXPECT_EQ(resent.Body, first.Body);

  // The copied command points at the running proxy, so its replay is recorded too.
  commands->CopyAsCurlMenu()->trigger();
  const QString command = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(command.contains(QStringLiteral("-x 'http://127.0.0.1:%1'").arg(port)))
      << command.toStdString();
  ASSERT_EQ(RunInBash(command), 0) << command.toStdString();
  ASSERT_TRUE(WaitForRows(*Form, 3));
  const TReceived replayed = Parse(origin.Request(2));
  EXPECT_EQ(replayed.RequestLine, first.RequestLine);
  EXPECT_EQ(replayed.Headers, first.Headers);
  EXPECT_EQ(replayed.Body, first.Body);
  for (int row = 1; row < 3; ++row)
    EXPECT_EQ(Form->HTTPLogDataSource->index(row, 5).data().toString(),
              Form->HTTPLogDataSource->index(0, 5).data().toString());

  Parts(*Form).ServerButton()->click();
  EXPECT_FALSE(commands->ResendRequestMenu()->isEnabled());
  EXPECT_FALSE(command.isEmpty());
  commands->CopyAsCurlMenu()->trigger();
  EXPECT_FALSE(QGuiApplication::clipboard()->text().contains(QStringLiteral(" -x ")));
}

}  // namespace
