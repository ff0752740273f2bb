#pragma once
// Telling a TLS client hello from anything else by the first bytes a client sends inside a
// CONNECT tunnel. Pure function on bytes.
#include <cstddef>
#include <string_view>

enum class THelloVerdict { TlsClientHello, NotTls, NeedMore };

// The bytes needed for a verdict: a TLS record header and the handshake type.
constexpr std::size_t kHelloPeekBytes = 6;

// TlsClientHello when ABytes begin a TLS handshake record (content type 22, version 3.x,
// a length a record can have) whose first message is a client hello; NotTls as soon as a byte
// rules that out; NeedMore while fewer than kHelloPeekBytes bytes leave it open.
THelloVerdict ClassifyFirstBytes(std::string_view ABytes);
