// Documents relayed by the real proxy engine through a loopback origin become rows.
#include <gtest/gtest.h>

#include "LogTestSupport.h"
#include "LoopbackPeers.h"

namespace {

TEST(EndToEnd, RelayedDocumentsBecomeRowsWithTheirValues) {
  TTempStore store;
  // Repeating the page 200 times makes the gzip body clearly smaller than the page.
  const QByteArray page = QByteArray("<html><body>recorded page</body></html>\n").repeated(200);
  const QByteArray gzipPage = MakeGzip(page);
  // The explicit length keeps the embedded zero bytes, which would otherwise end the C string
  // early.
  const std::string picture = std::string("GIF89a\x01\x00\x01\x00\x00\xff", 12) + "pixels";

  std::string postSeen;
  // The origin answers a POST with a 404 and the picture, capturing the request body after the
  // blank line. Anything else gets the gzip page with its Content-Length. The HTTP/1.0 reply has
  // no length, so its body ends when the connection closes.
  vtest::TRecordingOrigin origin([&](const std::string& ARequest) -> std::string {
    if (ARequest.rfind("POST ", 0) == 0) {
      postSeen = ARequest.substr(ARequest.find("\r\n\r\n") + 4);
      return "HTTP/1.0 404 Not Found\r\nContent-Type: image/gif\r\n\r\n" + picture;
    }
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
           "Content-Length: " +
           std::to_string(gzipPage.size()) + "\r\n\r\n" + gzipPage.toStdString();
  });

  THTTPProxyServer server;
  TBinding& binding = server.AddBinding();
  binding.IP = "127.0.0.1";
  // Port 0 lets the system choose a free port; once the server is active, the chosen port is read
  // back from the first binding.
  binding.Port = 0;
  // Each document the proxy relays goes to the store's handler, which writes it as a row.
  server.OnHTTPDocument = store.TrafficToDB.Handler();
  server.SetActive(true);
  const int proxyPort = server.Bindings()[0].Port;
  const std::string host = "127.0.0.1:" + std::to_string(origin.Port());

  const std::string getReply = vtest::FetchThroughProxy(
      proxyPort, "GET http://" + host + "/dir/page.html?x=1 HTTP/1.1\r\nHost: " + host +
                     "\r\nAccept-Encoding: gzip\r\n\r\n");
  EXPECT_NE(getReply.find(gzipPage.toStdString()), std::string::npos);  // relayed as received
  // The first is stored before the second is relayed, so the rows' order is known.
  ASSERT_TRUE(store.WaitRows(1));
  const std::string postReply = vtest::FetchThroughProxy(
      proxyPort, "POST http://" + host + "/form HTTP/1.1\r\nHost: " + host +
                     "\r\nContent-Length: 7\r\n\r\na=1&b=2");
  EXPECT_NE(postReply.find("404 Not Found"), std::string::npos);
  ASSERT_TRUE(store.WaitRows(2));
  // The server is stopped only after both rows are stored.
  server.SetActive(false);
  EXPECT_EQ(postSeen.substr(0, 7), "a=1&b=2");  // the proxy adds CR LF after the body

  // Refresh lets the browse view see rows written since it was opened; afterwards the current row
  // is row 0, which CurrentContent reads below.
  store.Browse.Refresh();
  ASSERT_EQ(store.Browse.RecordCount(), 2);
  const auto value = [&](int ARow, THTTPLogColumn AColumn) {
    return store.Browse.FieldValue(ARow, AColumn);
  };
  const QByteArray url = QByteArray::fromStdString("http://" + host);
  EXPECT_EQ(value(0, THTTPLogColumn::URL).toByteArray(), url + "/dir/page.html?x=1");
  EXPECT_EQ(value(0, THTTPLogColumn::HTTP).toByteArray(), "GET");
  EXPECT_EQ(value(0, THTTPLogColumn::VantrelIP).toByteArray(), "127.0.0.1");
  EXPECT_EQ(value(0, THTTPLogColumn::ClientIP).toByteArray(), "127.0.0.1");
  EXPECT_EQ(value(0, THTTPLogColumn::StatusCode).toInt(), 200);
  EXPECT_EQ(value(0, THTTPLogColumn::ContentType).toByteArray(), "text/html");
  // The stored extension is derived from the content type: text/html gives ".htm" here, image/gif
  // gives ".gif" in row 1.
  EXPECT_EQ(value(0, THTTPLogColumn::ContentFileExtension).toByteArray(), ".htm");
  EXPECT_EQ(value(0, THTTPLogColumn::ContentEncoding).toByteArray(), "gzip");
  // ContentLength holds the size as relayed (compressed), while the stored content is the inflated
  // page.
  EXPECT_EQ(value(0, THTTPLogColumn::ContentLength).toLongLong(), gzipPage.size());
  // A GET stores no post parameters, so the field is NULL rather than empty.
  EXPECT_TRUE(value(0, THTTPLogColumn::PostParameters).isNull());
  EXPECT_TRUE(value(0, THTTPLogColumn::RequestHeader)
                  .toByteArray()
                  .startsWith(QByteArray::fromStdString("Host: " + host + "\r\n")));
  EXPECT_TRUE(
      value(0, THTTPLogColumn::ResponseHeader).toByteArray().startsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_GE(value(0, THTTPLogColumn::Elapsed).toLongLong(), 0);
  const QDateTime stamp = value(0, THTTPLogColumn::DateTime).toDateTime();
  // The time stamp only has to fall within a minute of now, since the exact moment is unknown.
  EXPECT_LE(qAbs(stamp.secsTo(QDateTime::currentDateTime())), 60);
  EXPECT_EQ(store.Browse.CurrentContent(), page);  // stored inflated

  EXPECT_EQ(value(1, THTTPLogColumn::URL).toByteArray(), url + "/form");
  EXPECT_EQ(value(1, THTTPLogColumn::HTTP).toByteArray(), "POST");
  EXPECT_EQ(value(1, THTTPLogColumn::StatusCode).toInt(), 404);
  EXPECT_EQ(value(1, THTTPLogColumn::ContentFileExtension).toByteArray(), ".gif");
  EXPECT_EQ(value(1, THTTPLogColumn::PostParameters).toByteArray(), "a=1&b=2");
  EXPECT_EQ(value(1, THTTPLogColumn::ContentLength).toLongLong(),
            static_cast<qlonglong>(picture.size()));
  // MoveTo selects the row whose body CurrentContent returns.
  store.Browse.MoveTo(1);
  EXPECT_EQ(store.Browse.CurrentContent(), QByteArray::fromStdString(picture));
  EXPECT_TRUE(store.ErrorLog().isEmpty());
}

}  // namespace
