#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace TestSupport {

// The 4 length bytes of a frame, in the processor's byte order.
QByteArray lengthBytes(quint32 length);

// One native messaging frame carrying `body` as it is.
QByteArray frame(const QByteArray &body);

// One frame carrying the compact serialization of `object`.
QByteArray frame(const QJsonObject &object);

// Compact JSON text of an object, the form the host writes.
QByteArray compact(const QJsonObject &object);

// Parses a JSON object literal written in a test; fails the process on a
// typo so that a broken table row cannot pass quietly.
QJsonObject object(const char *json);

// A request object whose compact serialization is exactly `size` bytes,
// padded inside an ignored key.
QJsonObject requestOfSize(const QString &id, const QString &command, int size);

// The host executable built beside the tests.
QString hostExecutable();

} // namespace TestSupport
