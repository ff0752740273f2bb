// Pure functions of the log: the content file extension, POST blanks, the Latin-1 and UTF-8
// conversion of texts, gzip inflation.
#include <gtest/gtest.h>

#include <random>

#include "LogTestSupport.h"
#include "log/GzipInflate.h"
#include "log/TrafficDocument.h"

namespace {

TEST(ContentTypeToExtension, MediaTypeComparedWithoutCase) {
  const struct {
    const char* Type;
    const char* Extension;
  } cases[] = {
      {"image/gif", ".gif"},
      {"IMAGE/JPEG", ".jpg"},
      {"image/png", ".png"},
      {"image/x-icon", ".ico"},
      {"application/x-shockwave-flash", ".swf"},
      {"text/html", ".htm"},
      {"text/xml", ".xml"},
      {"TEXT/CSS", ".css"},
      {"text/css; charset=utf-8", ".css"},
      {"text/html ;charset=iso-8859-1", ".htm"},
      {"application/x-javascript", ".js"},
      {"text/javascript; charset=utf-8", ".js"},
      {"application/JavaScript", ".js"},
      {"application/json", ".json"},
      {"application/json; charset=utf-8", ".json"},
      {"application/problem+json", ".json"},
      {"application/ld+JSON; profile=x", ".json"},
      {"image/svg+xml", ".svg"},
      {"text/plain; charset=us-ascii", ".txt"},
      {"application/wasm", ".wasm"},
      {"font/woff2", ".woff2"},
      {"font/woff", ".woff"},
      {"application/octet-stream", ".bin"},
      {"image/pjpeg", ".bin"},
      {"application/jsonx", ".bin"},
      {"+json", ".bin"},
      {"", ".bin"},
      {"image/gif ", ".gif"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContentTypeToExtension(QByteArray(c.Type)), QString::fromLatin1(c.Extension))
        << '"' << c.Type << '"';
  }
}

TEST(CutOutcome, LimitAndWholeSizeAsWritten) {
  EXPECT_EQ(CutOutcome(qsizetype(256) << 20, 312475648), "cut at 256 MiB (312,475,648 bytes)");
  EXPECT_EQ(CutOutcome(1000, 1001), "cut at 1,000 bytes (1,001 bytes)");
  EXPECT_EQ(CutOutcome(65536, 100000), "cut at 64 KiB (100,000 bytes)");
  EXPECT_EQ(CutOutcome(qsizetype(1) << 20, 999), "cut at 1 MiB (999 bytes)");
}

TEST(HasPostParameters, BlanksAndControlCharactersOnlyCountAsEmpty) {
  const struct {
    QByteArray Body;
    bool Has;
  } cases[] = {
      {"", false},     {" \r\n\t ", false}, {QByteArray("\x01\x1f\x00 ", 4), false},
      {" a=1 ", true}, {"\xe9", true},  // a byte above 127 is text
  };
  for (const auto& c : cases)
    EXPECT_EQ(HasPostParameters(c.Body), c.Has) << c.Body.toHex().constData();
}

// A byte above 127 at every place in and around an eight-byte word: converted wherever it is,
// and the conversion reverses exactly; plain ASCII comes back as given.
TEST(Latin1ToUtf8, HighBytesAnywhereAreConvertedAndReversible) {
  for (qsizetype size = 0; size <= 19; ++size) {
    const QByteArray ascii(size, 'a');
    EXPECT_EQ(Latin1ToUtf8(ascii), ascii);
    for (qsizetype at = 0; at < size; ++at) {
      for (const char high : {'\x80', '\xe9', '\xff'}) {
        QByteArray text = ascii;
        text[at] = high;
        const QByteArray utf8 = Latin1ToUtf8(text);
        EXPECT_EQ(utf8, QString::fromLatin1(text).toUtf8()) << size << " " << at;
        EXPECT_EQ(Utf8ToLatin1(utf8.constData(), utf8.size()), text) << size << " " << at;
      }
    }
  }
}

// A payload long enough to cross many 2048-byte input pieces and several output growths.
QByteArray Payload() {
  QByteArray text;
  std::mt19937 random(7);
  for (int i = 0; i < 60000; ++i) {
    text += "line " + QByteArray::number(i) + ' ';
    text += char('a' + random() % 26);
    if (i % 7 == 0) text += QByteArray(static_cast<qsizetype>(random() % 40), char(random()));
    text += "\r\n";
  }
  return text;
}

TEST(InflateGzipBody, HeaderVariantsInflateToThePayload) {
  const QByteArray payload = Payload();
  const struct {
    const char* Name;
    TGzipOptions Options;
  } cases[] = {
      {"plain", {}},
      {"name and comment", {"index.html", "a comment", "", false}},
      {"extra field", {"", "", std::string("AB\x04\x00wxyz", 8), false}},
      {"header crc", {"", "", "", true}},
      {"every flag", {"n", "c", std::string("XY\0\0", 4), true}},
  };
  for (const auto& c : cases) {
    QByteArray body = MakeGzip(payload, c.Options);
    InflateGzipBody(body);
    EXPECT_TRUE(body == payload) << c.Name << ": got " << body.size() << " bytes";
  }
}

TEST(InflateGzipBody, EmptyPayloadAndWrongSizeInTrailer) {
  QByteArray empty = MakeGzip(QByteArray());
  InflateGzipBody(empty);
  EXPECT_TRUE(empty.isEmpty());

  // The trailer's size field is only a hint: a wrong one must not cut or break the result.
  const QByteArray payload = Payload();
  QByteArray lying = MakeGzip(payload);
  lying[lying.size() - 4] = 1;
  lying[lying.size() - 3] = 0;
  lying[lying.size() - 2] = 0;
  lying[lying.size() - 1] = 0;
  InflateGzipBody(lying);
  EXPECT_TRUE(lying == payload);
}

TEST(InflateGzipBody, DamagedSizeFieldDoesNotReserveAHugeBuffer) {
  QByteArray body = MakeGzip("a small page");
  for (qsizetype i = body.size() - 4; i < body.size(); ++i) body[i] = char(0xF0);  // ~4 GB
  InflateGzipBody(body);
  EXPECT_EQ(body, "a small page");
  EXPECT_LT(body.capacity(), 1 << 20);
}

TEST(InflateGzipBody, FailuresGiveDecompressionError) {
  const QByteArray payload = Payload();
  const QByteArray good = MakeGzip(payload);
  QByteArray corrupt = good;
  for (qsizetype i = 20; i < 60; ++i) corrupt[i] = char(corrupt[i] ^ 0x5a);
  const struct {
    const char* Name;
    QByteArray Body;
  } cases[] = {
      {"corrupt deflate data", corrupt},
      {"second gzip member", good + MakeGzip("second")},
      {"bytes after the trailer", good + "JUNKJUNK"},
      // Byte 3 (the flags) is a blank: no header field is skipped, the text is read as deflate
      // data.
      {"not gzip at all", QByteArray("abc this body was never compressed, it is plain text")},
  };
  for (const auto& c : cases) {
    QByteArray body = c.Body;
    try {
      InflateGzipBody(body);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Decompression error") << c.Name;
    }
    EXPECT_EQ(body, c.Body) << c.Name << ": a body that fails stays as received";
  }
}

TEST(InflateGzipBody, BodyEndingInsideItsHeaderIsKeptAsReceived) {
  const QByteArray named = MakeGzip("x", {"file-name", "", "", false});
  const QByteArray cases[] = {
      QByteArray(), QByteArray("\x1f\x8b\x08\x00", 4),
      named.left(14),  // inside the file name, before its zero byte
      QByteArray("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\x03\xff\x00", 12),  // extra longer than body
  };
  for (const QByteArray& c : cases) {
    QByteArray body = c;
    EXPECT_EQ(InflateGzipBody(body), TInflateResult::EndsInHeader) << c.toHex().constData();
    EXPECT_EQ(body, c);
  }
}

// A small body that inflates past the limit (a "bomb") is left as received, having held at most
// the limit in memory; one that reaches the limit exactly inflates.
TEST(InflateGzipBody, StopsAtTheLimit) {
  constexpr qsizetype kLimit = 1 << 20;
  const QByteArray bomb = MakeGzip(QByteArray(64 << 20, '\0'));  // 64 MiB of zeros, ~64 KB
  const struct {
    const char* Name;
    QByteArray Body;
    TInflateResult Result;
    qsizetype Size;
  } cases[] = {
      {"bomb", bomb, TInflateResult::OverLimit, bomb.size()},
      {"one byte past", MakeGzip(QByteArray(kLimit + 1, 'x')), TInflateResult::OverLimit, -1},
      {"exactly the limit", MakeGzip(QByteArray(kLimit, 'x')), TInflateResult::Inflated, kLimit},
  };
  for (const auto& c : cases) {
    QByteArray body = c.Body;
    EXPECT_EQ(InflateGzipBody(body, kLimit), c.Result) << c.Name;
    if (c.Result == TInflateResult::OverLimit) {
      EXPECT_EQ(body, c.Body) << c.Name;
    } else {
      EXPECT_EQ(body.size(), c.Size) << c.Name;
    }
  }
}

TEST(InflateGzipBody, InputEndingBeforeTheStreamEndGivesWhatWasInflated) {
  const QByteArray payload = Payload();
  QByteArray body = MakeGzip(payload).left(5000);
  InflateGzipBody(body);
  EXPECT_GT(body.size(), 0);
  EXPECT_LT(body.size(), payload.size());
  EXPECT_TRUE(payload.startsWith(body));
}

}  // namespace

namespace {

// Damaged bodies of every kind (cut anywhere, header bytes flipped, flags set at random) either
// inflate or fail with the one message; under the sanitizer build this also shows that the header
// walk never reads outside the buffer.
TEST(InflateGzipBody, MutatedBodiesFailCleanly) {
  const QByteArray good =
      MakeGzip(QByteArray("short body ").repeated(40), {"n.txt", "c", "XYZW", true});
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    QByteArray body = good.left(static_cast<qsizetype>(random() % (good.size() + 1)));
    const int flips = static_cast<int>(random() % 4);
    for (int f = 0; f < flips && !body.isEmpty(); ++f) {
      body[static_cast<qsizetype>(random() % std::min<qsizetype>(body.size(), 40))] =
          char(random());
    }
    try {
      InflateGzipBody(body);
    } catch (const std::runtime_error& error) {
      ASSERT_STREQ(error.what(), "Decompression error") << "round " << round;
    }
  }
}

}  // namespace
