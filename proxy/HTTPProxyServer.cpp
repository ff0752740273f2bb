#include "proxy/HTTPProxyServer.h"

#include <poll.h>

#include <cstdio>
#include <random>

#include "proxy/HttpMessage.h"
#include "proxy/KeptOrigin.h"
#include "proxy/NetAddress.h"
#include "proxy/ProxyError.h"
#include "proxy/Relay.h"
#include "proxy/ServerImpl.h"
#include "proxy/Tunnel.h"

// ---- THTTPProxyServer -------------------------------------------------------------------------

THTTPProxyServer::THTTPProxyServer() : Impl_(std::make_unique<TImpl>(*this)) {}

std::string THTTPProxyServer::Instance() const {
  return Impl_->Via.substr(std::string("vantrel-").size());
}

THTTPProxyServer::~THTTPProxyServer() {
  if (Active()) Impl_->Stop();
  Active_ = false;
}

const TLiveExchanges& THTTPProxyServer::LiveExchanges() const {
  return Impl_->Live;
}

TBinding& THTTPProxyServer::AddBinding() {
  Bindings_.push_back(TBinding{"127.0.0.1", DefaultPort_});
  return Bindings_.back();
}

void THTTPProxyServer::SetActive(bool AValue) {
  if (AValue == Active()) return;
  if (AValue) {
    Impl_->Start();
    Active_ = true;
  } else {
    Active_ = false;
    Impl_->Stop();
  }
}

// ---- Start and stop ---------------------------------------------------------------------------

THTTPProxyServer::TImpl::TImpl(THTTPProxyServer& AServer)
    : Server(AServer),
      Origins(AServer.Options, ListeningPorts),
      Services{AServer.Options, Origins, Reporter, Via, Live} {
  // A token of this running proxy for Via: a request that carries it has come round a loop.
  std::random_device random;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random()));
  Via = std::string("vantrel-") + text;
}

THTTPProxyServer::TImpl::~TImpl() {
  Stop();  // no-op when nothing runs; joins any thread still to be joined
}

void THTTPProxyServer::TImpl::Start() {
  if (!CommandHandlers.Built()) {
    RegisterProxyCommands(CommandHandlers,
                          {[this](TCommandContext& c) { ForwardRequest(Services, c, "GET"); },
                           [this](TCommandContext& c) { ForwardRequest(Services, c, "POST"); },
                           [this](TCommandContext& c) { ForwardRequest(Services, c, "HEAD"); },
                           [this](TCommandContext& c) { OpenTunnel(Services, c); }});
  }
  if (Server.OnHTTPDocument) {
    Reporter.SetSink([this](TExchange& VExchange) { Server.OnHTTPDocument(Server, VExchange); });
  } else {
    Reporter.SetSink(TExchangeReporter::TSink());
  }
  std::vector<TSocket> sockets;
  for (const TBinding& binding : Server.Bindings()) {
    try {
      sockets.push_back(TSocket::Listen(binding.IP, binding.Port, kListenQueue));
      // Accepted sockets inherit both: a browser that takes nothing for this long is given up,
      // and the receive limit is the one a browser's request line gets.
      sockets.back().SetSendTimeout(Server.Options.PeerSilence);
      sockets.back().SetReceiveTimeout(Server.Options.BrowserIdle);
    } catch (const std::exception& e) {
      // The sockets bound so far close with the vector.
      throw TProxyError("Vantrel could not listen on " + BracketedHost(binding.IP) + ":" +
                        std::to_string(binding.Port) + ": " + e.what() +
                        ". Choose another port, or end the program that uses this one.");
    }
  }
  // A binding on port 0 listens on a port the system picks; the binding shows which.
  ListeningPorts.clear();
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (Server.Bindings()[i].Port == 0) Server.Bindings()[i].Port = sockets[i].LocalPort();
    ListeningPorts.push_back(Server.Bindings()[i].Port);
  }
  Stopping = false;
  for (TSocket& socket : sockets) {
    auto listener = std::make_unique<TListener>();
    listener->Socket = std::move(socket);
    listener->LocalIP = listener->Socket.LocalIP();
    if (listener->LocalIP == "0.0.0.0" || listener->LocalIP == "::") listener->LocalIP.clear();
    TListener* raw = listener.get();
    Listeners.push_back(std::move(listener));
    try {
      raw->Thread = std::thread([this, raw] { AcceptLoop(raw->Socket, raw->LocalIP); });
    } catch (...) {
      Stop();
      throw;
    }
  }
}

void THTTPProxyServer::TImpl::Stop() {
  Stopping = true;
  for (auto& listener : Listeners) {
    TSocket::ShutdownBoth(listener->Socket.Fd());  // wakes the accept wait at once
    if (listener->Thread.joinable()) listener->Thread.join();
  }
  Listeners.clear();  // closes the listening sockets; waiting connections are refused

  {
    std::unique_lock<std::mutex> hold(ConnectionsLock);
    for (auto& entry : Connections) entry->ShutdownAll();
    ConnectionEnded.notify_all();
    while (!Connections.empty()) ConnectionEnded.wait_for(hold, kStopCheck);
  }
  Pool.Stop();  // every task has ended: this only joins idle threads
  Origins.Pool().Clear();
}

void THTTPProxyServer::TImpl::AcceptLoop(TSocket& AListener, const std::string& ALocalIP) {
  while (!Stopping) {
    if (OpenConnections >= Server.Options.MaxConnections) {
      // At the connection limit further browsers wait in the listen queue, not dropped; while
      // one waits, an idle kept connection, else the longest-idle pipe, is closed for it.
      std::unique_lock<std::mutex> hold(ConnectionsLock);
      while (!Stopping && Connections.size() >= Server.Options.MaxConnections) {
        pollfd waiting{AListener.Fd(), POLLIN, 0};
        if (::poll(&waiting, 1, 0) > 0) MakeRoom();
        ConnectionEnded.wait_for(hold, std::chrono::milliseconds(kAcceptSliceMs / 5));
      }
    }
    std::string peer;
    TSocket socket = AListener.Accept(kAcceptSliceMs, &peer);
    SweepOriginPool();
    if (!socket.Valid()) continue;
    auto entry = std::make_shared<TConnectionEntry>();
    entry->BrowserFd = socket.Fd();
    entry->PeerIP = std::move(peer);
    entry->LocalIP = ALocalIP;
    {
      std::lock_guard<std::mutex> hold(ConnectionsLock);
      if (Stopping) break;  // the socket closes on the way out
      entry->Position = Connections.insert(Connections.end(), entry);
      ++OpenConnections;
    }
    // Outside the lock, which every ending connection takes: stop joins this thread before it
    // looks at the connections, so the entry is in the list before stop can see it.
    try {
      Pool.Run([this, entry, fd = socket.Fd()] { Serve(entry, TSocket(fd)); });
      socket.Release();  // the connection's task owns the descriptor now
    } catch (const std::exception& e) {
      {
        std::lock_guard<std::mutex> hold(ConnectionsLock);
        Connections.erase(entry->Position);  // no thread: the socket closes here
        --OpenConnections;
      }
      RefuseWithoutThread(socket, e.what());
    }
  }
}

void THTTPProxyServer::TImpl::MakeRoom() {
  for (auto& entry : Connections) {
    if (entry->ReclaimIfIdle()) return;
  }
  TConnectionEntry* oldest = nullptr;
  int64_t oldestMoved = 0;
  for (auto& entry : Connections) {
    const int64_t moved = entry->PipeMoved.load();
    if (moved != 0 && (oldest == nullptr || moved < oldestMoved)) {
      oldest = entry.get();
      oldestMoved = moved;
    }
  }
  if (oldest != nullptr) oldest->ReclaimPipe();
}

void THTTPProxyServer::TImpl::SweepOriginPool() {
  const auto now = std::chrono::steady_clock::now();
  if (now - LastSweep < std::chrono::seconds(1)) return;
  LastSweep = now;
  Origins.Pool().Sweep();
}

void THTTPProxyServer::TImpl::RefuseWithoutThread(TSocket& ASocket, const std::string& AReason) {
  const std::string text =
      "Vantrel cannot serve this connection now: no thread could be "
      "started for it (" +
      AReason + "). Try again later.\r\n";
  const std::string bytes = ErrorResponseHeaders(503, text.size()).Text() + "\r\n" + text;
  // A small write into a new connection's empty send buffer does not wait.
  ::send(ASocket.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// ---- Serving one connection -------------------------------------------------------------------

void THTTPProxyServer::TImpl::Serve(const std::shared_ptr<TConnectionEntry>& AEntry,
                                    TSocket ASocket) {
  TConnection browser(std::move(ASocket));
  browser.AssumeReceiveLimit(Server.Options.BrowserIdle);
  try {
    // TCP_NODELAY and the send timeout come from the listening socket, the peer's address from
    // the accept, the local one from the listener unless it listens on a wildcard address.
    if (AEntry->LocalIP.empty()) AEntry->LocalIP = browser.Socket().LocalIP();
    AEntry->RemoteClient = !Origins.IsLocalAddress(AEntry->PeerIP);
    ServeCommands(browser, *AEntry);
  } catch (...) {
    // Any other failure ends this connection; other connections go on.
  }
  AEntry->CloseBrowser(browser);

  std::lock_guard<std::mutex> hold(ConnectionsLock);
  Connections.erase(AEntry->Position);
  --OpenConnections;
  ConnectionEnded.notify_all();
}

void THTTPProxyServer::TImpl::ServeCommands(TConnection& ABrowser, TConnectionEntry& AEntry) {
  TKeptOrigin origin(Origins);
  for (bool kept = false;; kept = true) {
    // Each request line and its header block must arrive within the idle limit.
    ABrowser.SetReadDeadline(TConnection::TClock::now() + Server.Options.BrowserIdle);
    std::string line;
    auto began = TConnection::TClock::now();
    // A kept connection with nothing buffered waits idle: it may be closed to make room.
    AEntry.IdleKeepAlive = kept && ABrowser.Buffered() == 0;
    try {
      line = ABrowser.ReadLn(&began);
      AEntry.IdleKeepAlive = false;
    } catch (const TTooLargeError&) {
      TExchange exchange;
      exchange.Times.Began = began;
      Reporter.Answer(ABrowser, AEntry, exchange,
                      THTTPError(400,
                                 "Vantrel cannot relay this request: its request line is longer "
                                 "than 16384 bytes."),
                      false);
      return;
    }
    if (line.empty()) continue;
    const TCommandEntry* command = CommandHandlers.Match(line);
    std::string method, target;
    if (command == nullptr && SplitRequestLine(line, method, target)) {
      TCommandContext context{line, SplitParams(line, method), ABrowser, AEntry, began};
      context.Kept = &origin;
      ForwardRequest(Services, context, method);
      if (!context.KeepAlive) return;
      continue;
    }
    if (command == nullptr) {
      ABrowser.WriteLn("400 " + line);
      continue;
    }
    TCommandContext context{line, SplitParams(line, command->Command), ABrowser, AEntry, began};
    context.Kept = &origin;
    if (command->Handler) command->Handler(context);
    if (context.SendReply) ABrowser.Write(command->NormalReply);
    if (command->Disconnect && !context.KeepAlive) return;
  }
}
