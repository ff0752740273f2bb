// The character set choice, binary detection and hex lines, as tables of cases.
#include <gtest/gtest.h>

#include "ui/detail/HexView.h"
#include "ui/detail/TextDecoding.h"

namespace {

// Each case gives a Content-Type, raw body, expected charset, the source that chose it, and the
// decoded text. Precedence can be seen where a quoted windows-1252 header overrides a body that is
// valid UTF-8, so its two bytes become two characters. An unknown header charset is skipped, and
// detection goes on to the UTF-8 check.
TEST(TextDecodingTest, CharsetChoiceFollowsHeaderThenMarkThenDeclarationThenUtf8ThenLatin1) {
  struct TCase {
    const char* Name;
    QByteArray ContentType;
    QByteArray Body;
    QByteArray Charset;
    TCharsetSource Source;
    QString Text;
  } const cases[] = {
      {"header charset", "text/html; charset=UTF-8", "caf\xc3\xa9", "UTF-8",
       TCharsetSource::ContentType, QString::fromUtf8("caf\xc3\xa9")},
      {"quoted header charset over valid UTF-8", "text/html; Charset=\"windows-1252\"",
       "caf\xc3\xa9", "windows-1252", TCharsetSource::ContentType,
       QString::fromUtf8("caf\xc3\x83\xc2\xa9")},
      {"unknown header charset passed over", "text/html; charset=no-such-set", "caf\xc3\xa9",
       "UTF-8", TCharsetSource::ValidUtf8, QString::fromUtf8("caf\xc3\xa9")},
      {"UTF-8 mark", "text/plain",
       "\xef\xbb\xbf"
       "a\xc3\xa9",
       "UTF-8", TCharsetSource::ByteOrderMark, QString::fromUtf8("a\xc3\xa9")},
      {"UTF-16LE mark", "text/plain",
       QByteArray("\xff\xfe"
                  "a\0\xe9\0",
                  6),
       "UTF-16LE", TCharsetSource::ByteOrderMark, QString::fromUtf8("a\xc3\xa9")},
      {"UTF-16BE mark", "", QByteArray("\xfe\xff\0K\0\xf6", 6), "UTF-16BE",
       TCharsetSource::ByteOrderMark, QString::fromUtf8("K\xc3\xb6")},
      {"HTML meta charset", "text/html",
       "<html><head><meta charset=\"iso-8859-2\"></head>\xb1</html>", "iso-8859-2",
       TCharsetSource::Declaration,
       QString::fromUtf8("<html><head><meta charset=\"iso-8859-2\"></head>\xc4\x85</html>")},
      {"HTML http-equiv", "text/html",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\x80",
       "windows-1252", TCharsetSource::Declaration,
       QString::fromUtf8(
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
           "\xe2\x82\xac")},
      {"XML declaration", "text/xml", "<?xml version=\"1.0\" encoding='ISO-8859-1'?><a>\xe9</a>",
       "ISO-8859-1", TCharsetSource::Declaration,
       QString::fromUtf8("<?xml version=\"1.0\" encoding='ISO-8859-1'?><a>\xc3\xa9</a>")},
      {"valid UTF-8", "text/html", "K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x98\x80", "UTF-8",
       TCharsetSource::ValidUtf8, QString::fromUtf8("K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x98\x80")},
      {"plain ASCII", "", "plain", "UTF-8", TCharsetSource::ValidUtf8, QStringLiteral("plain")},
      {"invalid UTF-8: Latin-1", "text/html", "caf\xe9", "ISO-8859-1",
       TCharsetSource::Latin1Fallback, QString::fromLatin1("caf\xe9")},
      {"overlong form is not UTF-8", "", "\xc0\xaf", "ISO-8859-1", TCharsetSource::Latin1Fallback,
       QString::fromLatin1("\xc0\xaf")},
      {"surrogate is not UTF-8", "", "\xed\xa0\x80", "ISO-8859-1", TCharsetSource::Latin1Fallback,
       QString::fromLatin1("\xed\xa0\x80")},
      {"cut sequence is not UTF-8", "", "ab\xe2\x82", "ISO-8859-1", TCharsetSource::Latin1Fallback,
       QString::fromLatin1("ab\xe2\x82")},
  };
  // SCOPED_TRACE tags failures with the case name, since every case runs in this one loop. Charset
  // choice and decoded text are checked separately, so a right name with wrong text still fails.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCharsetChoice choice = ChooseBodyCharset(c.ContentType, c.Body);
    EXPECT_EQ(choice.Name, c.Charset);
    EXPECT_EQ(choice.Source, c.Source);
    EXPECT_EQ(DecodeBody(c.ContentType, c.Body), c.Text);
  }
}

// A field counts as UTF-8 only when all of it is valid UTF-8. The lone f6 byte in the second URL
// breaks that, so the URL falls back to Latin-1.
TEST(TextDecodingTest, FieldTextIsUtf8WhenValidElseLatin1) {
  EXPECT_EQ(DecodeFieldText("http://h/K\xc3\xb6ln"), QString::fromUtf8("http://h/K\xc3\xb6ln"));
  EXPECT_EQ(DecodeFieldText("http://h/K\xf6ln"), QString::fromLatin1("http://h/K\xf6ln"));
  // Every byte value survives the Latin-1 way back.
  QByteArray all;
  // The 256 bytes contain invalid UTF-8, so decoding takes the Latin-1 path. That path maps each
  // byte to one character, and toLatin1 reverses it without loss.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(DecodeFieldText(all).toLatin1(), all);
}

TEST(TextDecodingTest, BinaryByTypeOrByAZeroByteNearTheStart) {
  // The zero byte sits just past the sniffed prefix of kBinarySniffLength bytes, so this
  // text/plain body must stay text.
  const QByteArray late = QByteArray(kBinarySniffLength, 'a') + QByteArray(1, '\0');
  struct TCase {
    QByteArray ContentType;
    QByteArray Body;
    bool Binary;
  } const cases[] = {
      {"text/html", "<p>x</p>", false},
      {"text/html; charset=utf-8", QByteArray("<p>\0</p>", 8), true},
      {"text/plain", late, false},
      {"application/json", "{}", false},
      {"application/javascript", "var a;", false},
      {"image/svg+xml", "<svg/>", false},
      {"application/x-www-form-urlencoded", "a=1", false},
      {"multipart/form-data; boundary=x", "--x\r\n", false},
      {"application/octet-stream", "plain looking", true},
      {"application/pdf", "%PDF-1.4", true},
      {"font/woff2", "wOF2", true},
      {"", "plain", false},
      {"", QByteArray("\x89PNG\0", 5), true},
      {"text/plain",
       QByteArray("\xff\xfe"
                  "a\0",
                  4),
       false},
  };
  // A binary media type marks a body binary even with no zero byte. A zero byte near the start
  // marks even text/html binary. A body that opens with the UTF-16 little-endian mark stays text
  // although it holds a zero byte.
  for (const TCase& c : cases)
    EXPECT_EQ(IsBinaryBody(c.ContentType, c.Body), c.Binary) << c.ContentType.constData();
}

TEST(TextDecodingTest, HeaderFieldAndCharsetParameter) {
  // The field name matches regardless of case. The value comes back with the spaces after the
  // colon and before CRLF trimmed, and its quotes kept.
  const QByteArray headers = "Host: a\r\ncontent-type:  text/plain; charset=\"koi8-r\" \r\n";
  EXPECT_EQ(HeaderFieldValue(headers, "Content-Type"),
            QByteArray("text/plain; charset=\"koi8-r\""));
  EXPECT_EQ(HeaderFieldValue(headers, "Content-Length"), QByteArray());
  // The whole field name must match, so X-Content-Type does not count as Content-Type.
  EXPECT_EQ(HeaderFieldValue("X-Content-Type: a\r\n", "Content-Type"), QByteArray());
  // The charset parameter is found regardless of case, even after other parameters, and its quotes
  // are stripped. A type with no charset gives an empty array.
  EXPECT_EQ(ContentTypeCharset("text/plain; charset=\"koi8-r\""), QByteArray("koi8-r"));
  EXPECT_EQ(ContentTypeCharset("text/plain;format=flowed; CHARSET=utf-8"), QByteArray("utf-8"));
  EXPECT_EQ(ContentTypeCharset("text/plain"), QByteArray());
}

// A line holds an eight-digit hex offset, two spaces, and two groups of eight bytes, each written
// as two hex digits and a space. An extra space follows each group, then the bytes between bars
// with unprintable ones shown as dots.
TEST(HexViewTest, LinesShowOffsetBytesAndPrintableCharacters) {
  // A full line puts 16 × 3 + 2 = 50 characters before the bar. The four-byte line uses 11
  // characters, so 39 spaces pad it to 50.
  EXPECT_EQ(HexLine("Hello, hex view!", 0x20),
            QStringLiteral("00000020  48 65 6c 6c 6f 2c 20 68  65 78 20 76 69 65 77 21  "
                           "|Hello, hex view!|"));
  // A short last line keeps the printable column where the full lines have it.
  EXPECT_EQ(HexLine(QByteArray("\0\x7f\x80"
                               "A",
                               4),
                    0x1230),
            QStringLiteral("00001230  00 7f 80 41") + QString(12 * 3 + 1 + 2, u' ') +
                QStringLiteral("|...A|"));
}

}  // namespace
