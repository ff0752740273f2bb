#pragma once
// Reading a relayed request's head from the browser after its request line: the header block
// with the strict framing checks, the target's URL parts, the loop check on Via, and how the
// body and the connection go on. Failures the browser is told about are THTTPError (400 bad
// target or framing, 431 header too large, 508 a request that has passed this proxy already);
// a browser that closes or goes silent is TProxyError.
#include <string>

#include "proxy/Connection.h"
#include "proxy/Exchange.h"
#include "proxy/Framing.h"
#include "proxy/ProxyOptions.h"
#include "proxy/UrlParts.h"

struct TRequestHead {
  TUrlParts Url;
  TBodyFraming Body;
  int Minor = 0;           // the browser's HTTP/1.x
  bool KeepAlive = false;  // the browser wants its connection kept
  bool Upgrade = false;    // the browser asks to switch protocols
  bool Continue = false;   // the browser waits for 100 Continue before its body
};

// Reads the header block into VExchange.RequestHeaders and splits ATarget; sets VExchange.URL
// to the document URL. AVia is this proxy's Via token ("vantrel-<instance>"); ALine the request
// line. Leaves the browser's read limits at the idle limit per receive.
TRequestHead ReadRequestHead(TConnection& ABrowser, const TProxyOptions& AOptions,
                             const std::string& ALine, const std::string& ATarget,
                             const std::string& AVia, TExchange& VExchange);
