#pragma once
// HAR 1.2 export of HTTPLog rows: one entry per row, in the order given, streamed to the file
// (one row and a buffer of about 1 MiB are held in memory). Request and response with headers,
// cookies, query string, POST data, status, content (text as text, other bodies as base64),
// sizes, MIME type, the timing phases the row holds (TLS counted in connect too, as HAR wants;
// a phase that did not happen is -1 for blocked, dns, connect and ssl, 0 for send, wait and
// receive; "time" is the sum of the phases; a row stored without phases has its elapsed time as
// the wait), startedDateTime in ISO 8601 with the zone, creator "Vantrel". The store keeps no
// server address or connection id, so serverIPAddress and connection are left out.
// The file is written through a temporary one and appears only when the export ends; a
// cancelled or failed export leaves no file. Any one thread; failures throw TStoreError or
// std::runtime_error.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QIODevice;

// Called after each row with the rows written so far; returning false cancels.
using THARProgress = std::function<bool(std::size_t ADone)>;

// Writes the rows ARowIds of the database file ADatabaseFile (read through its own read-only
// connection) to AOut. Returns false when AProgress cancelled (AOut then holds part of a log).
bool WriteHAR(const QString& ADatabaseFile, const std::vector<int64_t>& ARowIds, QIODevice& AOut,
              const THARProgress& AProgress = {});
// The same into the file APath, which appears only when every row is written. Returns false
// when cancelled (no file is left).
bool ExportHARFile(const QString& ADatabaseFile, const std::vector<int64_t>& ARowIds,
                   const QString& APath, const THARProgress& AProgress = {});

// Pieces of a row's entry, for tests: ISO 8601 with the zone ("2026-12-13T01:02:03.456+01:00")
// of a stored DateTime text; the query string's pairs of a URL, decoded.
QString HARDateTime(const QByteArray& AStoredDateTime);
std::vector<std::pair<QByteArray, QByteArray>> HARQueryString(const QByteArray& AURL);
