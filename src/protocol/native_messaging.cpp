#include "protocol/native_messaging.h"

#include <QByteArray>
#include <QJsonArray>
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

// The body length that a frame's 4 length bytes announce, in the native byte
// order; 0 where it is 0 or over the limit. One unsigned test rejects 0
// (which wraps to 0xFFFFFFFF) and everything above the cap, before a single
// byte of the body is waited for.
quint32 frameLength(const char *lengthBytes)
{
    quint32 length = 0;
    std::memcpy(&length, lengthBytes, sizeof length);
    return length - 1u > MaxNativeMessageLength - 1u ? 0 : length;
}

// Whether `json` holds U+FEFF (EF BB BF) anywhere. One memchr for the lead
// byte keeps this as quick as a scan can be for the messages that have none.
bool holdsByteOrderMark(const QByteArray &json)
{
    const char *at = json.constData();
    const char *const end = at + json.size();
    while ((at = static_cast<const char *>(std::memchr(at, '\xEF', size_t(end - at))))) {
        if (end - at >= 3 && at[1] == '\xBB' && at[2] == '\xBF') {
            return true;
        }
        ++at;
    }
    return false;
}

// `json` with every U+FEFF written raw inside a string turned into the
// escape \ufeff: the same JSON value, which Qt's parser keeps. One pass
// follows the quotes and backslashes; bytes outside strings stay as they
// are, so what was valid JSON stays valid and what was not stays not.
QByteArray escapeByteOrderMarks(const QByteArray &json)
{
    QByteArray escaped;
    escaped.reserve(2 * json.size()); // each 3 bytes become at most 6
    const char *const data = json.constData();
    const qsizetype size = json.size();
    qsizetype copied = 0;
    bool inString = false;
    for (qsizetype at = 0; at < size; ++at) {
        if (!inString) {
            inString = data[at] == '"';
        } else if (data[at] == '\\') {
            ++at; // the escaped byte, a quote or a backslash among them
        } else if (data[at] == '"') {
            inString = false;
        } else if (data[at] == '\xEF' && size - at >= 3 && data[at + 1] == '\xBB'
                   && data[at + 2] == '\xBF') {
            escaped.append(data + copied, at - copied).append("\\ufeff");
            copied = at + 3;
            at += 2;
        }
    }
    return escaped.append(data + copied, size - copied);
}

bool parseWithQt(const QByteArray &json, QJsonObject &object)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return false;
    }
    object = document.object();
    return true;
}

} // namespace

bool parseJsonObject(const QByteArray &json, QJsonObject &object)
{
    // Two calls, not one with a choice of argument, which would copy `json`
    // (two atomic counts) on every message.
    if (!holdsByteOrderMark(json)) {
        return parseWithQt(json, object);
    }
    return parseWithQt(escapeByteOrderMarks(json), object);
}

NativeFrame takeNativeMessage(QByteArray &buffer)
{
    NativeFrame frame;
    if (buffer.size() < 4) {
        frame.missing = 4 - buffer.size();
        return frame;
    }
    const quint32 length = frameLength(buffer.constData());
    if (length == 0) {
        frame.status = FrameStatus::BadLength;
        return frame;
    }
    const qsizetype size = 4 + qsizetype(length);
    if (buffer.size() < size) {
        frame.missing = size - buffer.size();
        return frame;
    }
    frame.body = buffer.mid(4, length);
    buffer.remove(0, size);
    frame.status =
        parseJsonObject(frame.body, frame.message) ? FrameStatus::Complete : FrameStatus::BadJson;
    return frame;
}

bool readNativeMessage(FILE *input, QJsonObject &message, QString *error)
{
    // The same checks as takeNativeMessage, straight from the stream: the
    // length first, then only as many bytes as it announces, into the one
    // buffer the body needs (this is the host's path for every message).
    char lengthBytes[4];
    if (std::fread(lengthBytes, sizeof lengthBytes, 1, input) != 1) {
        return fail(error, "Invalid native message length");
    }
    const quint32 length = frameLength(lengthBytes);
    if (length == 0) {
        return fail(error, "Invalid native message length");
    }
    QByteArray body(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (std::fread(body.data(), 1, length, input) != length) {
        return fail(error, "Truncated native message");
    }
    // The limit was on the body as it came, which escaping may lengthen.
    // `message` stays as it was unless the body is one object.
    return parseJsonObject(body, message) || fail(error, "Invalid native JSON");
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

namespace {

// The most bytes `value` can take in compact JSON: a string at most six per
// UTF-16 unit (\uXXXX) and its quotes, a number at most 24 characters.
qsizetype serializedSizeBound(const QJsonValue &value);

qsizetype serializedSizeBound(const QString &text)
{
    return 6 * text.size() + 2;
}

qsizetype serializedSizeBound(const QJsonObject &object)
{
    qsizetype bound = 2;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        bound += serializedSizeBound(it.key()) + 2 + serializedSizeBound(it.value());
    }
    return bound;
}

qsizetype serializedSizeBound(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return serializedSizeBound(value.toString());
    case QJsonValue::Object:
        return serializedSizeBound(value.toObject());
    case QJsonValue::Array: {
        qsizetype bound = 2;
        for (const QJsonValue &element : value.toArray()) {
            bound += serializedSizeBound(element) + 1;
        }
        return bound;
    }
    default:
        return 24;
    }
}

} // namespace

bool fitsNativeMessage(const QJsonObject &message)
{
    // Nearly every response is a few dozen bytes: a bound that is quick to
    // add up settles those without writing them out a second time.
    constexpr auto limit = qsizetype(MaxNativeMessageLength);
    return serializedSizeBound(message) <= limit || serializeNativeMessage(message).size() <= limit;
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
