#include "support/test_support.h"

#include "protocol/native_messaging.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace TestSupport {

QByteArray lengthBytes(quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

QByteArray frame(const QByteArray &body)
{
    return encodeNativeMessage(body);
}

QByteArray frame(const QJsonObject &object)
{
    return frame(compact(object));
}

QByteArray requestBody(const QString &id, const QString &command)
{
    return compact(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("command"), command}});
}

QByteArray pongBody(const QString &id)
{
    return compact(QJsonObject{{QStringLiteral("id"), id},
                               {QStringLiteral("ok"), true},
                               {QStringLiteral("result"), QJsonObject()}});
}

QByteArray compact(const QJsonObject &object)
{
    return serializeNativeMessage(object);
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

QString hostForAll()
{
#ifdef Q_OS_UNIX
    if (geteuid() == 0) {
        static QTemporaryDir folder;
        static const QString copy = [] {
            const QString path = folder.filePath(QStringLiteral("ostrel-browser-tunnel-host"));
            if (!folder.isValid() || !QFile::setPermissions(folder.path(), OpenToAll)
                || !QFile::copy(hostExecutable(), path)
                || !QFile::setPermissions(path, OpenToAll)) {
                std::fprintf(stderr, "cannot copy the host where every account reaches it\n");
                std::abort();
            }
            return path;
        }();
        return copy;
    }
#endif
    return hostExecutable();
}

} // namespace TestSupport

namespace TestSupport {

Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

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

namespace TestSupport {

HostProcess::HostProcess(const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(hostExecutable(), {});
    m_process.waitForStarted(10000);
}

HostProcess::~HostProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
}

void HostProcess::send(const QByteArray &bytes)
{
    // QProcess only writes from its wait functions: push small requests out
    // now, so that the host has them even while the test sleeps.
    m_process.write(bytes);
    if (bytes.size() < 65536) {
        m_process.waitForBytesWritten(10000);
    }
}

QByteArray HostProcess::nextResponse(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        m_received += m_process.readAllStandardOutput();
        // A body that is not JSON is returned as it came: the tests judge it.
        const NativeFrame frame = takeNativeMessage(m_received);
        if (frame.status == FrameStatus::Complete || frame.status == FrameStatus::BadJson) {
            return frame.body;
        }
        if (frame.status == FrameStatus::BadLength || deadline.hasExpired()
            || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            return {};
        }
    }
}

QByteArray HostProcess::unread()
{
    m_received += m_process.readAllStandardOutput();
    return std::exchange(m_received, {});
}

namespace {

qint64 statusField(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

} // namespace

qint64 HostProcess::residentKiB() const
{
    return statusField(m_process.processId(), "VmRSS:");
}

qint64 HostProcess::peakResidentKiB() const
{
    return statusField(m_process.processId(), "VmHWM:");
}

} // namespace TestSupport
