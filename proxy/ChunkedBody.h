#pragma once
// De-chunking of a request body that a browser sends with Transfer-Encoding: chunked.
#include <cstddef>
#include <string>

class TConnection;

// Reads a chunked body from AFrom and appends its data to AOut: chunk-size lines (hexadecimal,
// optionally followed by blanks or ";" and an extension), each chunk's data followed by an empty
// line, the last chunk of size 0, then trailer lines up to an empty line (read and dropped, at
// most AMaxTrailer bytes). Throws THTTPError 400 on malformed chunking, 413 when the data would
// grow beyond AMaxBody, and TProxyError when the peer closes or a read limit passes.
void ReadChunkedBody(TConnection& AFrom, std::size_t AMaxBody, std::size_t AMaxTrailer,
                     std::string& AOut);
