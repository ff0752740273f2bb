#pragma once
// Reading a relayed request from the browser after its request line: the header block, the
// target's URL parts and the body (de-chunked, with 100 Continue when asked). Failures the
// browser is told about are THTTPError (400 bad target or chunking, 413 too large, 431 header
// too large); a browser that closes or goes silent is TProxyError.
#include "proxy/Connection.h"
#include "proxy/Exchange.h"
#include "proxy/ProxyOptions.h"
#include "proxy/UrlParts.h"

// How the request body travels.
struct TRequestFraming {
  bool WithBody = false;  // the method carries a body (every method but GET and HEAD)
  bool Chunked = false;   // the browser sent it chunked (the origin gets it with a length)
};

// Reads the header block into VExchange.RequestHeaders and splits ATarget; sets VExchange.URL
// to the document URL. Leaves the browser's read limits at the idle limit per receive.
TUrlParts ReadRequestHead(TConnection& ABrowser, const TProxyOptions& AOptions,
                          const std::string& ATarget, TExchange& VExchange);
// Reads the body the head announces into VExchange.RequestBody.
TRequestFraming ReadRequestBody(TConnection& ABrowser, const TProxyOptions& AOptions,
                                TExchange& VExchange);
