#pragma once
// Loopback peers for every wire test: an origin that records what it receives and answers with
// given bytes, an origin that answers each request through a callback, an echo service, and
// clients in the browser's place (raw, a whole fetch, a fetch on a thread of its own). Every wait
// is bounded so a broken proxy fails a test instead of hanging it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vtest {

// A listening socket on 127.0.0.1 with a port the system picks.
int ListenLoopback(int& APort);
// A listening socket on [::1] only (the same port on 127.0.0.1 stays closed) with a port the
// system picks; -1 when the machine has no IPv6 loopback.
int ListenIpv6Loopback(int& APort);
// A socket connected to 127.0.0.1:APort with a receive limit of ATimeout; -1 on failure. With
// ASource the socket is bound to that loopback address first (another "machine").
int ConnectLoopback(int APort, std::chrono::milliseconds ATimeout = std::chrono::seconds(5),
                    const char* ASource = nullptr);
void SendAllBytes(int AFd, const std::string& ABytes);

// The browser side: connect, send, read.
class TRawClient {
 public:
  explicit TRawClient(int APort, const char* ASource = nullptr);
  ~TRawClient();
  bool Connected() const { return Fd_ >= 0; }
  int Fd() const { return Fd_; }
  void Send(const std::string& ABytes) { SendAllBytes(Fd_, ABytes); }
  // Everything until the proxy closes or the receive limit passes; EndedByClose tells which.
  std::string ReadToClose();
  bool EndedByClose() const { return EndedByClose_; }
  // At least ACount bytes, fewer only if the connection ends or the limit passes.
  std::string ReadAtLeast(std::size_t ACount);
  // True when the proxy has closed: a read sees the end without any byte.
  bool ClosedWithoutBytes();
  void Close();

 private:
  int Fd_ = -1;
  bool EndedByClose_ = false;
};

// An origin that serves connections one after another. For each it reads until the end of a
// header block plus ExtraBytes, answers Answer, then either closes (CloseAfterAnswer) or keeps
// reading until the proxy closes. Everything received is kept per connection.
class TScriptedOrigin {
 public:
  struct TScript {
    std::string Answer;
    std::size_t ExtraBytes = 0;
    bool CloseAfterAnswer = false;
  };
  // AAfterAnswer runs on the origin's thread right after Answer was sent, with the connection's
  // socket: more bytes, sent later (an event stream, a long body).
  explicit TScriptedOrigin(TScript AScript, std::function<void(int AFd)> AAfterAnswer = nullptr);
  ~TScriptedOrigin();

  int Port() const { return Port_; }
  int Connections() const { return Connections_.load(); }
  // Waits (bounded) until the Index-th connection has ended, then returns its received bytes.
  std::string Received(std::size_t AIndex = 0);
  // What the AIndex-th connection had received when it was answered (the connection may stay
  // open: a proxy keeps it for the next request).
  std::string Request(std::size_t AIndex = 0);

 private:
  void Run();

  TScript Script_;
  std::function<void(int AFd)> AfterAnswer_;
  int ListenFd_ = -1;
  int Port_ = 0;
  std::atomic<bool> Stop_{false};
  std::atomic<int> Connections_{0};
  std::atomic<int> CurrentFd_{-1};  // the connection being served
  std::mutex Lock_;
  std::vector<std::string> Received_;      // guarded by Lock_, one per ended connection
  std::vector<std::string> AnsweredWith_;  // guarded by Lock_, one per answered connection
  std::thread Thread_;
};

// An origin for one connection, served by AServe on the origin's own thread; the connection is
// closed after AServe returns. Nothing is served when no connection comes within AAcceptWithin.
class TOneShotOrigin {
 public:
  explicit TOneShotOrigin(std::function<void(int AFd)> AServe,
                          std::chrono::milliseconds AAcceptWithin = std::chrono::seconds(10));
  ~TOneShotOrigin();
  int Port() const { return Port_; }

 private:
  int ListenFd_ = -1;
  int Port_ = 0;
  std::thread Thread_;
};

// An echo service: sends back every byte it receives, for each connection in turn.
class TEchoServer {
 public:
  TEchoServer();
  ~TEchoServer();
  int Port() const { return Port_; }

 private:
  int ListenFd_ = -1;
  int Port_ = 0;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

// An HTTP origin that answers each request through a callback, one connection at a time: it
// reads the header block and Content-Length bytes of body, hands the whole request to AAnswer,
// sends what it returns and closes.
class TRecordingOrigin {
 public:
  explicit TRecordingOrigin(std::function<std::string(const std::string& ARequest)> AAnswer);
  ~TRecordingOrigin();
  int Port() const { return Port_; }

 private:
  void Run();
  std::function<std::string(const std::string&)> Answer_;
  int ListenFd_ = -1;
  int Port_ = 0;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

// An HTTP/1.1 origin that keeps its connections: each connection is served on a thread of its own,
// request after request (header block and Content-Length bytes of body). AAnswer gets the
// request, the connection's number (0 for the first accepted) and the request's number on it,
// and returns the bytes to send; an empty answer closes the connection without a word, and so
// does an answer holding "Connection: close" after it is sent. Accepts() counts connections.
class TKeepAliveOrigin {
 public:
  using TAnswer =
      std::function<std::string(const std::string& ARequest, int AConnection, int ANth)>;
  explicit TKeepAliveOrigin(TAnswer AAnswer);
  ~TKeepAliveOrigin();
  int Port() const { return Port_; }
  int Accepts() const { return Accepts_.load(); }
  // Every request received so far, in arrival order.
  std::vector<std::string> Requests();

 private:
  void Serve(int AFd, int AConnection);
  TAnswer Answer_;
  int ListenFd_ = -1;
  int Port_ = 0;
  std::atomic<bool> Stop_{false};
  std::atomic<int> Accepts_{0};
  std::mutex Lock_;
  std::vector<int> Open_;              // guarded by Lock_
  std::vector<std::string> Requests_;  // guarded by Lock_
  std::vector<std::thread> Servers_;   // the acceptor's
  std::thread Thread_;
};

// Sends ARequest to 127.0.0.1:AProxyPort, ends the sending side (so a kept-alive connection ends
// after the response) and returns every byte received until the close (empty when the connection
// fails; a read stalled for 30 s ends it).
std::string FetchThroughProxy(int AProxyPort, const std::string& ARequest);

// FetchThroughProxy on a thread of its own, for a test whose own thread must keep running an
// event loop meanwhile: Done turns true once Reply holds the answer.
class TAsyncFetch {
 public:
  TAsyncFetch(int AProxyPort, std::string ARequest);
  ~TAsyncFetch() { Thread_.join(); }
  std::atomic<bool> Done{false};
  std::string Reply;  // read only once Done

 private:
  std::thread Thread_;
};

}  // namespace vtest
