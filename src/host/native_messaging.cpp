#include "host/native_messaging.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstring>

namespace {

bool fail(QString *error, const char *text)
{
    if (error) {
        *error = QString::fromLatin1(text);
    }
    return false;
}

} // namespace

bool readNativeMessage(FILE *input, QJsonObject &message, QString *error)
{
    unsigned char lengthBytes[4];
    if (std::fread(lengthBytes, sizeof lengthBytes, 1, input) != 1) {
        return fail(error, "Invalid native message length");
    }
    quint32 length = 0;
    std::memcpy(&length, lengthBytes, sizeof length); // native byte order

    // One unsigned test rejects 0 (which wraps to 0xFFFFFFFF) and everything
    // above the cap, before a single byte is allocated.
    if (length - 1u > MaxNativeMessageLength - 1u) {
        return fail(error, "Invalid native message length");
    }

    QByteArray body(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (std::fread(body.data(), 1, length, input) != length) {
        return fail(error, "Truncated native message");
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return fail(error, "Invalid native JSON");
    }
    message = document.object();
    return true;
}

QByteArray encodeNativeMessage(const QByteArray &body)
{
    const quint32 length = static_cast<quint32>(body.size());
    QByteArray frame(static_cast<qsizetype>(sizeof length) + body.size(), Qt::Uninitialized);
    std::memcpy(frame.data(), &length, sizeof length); // native byte order
    std::memcpy(frame.data() + sizeof length, body.constData(), static_cast<size_t>(body.size()));
    return frame;
}

QByteArray serializeNativeMessage(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

bool fitsNativeMessage(const QJsonObject &message)
{
    return serializeNativeMessage(message).size() <= qsizetype(MaxNativeMessageLength);
}

bool writeNativeMessage(FILE *output, const QJsonObject &message, QString *error)
{
    const QByteArray frame = encodeNativeMessage(serializeNativeMessage(message));
    const size_t length = static_cast<size_t>(frame.size()) - 4;

    // The length as one item, then the body, then the flush. The stream's
    // error flag is checked as well: some C libraries report a write as
    // complete, and the flush as clean, when the underlying write failed on
    // an unbuffered stream. The flag is the one reliable witness.
    if (std::fwrite(frame.constData(), 4, 1, output) != 1
        || std::fwrite(frame.constData() + 4, 1, length, output) != length
        || std::fflush(output) != 0 || std::ferror(output)) {
        return fail(error, "Failed to write native message");
    }
    return true;
}

bool readNativeMessage(QJsonObject &message, QString *error)
{
    return readNativeMessage(stdin, message, error);
}

bool writeNativeMessage(const QJsonObject &message, QString *error)
{
    return writeNativeMessage(stdout, message, error);
}
