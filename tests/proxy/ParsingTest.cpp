// Pure parts of the engine, as tables of inputs and expected outputs.
#include <gtest/gtest.h>

#include <string>

#include "proxy/CommandTable.h"
#include "proxy/Connection.h"
#include "proxy/HeaderList.h"
#include "proxy/HttpMessage.h"
#include "proxy/IntegerReading.h"
#include "proxy/LineBuffer.h"
#include "proxy/ProxyError.h"
#include "proxy/UrlParts.h"

namespace {

// ParseIntOrDefault accepts optional leading spaces, an optional sign, and decimal or hex digits
// (hex marked by "$", "0x" or "0X") that must run to the very end of the text. Empty input, a bare
// prefix, trailing or inner characters, and values outside the signed 32-bit range all give the
// supplied default. -99 is used as that default because no accepted row produces it.
TEST(IntegerReading, ReadsWholeSigned32BitNumbersElseTheDefault) {
  struct TCase {
    const char* Text;
    int32_t Expected;
  };
  // "$80000000" is 2147483648, one past INT32_MAX, so hex input is range-checked like decimal
  // instead of wrapping to INT32_MIN.
  const TCase cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"  42", 42},
      {"+7", 7},
      {"-7", -7},
      {"$1F", 31},
      {"0x1f", 31},
      {"0X10", 16},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", -99},   // one past the top
      {"-2147483649", -99},  // one past the bottom
      {"99999999999999999999", -99},
      {"$80000000", -99},
      {"", -99},
      {"   ", -99},
      {"-", -99},
      {"$", -99},
      {"0x", -99},
      {"12 ", -99},  // nothing may follow the digits
      {"12a", -99},
      {"1 2", -99},
      {"\t5", -99},
      {"5.0", -99},
      {"0x-5", -99},
      {"--5", -99},
  };
  for (const TCase& c : cases) {
    // The text is printed in quotes so that failing rows made only of blanks, such as "   " or
    // "\t5", stay readable.
    EXPECT_EQ(ParseIntOrDefault(c.Text, -99), c.Expected) << "text: \"" << c.Text << "\"";
  }
}

// SplitUrl keeps the trailing slash in Path and puts the last segment in Document. Params start at
// the first '?' or '=' after that segment, so "b=c/d" splits into "b" and "=c/d", while "?x=/y/z"
// keeps its slashes. Bookmark is everything after the first '#'. Backslashes count as slashes,
// IPv6 brackets are stripped, and a target with no scheme leaves every field empty.
TEST(UrlParts, SplitsTargetsIntoParts) {
  struct TCase {
    const char* Target;
    const char *Protocol, *Username, *Password, *Host, *Port, *Path, *Document, *Params, *Bookmark;
  };
  const TCase cases[] = {
      {"http://h/", "http", "", "", "h", "", "/", "", "", ""},
      {"http://h", "http", "", "", "h", "", "/", "", "", ""},
      {"http://h:8080/d/p.htm?q=1#f", "http", "", "", "h", "8080", "/d/", "p.htm", "?q=1", "f"},
      {"http://h/a/b=c/d", "http", "", "", "h", "", "/a/", "b", "=c/d", ""},
      {"http://h/p#f", "http", "", "", "h", "", "/", "p", "", "f"},
      {"http://u:pw@h/x", "http", "u", "pw", "h", "", "/", "x", "", ""},
      {"http://u@h/", "http", "u", "", "h", "", "/", "", "", ""},
      {"http://:pw@h/", "http", "", "", "h", "", "/", "", "", ""},  // no user, no password
      {"http:\\\\h\\a\\b.htm", "http", "", "", "h", "", "/a/", "b.htm", "", ""},
      {"http://[::1]:81/x", "http", "", "", "::1", "81", "/", "x", "", ""},
      {"http://[::1]/x", "http", "", "", "::1", "", "/", "x", "", ""},
      {"http://h/a/b?x=/y/z", "http", "", "", "h", "", "/a/", "b", "?x=/y/z", ""},
      {"http://h/?q#a#b", "http", "", "", "h", "", "/", "", "?q", "a#b"},
      {"HTTPS://H:443/", "HTTPS", "", "", "H", "443", "/", "", "", ""},
      {"h/no/scheme", "", "", "", "", "", "", "", "", ""},
      {"http://", "http", "", "", "", "", "/", "", "", ""},
  };
  for (const TCase& c : cases) {
    const TUrlParts p = SplitUrl(c.Target);
    // Every field is compared on every row, so a character that lands in the neighbouring field is
    // caught.
    SCOPED_TRACE(c.Target);
    EXPECT_EQ(p.Protocol, c.Protocol);
    EXPECT_EQ(p.Username, c.Username);
    EXPECT_EQ(p.Password, c.Password);
    EXPECT_EQ(p.Host, c.Host);
    EXPECT_EQ(p.Port, c.Port);
    EXPECT_EQ(p.Path, c.Path);
    EXPECT_EQ(p.Document, c.Document);
    EXPECT_EQ(p.Params, c.Params);
    EXPECT_EQ(p.Bookmark, c.Bookmark);
  }
}

// DocumentUrl rebuilds the address: it adds "/" when the path is missing, drops the port only when
// its text is exactly "80", and keeps user info and IPv6 brackets. RequestTarget is path, document
// and params without the bookmark. OriginPort falls back to 80 when the port is missing or not a
// number.
TEST(UrlParts, DocumentUrlRequestTargetAndPort) {
  struct TCase {
    const char* Target;
    // Rows where Document is nullptr must throw TProxyError, and Error holds its exact message.
    const char* Document;  // nullptr: fails with Error
    const char* Error;
    const char* RequestTarget;
    int Port;
  };
  const TCase cases[] = {
      {"http://h", "http://h/", "", "/", 80},
      {"http://h:8080/d/p.htm?q=1#f", "http://h:8080/d/p.htm?q=1#f", "", "/d/p.htm?q=1", 8080},
      {"http://h:80/x", "http://h/x", "", "/x", 80},
      {"http://h:080/x", "http://h:080/x", "", "/x", 80},  // only the text "80" is left out
      {"http://h:443/x", "http://h:443/x", "", "/x", 443},
      {"http://h:abc/x", "http://h:abc/x", "", "/x", 80},  // not a number: port 80
      {"http://u:pw@h/x", "http://u:pw@h/x", "", "/x", 80},
      {"http://u@h/x", "http://u@h/x", "", "/x", 80},
      {"ftp://H/A.TXT", "ftp://H/A.TXT", "", "/A.TXT", 80},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", "", "/x", 8080},  // brackets kept
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:127.0.0.1]/", "", "/", 80},
      {"h/x", nullptr, "the address has no scheme", "", 80},
      {"http:///x", nullptr, "the address names no host", "/x", 80},
      {"http://u@:81/", nullptr, "the address names no host", "/", 81},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    const TUrlParts p = SplitUrl(c.Target);
    if (c.Document == nullptr) {
      try {
        DocumentUrl(p);
        ADD_FAILURE() << "no failure";
      } catch (const TProxyError& e) {
        EXPECT_STREQ(e.what(), c.Error);
      }
    } else {
      EXPECT_EQ(DocumentUrl(p), c.Document);
    }
    EXPECT_EQ(RequestTarget(p), c.RequestTarget);
    EXPECT_EQ(OriginPort(p), c.Port);
  }
}

// SplitTunnelTarget reads a host:port target. The port is 443 when it is absent, empty or not a
// number ("h:https"), and brackets around an IPv6 host are removed.
TEST(UrlParts, TunnelTargets) {
  struct TCase {
    const char* Target;
    const char* Host;
    int Port;
  };
  const TCase cases[] = {
      {"example.test:443", "example.test", 443},
      {"h:8443", "h", 8443},
      {"h", "h", 443},
      {"h:", "h", 443},
      {"h:https", "h", 443},
      {"[::1]:8443", "::1", 8443},
      {"[2001:db8::5]", "2001:db8::5", 443},
  };
  for (const TCase& c : cases) {
    const TTunnelTarget t = SplitTunnelTarget(c.Target);
    EXPECT_EQ(t.Host, c.Host) << c.Target;
    EXPECT_EQ(t.Port, c.Port) << c.Target;
  }
}

TEST(HeaderList, ValueLookup) {
  THeaderList list;
  // The list mixes a status line, a duplicate Content-Length, a line without a colon and
  // continuation lines, so lookups are shown to skip or join each of them correctly.
  for (const char* line : {"HTTP/1.0 200 OK", "Content-Type:  text/html ", "content-length: 12",
                           "Content-Length: 99", "X-Spaced : no", "X-Folded: a ", " b\t", "\tc",
                           "X-Empty:", "no colon here", "X-Tail: v\x01"}) {
    list.Add(line);
  }
  struct TCase {
    const char* Name;
    const char* Value;
  };
  const TCase cases[] = {
      {"Content-Type", "text/html"},
      {"CONTENT-LENGTH", "12"},  // first match in list order, any letter case
      {"X-Spaced", ""},          // the name ends with its space: no match
      {"X-Spaced ", "no"},
      {"X-Folded", "a b c"},  // continuation lines joined by one space
      {"X-Empty", ""},
      {"Missing", ""},
      {"X-Tail", "v"},  // bytes of value 32 or less are blanks
  };
  // Values matches names in any letter case and returns the first match. It trims bytes of 32 or
  // less around the value and joins continuation lines (lines starting with a blank) to the header
  // before them with one space. A name is compared as written up to the colon, so "X-Spaced " only
  // matches with its space.
  for (const TCase& c : cases) EXPECT_EQ(list.Values(c.Name), c.Value) << c.Name;
}

TEST(HeaderList, TextEndsEveryLineWithCrLf) {
  THeaderList list;
  // Text gives an empty string for an empty list. Otherwise it appends CR LF to every stored line,
  // the empty one included, and leaves inner blanks alone.
  EXPECT_EQ(list.Text(), "");
  list.Add("A: 1");
  list.Add("");
  list.Add(" b ");
  EXPECT_EQ(list.Text(), "A: 1\r\n\r\n b \r\n");
}

// Feeds AInput to a line buffer and collects lines until it needs more bytes.
std::vector<std::string> LinesOf(const std::string& AInput) {
  TLineBuffer buffer;
  buffer.Append(AInput.data(), AInput.size());
  std::vector<std::string> lines;
  std::string line;
  while (buffer.TakeLine(line)) lines.push_back(line);
  return lines;
}

TEST(LineBuffer, CrRulesAndLeftovers) {
  using V = std::vector<std::string>;
  // A bare LF ends a line too. Only one CR directly before the LF is stripped, so "c\r\r\n" yields
  // "c\r".
  EXPECT_EQ(LinesOf("a\r\nb\nc\r\r\n\r\n\n"), (V{"a", "b", "c\r", "", ""}));
  EXPECT_EQ(LinesOf("x\ry\r\n"), (V{"x\ry"}));  // inner CR stays
  EXPECT_EQ(LinesOf("tail without lf"), V{});
  // The NUL byte stays inside the line, so the buffer works on lengths and not on C strings.
  EXPECT_EQ(LinesOf(std::string("n\0ul\n", 5)), (V{std::string("n\0ul", 4)}));

  TLineBuffer buffer;  // bytes after the LF stay for the next read, split anywhere
  std::string line;
  buffer.Append("GE", 2);
  EXPECT_FALSE(buffer.TakeLine(line));
  buffer.Append("T /\r", 4);
  // A CR at the end of an append is not treated as a line end until the LF arrives in a later
  // append.
  EXPECT_FALSE(buffer.TakeLine(line));
  buffer.Append("\nbody", 5);
  ASSERT_TRUE(buffer.TakeLine(line));
  EXPECT_EQ(line, "GET /");
  std::string rest;
  // TakeInto moves up to 100 of the bytes left after the line and returns how many it moved, here
  // the 4 of "body".
  EXPECT_EQ(buffer.TakeInto(rest, 100), 4u);
  EXPECT_EQ(rest, "body");
}

// kMaxLineLength counts a CR before the LF. With limit L, L characters plus LF pass, but L
// characters plus CR LF fail. A buffer holding more than L bytes with no LF fails at once, while
// exactly L bytes just waits for more.
TEST(LineBuffer, LengthLimitCountsTheCr) {
  const std::size_t limit = TLineBuffer::kMaxLineLength;
  struct TCase {
    std::string Input;
    bool Fails;
  };
  const TCase cases[] = {
      {std::string(limit, 'a') + "\n", false},    {std::string(limit - 1, 'a') + "\r\n", false},
      {std::string(limit + 1, 'a') + "\n", true}, {std::string(limit, 'a') + "\r\n", true},
      {std::string(limit + 1, 'a'), true},  // no LF yet, but already too long
      {std::string(limit, 'a'), false},     // still waiting
  };
  for (const TCase& c : cases) {
    TLineBuffer buffer;
    buffer.Append(c.Input.data(), c.Input.size());
    std::string line;
    if (c.Fails) {
      EXPECT_THROW(buffer.TakeLine(line), TProxyError) << c.Input.size();
    } else {
      EXPECT_NO_THROW(buffer.TakeLine(line)) << c.Input.size();
    }
  }
}

TEST(HeaderCapture, TwoDotRuleAndEnd) {
  THeaderList list;
  // A line starting with two dots loses one dot, so ".." is stored as "." and "...x" as "..x". A
  // single leading dot (".one") and surrounding blanks are kept. An empty line returns false and
  // is not stored.
  EXPECT_TRUE(CaptureHeaderLine("..", list));
  EXPECT_TRUE(CaptureHeaderLine("...x", list));
  EXPECT_TRUE(CaptureHeaderLine(".one", list));
  EXPECT_TRUE(CaptureHeaderLine("  spaced\t", list));
  EXPECT_FALSE(CaptureHeaderLine("", list));
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{".", "..x", ".one", "  spaced\t"}));
}

TCommandTable MakeTable() {
  TCommandTable table;
  // A fresh table is built for each test, so matches see only the registered entries in their
  // registration order.
  RegisterProxyCommands(table, {});
  return table;
}

TEST(CommandTable, MatchesByPrefixInTableOrder) {
  const TCommandTable table = MakeTable();
  struct TCase {
    const char* Line;
    const char* Command;  // nullptr: no match
  };
  const TCase cases[] = {
      {"GET http://h/ HTTP/1.1", "GET"},
      {"get http://h/", "GET"},
      {"GETX", "GET"},
      {"HEADER", "HEAD"},
      {"post", "POST"},
      {"Connection: close", "CONNECT"},
      {"HELP", "Help"},
      {"help me", "Help"},
      {"PUT /x HTTP/1.1", nullptr},
      {"GE", nullptr},
      {" GET http://h/", nullptr},
  };
  for (const TCase& c : cases) {
    // Match compares the start of the line with each command in any letter case and takes the
    // first hit in table order. No word boundary is needed, so "HEADER" finds HEAD and
    // "Connection: close" finds CONNECT. A leading space, a short "GE" or the unregistered PUT
    // finds nothing.
    const TCommandEntry* entry = table.Match(c.Line);
    if (c.Command == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.Line;
    } else {
      ASSERT_NE(entry, nullptr) << c.Line;
      EXPECT_EQ(entry->Command, c.Command) << c.Line;
    }
  }
}

TEST(CommandTable, ParameterSplitting) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitParams("GET", "GET"), V{});
  EXPECT_EQ(SplitParams("GET ", "GET"), V{});
  EXPECT_EQ(SplitParams("GET http://h/ HTTP/1.0", "GET"), (V{"http://h/", "HTTP/1.0"}));
  EXPECT_EQ(SplitParams("GETXhttp://h/", "GET"), (V{"http://h/"}));  // any one character skipped
  EXPECT_EQ(SplitParams("GET   a  b ", "GET"), (V{"a", "b"}));
  EXPECT_EQ(SplitParams("GET a\tb", "GET"), (V{"a\tb"}));
  // SplitParams drops as many characters as the command has, plus exactly one more of any kind,
  // then splits only on runs of spaces, so tabs stay inside a parameter. Here "Connect" and the
  // "i" after it go, leaving "on: close".
  EXPECT_EQ(SplitParams("Connection: close", "CONNECT"), (V{"on:", "close"}));
}

TEST(CommandTable, TableAndHelpReply) {
  const TCommandTable table = MakeTable();
  ASSERT_EQ(table.Entries().size(), 5u);
  const char* words[] = {"GET", "POST", "HEAD", "CONNECT", "Help"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(table.Entries()[i].Command, words[i]);
    // GET, POST, HEAD and CONNECT disconnect and answer by themselves. Help keeps the connection
    // and replies with its fixed text: each command in case-sensitive order (HEAD before Help),
    // each followed by its description lines and a blank line, and the reply ends with ".".
    EXPECT_EQ(table.Entries()[i].Disconnect, i < 4);
    if (i < 4) {
      EXPECT_EQ(table.Entries()[i].NormalReply, "");  // each answers by itself
    }
  }
  EXPECT_EQ(table.Entries()[4].NormalReply,
            "100 Help follows\r\nCONNECT\r\n\r\nGET\r\n\r\nHEAD\r\n\r\nHelp\r\n"
            "  Displays commands that the servers supports.\r\n\r\nPOST\r\n\r\n.\r\n");
}

TEST(HttpMessage, RequestLines) {
  struct TCase {
    const char* Line;
    const char* Method;  // nullptr: not a request line
    const char* Target;
  };
  const TCase cases[] = {
      {"PUT http://h/x HTTP/1.1", "PUT", "http://h/x"},
      {"propfind /x HTTP/1.0", "propfind", "/x"},
      {"M-SEARCH * HTTP/1.1", "M-SEARCH", "*"},
      {"PUT /x", nullptr, nullptr},
      {"PUT /x HTTP/1.1 extra", nullptr, nullptr},
      {"PUT  /x HTTP/1.1", nullptr, nullptr},
      {" PUT /x HTTP/1.1", nullptr, nullptr},
      {"PU(T /x HTTP/1.1", nullptr, nullptr},
      {"PUT /x HTTP/11", nullptr, nullptr},
      {"Host: h", nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    std::string method, target;
    // SplitRequestLine needs exactly three fields separated by single spaces, a method in any case
    // built only of token characters (so "PU(T" fails), and a version such as HTTP/1.1 or
    // HTTP/1.0. "HTTP/11" is refused.
    EXPECT_EQ(SplitRequestLine(c.Line, method, target), c.Method != nullptr) << c.Line;
    if (c.Method != nullptr) {
      EXPECT_EQ(method, c.Method);
      EXPECT_EQ(target, c.Target);
    }
  }
}

TEST(HttpMessage, WhichResponsesHaveABody) {
  struct TCase {
    const char* StatusLine;
    const char* Method;
    int Status;
    bool Body;
  };
  const TCase cases[] = {
      {"HTTP/1.1 200 OK", "GET", 200, true},
      {"HTTP/1.1 200 OK", "HEAD", 200, false},
      {"HTTP/1.0 204 No Content", "GET", 204, false},
      {"HTTP/1.1 304 Not Modified", "POST", 304, false},
      {"HTTP/1.1 100 Continue", "PUT", 100, false},
      {"HTTP/1.1 199", "GET", 199, false},
      {"HTTP/1.1 2000 Odd", "GET", 0, true},
      {"ICY 200 OK", "GET", 0, true},
      {"HTTP/1.1 20x", "GET", 0, true},
  };
  for (const TCase& c : cases) {
    // StatusCodeOf returns 0 unless an HTTP status line carries exactly three digits.
    // ResponseHasBody is false for HEAD and for 1xx, 204 and 304, and treats status 0 as having a
    // body.
    EXPECT_EQ(StatusCodeOf(c.StatusLine), c.Status) << c.StatusLine;
    EXPECT_EQ(ResponseHasBody(c.Method, StatusCodeOf(c.StatusLine)), c.Body) << c.StatusLine;
  }
}

TEST(HttpMessage, OriginRequestHeaders) {
  THeaderList in;
  for (const char* line : {"Host: h", "Expect: 100-continue", "  folded expect",
                           "Content-Length: 9", "transfer-encoding: chunked", "X: 1"}) {
    in.Add(line);
  }
  EXPECT_TRUE(IsChunked(in));
  EXPECT_TRUE(ExpectsContinue(in));
  using V = std::vector<std::string>;
  // With the body dechunked (true), Expect goes together with its continuation line,
  // Transfer-Encoding goes, and Content-Length takes the given 5 in its original place. With
  // false, only Expect and its continuation are dropped.
  EXPECT_EQ(OriginRequestHeaders(in, true, 5).Lines(), (V{"Host: h", "Content-Length: 5", "X: 1"}));
  EXPECT_EQ(OriginRequestHeaders(in, false, 5).Lines(),
            (V{"Host: h", "Content-Length: 9", "transfer-encoding: chunked", "X: 1"}));
}

}  // namespace
