#pragma once
// The engine's exceptions. Any exception raised while a connection is served ends that
// connection; the subclasses below tell the relay how to answer the browser first.
#include <stdexcept>
#include <string>

class TProxyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A wait limit passed: the peer sent (or took) nothing for too long.
class TTimeoutError : public TProxyError {
 public:
  using TProxyError::TProxyError;
};

// A line or a header block over its limit.
class TTooLargeError : public TProxyError {
 public:
  using TProxyError::TProxyError;
};

// A message whose framing breaks the rules (bad chunking); the request gets 400, a response
// ends the relay.
class TFramingError : public TProxyError {
 public:
  using TProxyError::TProxyError;
};

// A failure that the browser is told about with a complete HTTP error response: AStatus (400,
// 403, 413, 431, 502, 508) and a short plain-text explanation.
class THTTPError : public TProxyError {
 public:
  THTTPError(int AStatus, const std::string& AText) : TProxyError(AText), Status_(AStatus) {}
  int Status() const { return Status_; }

 private:
  int Status_;
};
