#pragma once
// The request details a developer reads first, decoded for the Summary page: the query string's
// parameters and the request's cookies, one "name = value" line each. Percent escapes are
// decoded (and '+' as a blank in the query string); the result is read as UTF-8 when valid, else
// byte by byte as Latin-1. Pure functions.
#include <QByteArray>
#include <QString>
#include <QStringList>

// Parameters of the query string of AURL (after the first '?', before any '#'), split at '&',
// in their order; empty pieces are skipped, a piece without '=' is shown by its name alone.
QStringList QueryParameterLines(const QByteArray& AURL);
// Cookies of every Cookie line of the request header block AHeader (name compared without
// regard to case), split at ';', in their order; a cookie without '=' is shown as its text.
QStringList RequestCookieLines(const QByteArray& AHeader);
// Percent escapes decoded (a malformed escape stays as it is), with '+' as a blank when asked,
// then read as UTF-8 when valid, else as Latin-1.
QString DecodeFormText(QByteArrayView AText, bool APlusIsBlank);
