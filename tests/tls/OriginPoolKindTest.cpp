// The engine's one origin pool holds plain and TLS connections side by side: a connection is
// handed out only under the kind it was pooled as (plain, verified TLS, unverified TLS), so a
// plain request never gets a TLS connection to the same host and port, nor a TLS request under
// one verification setting a connection made under the other.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "proxy/OriginConnector.h"

namespace {

TEST(OriginPoolKind, ConnectionsAreHandedOutOnlyUnderTheKindTheyWerePooledAs) {
  const struct {
    const char* Pooled;
    const char* Wanted;
    bool Found;
  } cases[] = {
      {"http", "http", true},
      {"https", "https", true},
      {"https+insecure", "https+insecure", true},
      {"http", "https", false},
      {"https", "http", false},
      {"https", "https+insecure", false},
      {"https+insecure", "https", false},
  };
  const TProxyOptions options;
  const std::vector<int> ports;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Pooled) + " wanted as " + c.Wanted);
    TOriginConnector origins(options, ports);
    TConnectionEntry entry;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    TSocket peer(pair[1]);  // stays open and silent: the pooled end is usable
    origins.Recycle(std::make_unique<TOriginLink>(
                        entry, std::make_unique<TConnection>(TSocket(pair[0])), false),
                    "www.example.test", 443, "127.0.0.1", c.Pooled);
    TExchange next;
    const std::unique_ptr<TOriginLink> taken =
        origins.TakeIdle(entry, c.Wanted, "www.example.test", 443, next);
    EXPECT_EQ(taken != nullptr, c.Found);
    if (taken) {
      EXPECT_TRUE(taken->Reused());
      EXPECT_EQ(next.OriginIP, "127.0.0.1");
    }
    EXPECT_EQ(origins.Pool().Size(), c.Found ? 0u : 1u);
    origins.Pool().Clear();
  }
}

}  // namespace
