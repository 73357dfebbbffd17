#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdio>

// Native messaging framing: every message in either direction is a 32-bit
// length in the processor's byte order followed by that many bytes of UTF-8
// JSON holding exactly one object.

// The largest body in either direction: one mebibyte exactly. We accept no
// more from the browser, and browsers close the port on a host that sends
// them more, taking every request queued behind it along.
constexpr quint32 MaxNativeMessageLength = 1048576;

// One frame: the 4 length bytes of `body` followed by `body` as it is. The
// one place the framing is written out; everything that speaks to a host
// (the host itself, the tools, the tests and the benchmarks) uses it.
QByteArray encodeNativeMessage(const QByteArray &body);

// The compact serialization we write for `message`.
QByteArray serializeNativeMessage(const QJsonObject &message);

// Whether `message` can be written as a frame a browser accepts.
bool fitsNativeMessage(const QJsonObject &message);

// Reads one frame from standard input. On failure returns false, leaves
// `message` untouched and, when `error` is not null, stores why.
bool readNativeMessage(QJsonObject &message, QString *error);

// Writes one frame to standard output and flushes it at once, so the browser
// never waits for a response that sits in our buffer.
bool writeNativeMessage(const QJsonObject &message, QString *error);

// The same over any C stream; this is what the two above call, and what the
// tests drive without a child process.
bool readNativeMessage(FILE *input, QJsonObject &message, QString *error);
bool writeNativeMessage(FILE *output, const QJsonObject &message, QString *error);
