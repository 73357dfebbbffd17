#include "support/test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TestSupport {

QByteArray lengthBytes(quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

QByteArray frame(const QByteArray &body)
{
    return lengthBytes(static_cast<quint32>(body.size())) + body;
}

QByteArray frame(const QJsonObject &object)
{
    return frame(compact(object));
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject object(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        std::fprintf(stderr, "bad JSON object in a test: %s\n", json);
        std::abort();
    }
    return document.object();
}

QJsonObject requestOfSize(const QString &id, const QString &command, int size)
{
    QJsonObject request{{QStringLiteral("id"), id},
                        {QStringLiteral("command"), command},
                        {QStringLiteral("padding"), QString()}};
    const qsizetype missing = size - compact(request).size();
    request.insert(QStringLiteral("padding"), QString(missing, QLatin1Char('x')));
    return request;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(bytes) == bytes.size();
}

QString hostExecutable()
{
    return QStringLiteral(OSTREL_HOST_EXECUTABLE);
}

} // namespace TestSupport

namespace TestSupport {

void useTemporaryDirectory(const QString &path)
{
    qputenv("TMPDIR", path.toLocal8Bit());
    qputenv("TMP", path.toLocal8Bit());
    qputenv("TEMP", path.toLocal8Bit());
}

ClientStub::~ClientStub()
{
    stop();
}

QString ClientStub::stubExecutable()
{
    return QStringLiteral(OSTREL_CLIENT_STUB);
}

bool ClientStub::start(const QStringList &arguments, const QStringList &launcher,
                       const QString &executable)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (launcher.isEmpty()) {
        m_process.start(executable, arguments);
    } else {
        m_process.start(launcher.first(), launcher.mid(1) + QStringList{executable} + arguments);
    }
    if (!m_process.waitForStarted(10000)) {
        return false;
    }
    // It says "Serving ..." once it listens.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000)) {
            return false;
        }
    }
    return m_process.readLine().startsWith("Serving ");
}

void ClientStub::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

} // namespace TestSupport
