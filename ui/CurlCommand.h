#pragma once
// Copy as cURL: one bash command that makes the origin receive the recorded request again: the
// same request line, every header line but the connection-management ones (RequestReplay.h),
// and the same body. Each argument is quoted for bash: plain text in '...', anything else in
// $'...' with \xHH for every byte outside printable ASCII. curl's own User-Agent, Accept and
// Content-Type lines are switched off when the request had none; its Expect line always.
// A body goes as --data-binary $'...'; one holding a zero byte (which no argument can carry) or
// starting with '@' (which curl would take for a file name), or too long for one argument, is fed
// by printf on standard input instead. Pure function.
#include <QByteArray>
#include <QString>

#include "record/RequestReplay.h"

// AProxy ("127.0.0.1:1080") adds -x pointing at Vantrel, so the replay is recorded too; an empty
// AProxy sends the request straight to the origin.
QString CurlCommand(const TStoredRequest& ARequest, const QString& AProxy = QString());
// A bash word holding exactly ABytes (which must not hold a zero byte).
QByteArray BashQuote(QByteArrayView ABytes);
