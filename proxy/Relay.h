#pragma once
// Relaying one request: read the browser's request head, send the request to the origin as
// HTTP/1.1 (over a pooled connection when one is idle) with its body streamed, relay the
// response, report the exchange. Failures before the browser has the response head are answered
// with an error response and reported; after that the connection ends.
#include <string>

#include "proxy/CommandTable.h"
#include "proxy/RelayServices.h"

// The handler of GET, POST, HEAD and of request lines outside the command table. AOperation is
// the method to relay ("PUT" as written, else the table's word). Sets AContext.KeepAlive when
// the browser's connection may carry its next request.
void ForwardRequest(const TRelayServices& AServices, TCommandContext& AContext,
                    const std::string& AOperation);
