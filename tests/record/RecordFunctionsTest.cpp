// The glue's pure functions: splitting, status code, Content-Length, and the document built
// from the engine's event (tunnels, bodies past the limit).
#include <gtest/gtest.h>

#include "record/HTTPTrafficToDB.h"

namespace {

// Lines are kept in the order given; the first one serves as the status line.
THeaderList Headers(std::initializer_list<const char*> ALines) {
  THeaderList list;
  for (const char* line : ALines) list.Add(line);
  return list;
}

// The code is the second blank-separated field of the first line. An empty field, a non-number, no
// second field or a value past 32 bits gives -1, while a negative number such as -3 is returned as
// it stands.
TEST(StatusCodeOf, StatusLines) {
  const struct {
    const char* Line;  // nullptr: no header lines at all
    int32_t Code;
  } cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.1 404 Not Found", 404},
      {"HTTP/1.0 200", 200},
      {"HTTP/1.1  200 OK", -1},  // two blanks: the second field is empty
      {"HTTP/1.1 abc", -1},
      {"HTTP/1.1", -1},
      {"HTTP/1.1 99999999999 Big", -1},
      {"HTTP/1.1 -3 Odd", -3},
      {nullptr, -1},
  };
  for (const auto& c : cases) {
    const THeaderList list = c.Line ? Headers({c.Line, "Server: x"}) : THeaderList();
    EXPECT_EQ(StatusCodeOf(list), c.Code) << (c.Line ? c.Line : "(no lines)");
  }
}

// The header's value is used when it is a whole number other than 0, and the header name matches
// in any case. Otherwise, when it is missing, 0, not a number or followed by other characters, the
// body size passed in (777) is returned; 2500000000 shows the value is not cut to 32 bits.
TEST(ContentLengthOf, HeaderValueOrBodySize) {
  constexpr int64_t kBody = 777;
  const struct {
    const char* Header;  // nullptr: no Content-Length line
    int64_t Length;
  } cases[] = {
      {"Content-Length: 1234", 1234}, {nullptr, kBody},
      {"Content-Length: 0", kBody},   {"Content-Length: abc", kBody},
      {"Content-Length: 12x", kBody}, {"Content-Length: 2500000000", 2500000000},
      {"Content-Length: -5", -5},     {"content-length: 42", 42},
  };
  for (const auto& c : cases) {
    const THeaderList list =
        c.Header ? Headers({"HTTP/1.1 200 OK", c.Header}) : Headers({"HTTP/1.1 200 OK"});
    EXPECT_EQ(ContentLengthOf(list, kBody), c.Length) << (c.Header ? c.Header : "(none)");
  }
}

TEST(TrafficDocumentOf, TunnelsAndBodiesPastTheLimit) {
  const auto stamp =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  TMemoryStream empty;
  // A tunnel's content is not stored, and its length comes from the synthetic Content-Length in
  // the reply lines.
  const TTrafficDocument tunnel = TrafficDocumentOf(
      "127.0.0.1", "127.0.0.2", "example.com:443", &empty, Headers({"Host: example.com:443"}),
      Headers({"HTTP/1.0 200 Connection established", "Content-Length: 5000000000"}), stamp, 9000,
      "CONNECT", "", 1024);
  EXPECT_FALSE(tunnel.StoreContent);
  EXPECT_EQ(tunnel.ContentLength, 5000000000LL);  // a tunnel's size may pass 32 bits
  EXPECT_EQ(tunnel.StatusCode, 200);
  EXPECT_EQ(tunnel.DateTime.toMSecsSinceEpoch(), 1700000000123);

  TMemoryStream big;
  big.Data = std::string(3000, 'b');
  // A 3000-byte body against a limit of 1024 keeps the first 1024 bytes and marks the cut.
  // ContentLength stays 3000 because the reply has no Content-Length, so the body's full size is
  // used.
  const TTrafficDocument cut =
      TrafficDocumentOf("127.0.0.1", "127.0.0.2", "http://a/", &big, Headers({}),
                        Headers({"HTTP/1.1 200 OK"}), stamp, 1, "PUT", "body=1", 1024);
  EXPECT_TRUE(cut.StoreContent);
  EXPECT_TRUE(cut.ContentCut);
  EXPECT_EQ(cut.Content, QByteArray(1024, 'b'));
  EXPECT_TRUE(big.Data.empty());       // taken, not copied
  EXPECT_EQ(cut.ContentLength, 3000);  // the size as received
  EXPECT_EQ(cut.PostParameters, "body=1");
  EXPECT_EQ(cut.HTTP, "PUT");
}

}  // namespace
