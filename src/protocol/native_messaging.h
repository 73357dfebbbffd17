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

// What taking a frame off the front of a byte buffer found.
enum class FrameStatus
{
    Complete,  // a frame was taken off: its body, a JSON object
    Pending,   // not all of it is there yet; the buffer is as it was
    BadLength, // its length is 0 or over the limit: nothing after it is framed
    BadJson,   // a frame was taken off whose body is not one JSON object
};

struct NativeFrame
{
    FrameStatus status = FrameStatus::Pending;
    QByteArray body;       // Complete and BadJson: the frame's body as it came
    QJsonObject message;   // Complete: the object it holds
    qsizetype missing = 0; // Pending: how many more bytes the frame needs, at least
};

// Takes one frame off the front of `buffer`: how the doctor, the tools and
// the tests decode what a host writes. readNativeMessage below makes the
// same length check and parse (one pair of functions serves both) straight
// from a stream, without a buffer in between, for the host's every message.
NativeFrame takeNativeMessage(QByteArray &buffer);

// Parses `json` as one JSON object, every string as it was sent: the frames'
// bodies and the client application's reply lines go through here. Qt's
// parser takes a U+FEFF written raw at the start of a string for a byte
// order mark and drops it; this keeps it. False when `json` is not one
// object; `object` is then left as it was.
bool parseJsonObject(const QByteArray &json, QJsonObject &object);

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
