#pragma once
// The Content page's caption, built from the selected row alone so it never keeps a previous
// row's words: "text/html, 7,012 bytes (337 gzip)" for a body (its type, its size as stored,
// and the size on the wire when that differs), "304 Not Modified, no body" for a response
// without one. Pure functions; any thread.
#include <QByteArray>
#include <QString>

// 7012 -> "7,012".
QString GroupedNumber(qint64 AValue);

// The caption of a row with a body. AWireLength is the row's ContentLength (the size the server
// announced or sent); it is named in brackets when it differs from ADecodedSize, with the
// encoding ("337 gzip") or "on the wire" when the body was not encoded (a body cut at the
// recording limit).
QString BodyCaption(const QByteArray& AContentType, qint64 ADecodedSize, qint64 AWireLength,
                    const QByteArray& AContentEncoding);

// The caption of a row without a body: the status line's code and reason ("304 Not Modified"),
// else the status code, then ", no body".
QString NoBodyCaption(const QByteArray& AResponseHeader, int AStatusCode);
