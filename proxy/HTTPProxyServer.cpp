#include "proxy/HTTPProxyServer.h"

#include "proxy/ProxyError.h"
#include "proxy/ServerImpl.h"

namespace {

const char* const kBindError = "Could not bind socket. Address and port are already in use.";

}  // namespace

// ---- TConnectionEntry -------------------------------------------------------------------------

void TConnectionEntry::ShutdownAll() {
  std::lock_guard<std::mutex> hold(Lock);
  Stopping = true;
  TSocket::ShutdownBoth(BrowserFd);
  TSocket::ShutdownBoth(OriginFd);
}

void TConnectionEntry::AttachOrigin(int AFd) {
  std::lock_guard<std::mutex> hold(Lock);
  if (Stopping) throw TProxyError("server stopping");
  OriginFd = AFd;
}

void TConnectionEntry::CloseBrowser(TConnection& ABrowser) {
  std::lock_guard<std::mutex> hold(Lock);
  BrowserFd = -1;
  ABrowser.Close();
}

void TConnectionEntry::CloseOrigin(TConnection& AOrigin) {
  std::lock_guard<std::mutex> hold(Lock);
  OriginFd = -1;
  AOrigin.Close();
}

TOriginLink::TOriginLink(TConnectionEntry& AEntry, const std::string& AHost, int APort)
    : Entry_(AEntry), Connection_(TSocket()) {
  const in_addr address = TSocket::ResolveIPv4(AHost);
  TSocket socket = TSocket::CreateTcp();
  Entry_.AttachOrigin(socket.Fd());
  Connection_ = TConnection(std::move(socket));
  try {
    Connection_.Socket().Connect(address, APort);
  } catch (...) {
    Entry_.CloseOrigin(Connection_);  // the destructor does not run for a failed constructor
    throw;
  }
}

// ---- THTTPProxyServer -------------------------------------------------------------------------

THTTPProxyServer::THTTPProxyServer() : Impl_(std::make_unique<TImpl>(*this)) {}

THTTPProxyServer::~THTTPProxyServer() {
  if (Active()) Impl_->Stop();
  Active_ = false;
}

TBinding& THTTPProxyServer::AddBinding() {
  Bindings_.push_back(TBinding{"0.0.0.0", DefaultPort_});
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

THTTPProxyServer::TImpl::~TImpl() {
  Stop();  // no-op when nothing runs; joins any thread still to be joined
}

void THTTPProxyServer::TImpl::Start() {
  if (!CommandHandlers.Built()) {
    RegisterProxyCommands(CommandHandlers,
                          {[this](TCommandContext& c) { ForwardGet(c); },
                           [this](TCommandContext& c) { ForwardPost(c); }, &TImpl::IgnoreHead,
                           [this](TCommandContext& c) { OpenTunnel(c); }});
  }
  std::vector<TSocket> sockets;
  for (const TBinding& binding : Server.Bindings()) {
    try {
      sockets.push_back(TSocket::Listen(binding.IP, binding.Port, kListenQueue));
    } catch (const std::exception&) {
      throw TProxyError(kBindError);  // the sockets bound so far close with the vector
    }
  }
  // A binding on port 0 listens on a port the system picks; the binding shows which.
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (Server.Bindings()[i].Port == 0) Server.Bindings()[i].Port = sockets[i].LocalPort();
  }
  Stopping = false;
  for (TSocket& socket : sockets) {
    auto listener = std::make_unique<TListener>();
    listener->Socket = std::move(socket);
    TListener* raw = listener.get();
    Listeners.push_back(std::move(listener));
    try {
      raw->Thread = std::thread([this, raw] { AcceptLoop(raw->Socket); });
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
  Listeners.clear();  // closes the listening sockets

  std::unique_lock<std::mutex> hold(ConnectionsLock);
  for (auto& entry : Connections) entry->ShutdownAll();
  while (!Connections.empty()) ConnectionEnded.wait_for(hold, kStopCheck);
  std::vector<TThread> finished = std::move(Finished);
  Finished.clear();
  hold.unlock();
  for (TThread& thread : finished) thread.Join();
}

void THTTPProxyServer::TImpl::ReapFinished() {
  std::vector<TThread> finished;
  {
    std::lock_guard<std::mutex> hold(ConnectionsLock);
    finished.swap(Finished);
  }
  for (TThread& thread : finished) thread.Join();
}

void THTTPProxyServer::TImpl::AcceptLoop(TSocket& AListener) {
  while (!Stopping) {
    TSocket socket = AListener.Accept(kAcceptSliceMs);
    ReapFinished();
    if (!socket.Valid()) continue;
    auto entry = std::make_shared<TConnectionEntry>();
    entry->BrowserFd = socket.Fd();
    std::lock_guard<std::mutex> hold(ConnectionsLock);
    if (Stopping) break;  // the socket closes on the way out
    entry->Position = Connections.insert(Connections.end(), entry);
    try {
      auto serve = [this, entry, fd = socket.Fd()] { Serve(entry, TSocket(fd)); };
      entry->Thread = TThread(std::move(serve), TThread::kConnectionStack);
      socket.Release();  // the connection thread owns the descriptor now
    } catch (...) {
      Connections.erase(entry->Position);  // no thread: the socket closes here
    }
  }
}

// ---- Serving one connection -------------------------------------------------------------------

void THTTPProxyServer::TImpl::Serve(std::shared_ptr<TConnectionEntry> AEntry, TSocket ASocket) {
  TConnection browser(std::move(ASocket));
  try {
    // Socket options and addresses are taken here, not on the listening thread, which must get
    // back to accepting as soon as it can.
    browser.Socket().SetNoDelay();
    AEntry->LocalIP = browser.Socket().LocalIP();
    AEntry->PeerIP = browser.Socket().PeerIP();
    for (;;) {
      const std::string line = browser.ReadLn();
      if (line.empty()) continue;
      const TCommandEntry* command = CommandHandlers.Match(line);
      if (command == nullptr) {
        browser.WriteLn("400 " + line);
        continue;
      }
      TCommandContext context{line, SplitParams(line, command->Command), browser, *AEntry};
      if (command->Handler) command->Handler(context);
      if (context.SendReply) browser.Write(command->NormalReply);
      if (command->Disconnect) break;
    }
  } catch (...) {
    // Any failure ends this connection silently; other connections go on.
  }
  AEntry->CloseBrowser(browser);

  std::lock_guard<std::mutex> hold(ConnectionsLock);
  Connections.erase(AEntry->Position);
  Finished.push_back(std::move(AEntry->Thread));
  ConnectionEnded.notify_all();
}
