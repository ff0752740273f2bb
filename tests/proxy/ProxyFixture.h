#pragma once
// A proxy on an ephemeral loopback port with every document event captured, for wire tests.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackPeers.h"
#include "proxy/HTTPProxyServer.h"

namespace vtest {

struct TEvent {
  std::string VantrelIP, ClientIP, Document, Body, Operation, Post;
  std::vector<std::string> Local, Remote;
  int64_t Elapsed = -1;
  std::size_t Position = 99;
};

// Replaces every "%PORT%" in ATemplate by APort.
inline std::string WithPort(std::string ATemplate, int APort) {
  for (std::size_t at; (at = ATemplate.find("%PORT%")) != std::string::npos;) {
    ATemplate.replace(at, 6, std::to_string(APort));
  }
  return ATemplate;
}

// A port on which nothing listens.
inline int ClosedPort() {
  int port = 0;
  const int fd = ListenLoopback(port);
  ::close(fd);
  return port;
}

class ProxyFixture : public ::testing::Test {
 protected:
  // Tests that change Server.Options do so in their own SetUp before calling this one.
  void SetUp() override {
    TBinding& binding = Server.AddBinding();
    binding.Port = 0;
    Server.OnHTTPDocument = [this](THTTPProxyServer&, TExchange& VExchange) {
      TEvent event{VExchange.VantrelIP,
                   VExchange.ClientIP,
                   VExchange.URL,
                   VExchange.ResponseBody->Data,
                   VExchange.Method,
                   VExchange.RequestBody,
                   VExchange.RequestHeaders.Lines(),
                   VExchange.ResponseHeaders.Lines(),
                   VExchange.Elapsed,
                   VExchange.ResponseBody->Position};
      std::unique_ptr<TMemoryStream>& VStream = VExchange.ResponseBody;
      std::function<void(std::unique_ptr<TMemoryStream>&)> handler;
      {
        std::lock_guard<std::mutex> hold(EventsLock);
        Events.push_back(std::move(event));
        handler = Handler;
      }
      if (handler) handler(VStream);
    };
    Server.SetActive(true);
    ASSERT_NE(Port(), 0);
  }

  int Port() { return Server.Bindings()[0].Port; }
  // The Via line this proxy adds to every request it relays.
  std::string Via() { return "Via: 1.1 vantrel-" + Server.Instance() + "\r\n"; }

  // Sends ARequest as the browser, ends its sending side (so a kept connection ends after the
  // last response) and returns what came back until the proxy closed.
  std::string Exchange(const std::string& ARequest) {
    TRawClient client(Port());
    client.Send(ARequest);
    ::shutdown(client.Fd(), SHUT_WR);
    std::string reply = client.ReadToClose();
    EXPECT_TRUE(client.EndedByClose()) << "the proxy did not close; got: " << reply;
    return reply;
  }

  // The events so far; waits (bounded) until at least AAtLeast have fired, since a report may
  // follow the browser's last byte by a moment.
  std::vector<TEvent> TakeEvents(std::size_t AAtLeast = 0) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> hold(EventsLock);
        if (Events.size() >= AAtLeast) return std::move(Events);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> hold(EventsLock);
    return std::move(Events);
  }

  void SetHandler(std::function<void(std::unique_ptr<TMemoryStream>&)> AHandler) {
    std::lock_guard<std::mutex> hold(EventsLock);
    Handler = std::move(AHandler);
  }

  THTTPProxyServer Server;
  std::mutex EventsLock;
  std::function<void(std::unique_ptr<TMemoryStream>&)> Handler;  // guarded by EventsLock
  std::vector<TEvent> Events;                                    // guarded by EventsLock
};

}  // namespace vtest
