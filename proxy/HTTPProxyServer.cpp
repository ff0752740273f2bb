#include "proxy/HTTPProxyServer.h"

// Placeholder while the engine is written: the object can be created and destroyed.
struct THTTPProxyServer::TImpl {};

THTTPProxyServer::THTTPProxyServer() : Impl_(std::make_unique<TImpl>()) {}
THTTPProxyServer::~THTTPProxyServer() = default;

TBinding& THTTPProxyServer::AddBinding() {
  Bindings_.push_back(TBinding{"0.0.0.0", DefaultPort_});
  return Bindings_.back();
}

void THTTPProxyServer::SetActive(bool AValue) {
  Active_ = AValue;
}
