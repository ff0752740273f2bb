#pragma once
// The one exception type of the engine. Any TProxyError (or other exception) raised while a
// connection is served ends that connection silently; the message only helps tests and debugging.
#include <stdexcept>
#include <string>

class TProxyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
