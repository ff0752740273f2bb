#pragma once
// Decrypting a CONNECT tunnel: once the browser has been told the tunnel is established, look
// at its first bytes; a TLS client hello for a host not on the "Do Not Decrypt" list is answered
// with a TLS handshake under a leaf certificate for the host, and the requests inside are then
// relayed one after another to the origin over TLS and reported under https:// URLs, as plain
// requests are. Everything else stays a blind tunnel.
#include <memory>

#include "proxy/CommandTable.h"
#include "proxy/OriginConnector.h"
#include "proxy/RelayServices.h"
#include "proxy/UrlParts.h"

// Called by the tunnel on the connection's thread with the origin link it opened (taken over
// when the tunnel is decrypted) and the CONNECT's exchange. Returns false when the tunnel stays
// blind (decryption off, a "Do Not Decrypt" host, no TLS client hello, no leaf for the host):
// the bytes looked at have then been sent on to the origin and the caller pumps as usual.
// Returns true when it has served the tunnel to its end: the requests inside reported one by
// one, or a handshake the client refused reported as the CONNECT's row with status 502 and the
// client's alert. Throws TProxyError only when the connection must simply end (stop).
bool ServeDecryptedTunnel(const TRelayServices& AServices, TCommandContext& AContext,
                          const TTunnelTarget& ATarget, std::unique_ptr<TOriginLink>& VLink,
                          TExchange& VConnect);
