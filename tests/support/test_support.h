#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QJsonObject>
#include <QString>

namespace TestSupport {

// The 4 length bytes of a frame, in the processor's byte order.
QByteArray lengthBytes(quint32 length);

// One native messaging frame carrying `body` as it is.
QByteArray frame(const QByteArray &body);

// One frame carrying the compact serialization of `object`.
QByteArray frame(const QJsonObject &object);

// The compact body of a request, and of the host's answer to a "ping".
QByteArray requestBody(const QString &id, const QString &command);
QByteArray pongBody(const QString &id);

// Compact JSON text of an object, the form the host writes.
QByteArray compact(const QJsonObject &object);

// Parses a JSON object literal written in a test; fails the process on a
// typo so that a broken table row cannot pass quietly.
QJsonObject object(const char *json);

// A request object whose compact serialization is exactly `size` bytes,
// padded inside an ignored key.
QJsonObject requestOfSize(const QString &id, const QString &command, int size);

// Whole-file helpers; reading a missing file gives no bytes.
QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

// The host executable built beside the tests.
QString hostExecutable();

// The same host, where every account can start it: for the tests whose
// manifests the doctor checks as root. Root's doctor tries a host as an
// account without rights, which cannot enter a build tree below a home
// closed to others (root's own, on a fresh Debian); there it is a copy, in
// a folder of root's open to all, kept until the test process ends.
QString hostForAll();

// rwxr-xr-x: what tests that run a process as another account give the
// folders and programs that account must reach; rwxrwxrwx: a folder it may
// write to.
constexpr QFileDevice::Permissions OpenToAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                               | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                               | QFileDevice::ExeOther;
constexpr QFileDevice::Permissions WritableByAll =
    OpenToAll | QFileDevice::WriteGroup | QFileDevice::WriteOther;

} // namespace TestSupport

#include <QProcess>
#include <QStringList>

namespace TestSupport {

// What a program run to its end gave: its exit status (-1 when it crashed
// or ran past two minutes, and was killed), its output and its error output.
struct Run
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs `program` with its standard input at its end.
Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Points this process's temporary directory, where QLocalSocket resolves the
// client's endpoint on Unix, at `path`. Tests call it before touching a
// socket, so that each test runs in parallel with the others and never
// reaches a client application running on this machine.
void useTemporaryDirectory(const QString &path);

// The stand-in client application, started as a separate process serving
// the endpoint in the current temporary directory.
class ClientStub
{
public:
    ClientStub() = default;
    ~ClientStub();
    ClientStub(const ClientStub &) = delete;
    ClientStub &operator=(const ClientStub &) = delete;

    // Starts the stand-in with `arguments` and waits until it serves. With a
    // non-empty `launcher` (a command prefix such as setpriv), starts it
    // through that.
    bool start(const QStringList &arguments = {}, const QStringList &launcher = {},
               const QString &executable = stubExecutable());
    void stop();
    QProcess &process() { return m_process; }

    static QString stubExecutable();

private:
    QProcess m_process;
};

} // namespace TestSupport

namespace TestSupport {

// The host executable started as a browser starts it, for tests that talk
// to it over time rather than in one go.
class HostProcess
{
public:
    explicit HostProcess(const QProcessEnvironment &environment);
    ~HostProcess();
    HostProcess(const HostProcess &) = delete;
    HostProcess &operator=(const HostProcess &) = delete;

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    void send(const QByteArray &bytes);
    // The body of the next response; empty when none came within `timeoutMs`.
    QByteArray nextResponse(int timeoutMs = 30000);
    // Every byte of output not yet taken as a response.
    QByteArray unread();
    // The host's resident and peak resident memory in KiB, from /proc; -1
    // where that is not available.
    qint64 residentKiB() const;
    qint64 peakResidentKiB() const;
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_received;
};

} // namespace TestSupport
