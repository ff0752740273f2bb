#pragma once
// Relaying one request: read the browser's request, send it to the origin as HTTP/1.0, relay the
// response, report the exchange. Failures before the browser has the response head are answered
// with an error response and reported; after that the connection ends.
#include <string>

#include "proxy/CommandTable.h"
#include "proxy/RelayServices.h"

// The handler of GET, POST, HEAD and of request lines outside the command table. AOperation is
// the method to relay ("PUT" as written, else the table's word).
void ForwardRequest(const TRelayServices& AServices, TCommandContext& AContext,
                    const std::string& AOperation);
