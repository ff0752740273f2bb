// Client hello detection and the "Do Not Decrypt" list, as tables of cases.
#include <gtest/gtest.h>

#include <string>

#include "proxy/tls/ClientHello.h"
#include "proxy/tls/DoNotDecryptList.h"

namespace {

TEST(ClientHello, VerdictsOnFirstBytes) {
  const struct {
    std::string Bytes;
    THelloVerdict Verdict;
  } cases[] = {
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
       THelloVerdict::TlsClientHello},
      {std::string("\x16\x03\x03\x00\x40\x01", 6), THelloVerdict::TlsClientHello},
      {std::string(), THelloVerdict::NeedMore},
      {std::string("\x16", 1), THelloVerdict::NeedMore},
      {std::string("\x16\x03\x01\x02\x00", 5), THelloVerdict::NeedMore},
      {"GET / HTTP/1.1\r\n", THelloVerdict::NotTls},
      {"SSH-2.0-OpenSSH_9.2\r\n", THelloVerdict::NotTls},
      // A handshake record whose message is a server hello, not a client's.
      {std::string("\x16\x03\x03\x00\x40\x02", 6), THelloVerdict::NotTls},
      // Version 2.x and 3.5 are no TLS record layer.
      {std::string("\x16\x02\x00\x00\x40\x01", 6), THelloVerdict::NotTls},
      {std::string("\x16\x03\x05\x00\x40\x01", 6), THelloVerdict::NotTls},
      // Record lengths a record cannot have: too short for a handshake header, over 2^14.
      {std::string("\x16\x03\x01\x00\x03\x01", 6), THelloVerdict::NotTls},
      {std::string("\x16\x03\x01\x40\x01\x01", 6), THelloVerdict::NotTls},
      // An alert record.
      {std::string("\x15\x03\x03\x00\x02\x02", 6), THelloVerdict::NotTls},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyFirstBytes(c.Bytes), c.Verdict) << "bytes of length " << c.Bytes.size();
  }
}

TEST(DoNotDecryptList, MatchesNamesAndSuffixes) {
  const TDoNotDecryptList list("bank.example\n*.pinned.test, Mixed.Case.ORG.;  \r\n*.\n\t");
  const struct {
    const char* Host;
    bool Blind;
  } cases[] =
      {
          {"bank.example", true},      {"BANK.example.", true},
          {"bank.example..", true},  // any number of trailing dots, as the list reads its own text
          {"www.bank.example", false},  // a plain name matches only itself
          {"app.pinned.test", true},   {"a.b.pinned.test", true},
          {"pinned.test", false},  // "*.suffix" is for the hosts below it
          {"xpinned.test", false},     {"mixed.case.org", true},
          {"example", false},          {"", false},
      };
  for (const auto& c : cases) EXPECT_EQ(list.Matches(c.Host), c.Blind) << c.Host;
  EXPECT_EQ(list.Text(), "bank.example\nmixed.case.org\n*.pinned.test\n");
  EXPECT_TRUE(TDoNotDecryptList("").Empty());
  EXPECT_TRUE(TDoNotDecryptList(" ,;\n*. * a*b").Empty());
}

}  // namespace
