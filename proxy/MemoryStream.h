#pragma once
// A growable in-memory byte stream: the response body handed to OnHTTPDocument.
#include <cstddef>
#include <string>

struct TMemoryStream {
  std::string Data;          // the bytes
  std::size_t Position = 0;  // read position, 0 when the event fires
};
