#pragma once
// CONNECT: connect to host:port, tell the browser, copy bytes both ways until a side closes, then
// report the tunnel (its target, how long it lived, how many bytes came from the origin).
#include "proxy/CommandTable.h"
#include "proxy/RelayServices.h"

// The handler of CONNECT.
void OpenTunnel(const TRelayServices& AServices, TCommandContext& AContext);
