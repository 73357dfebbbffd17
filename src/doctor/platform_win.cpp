#include "doctor/platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <windows.h>

#include <tlhelp32.h>

struct HostRun::Parts
{
    QProcess process;
    HANDLE job = nullptr;
    // Through the command interpreter: the pipes it redirects the host's
    // standard input and output to, served here.
    QLocalServer inputServer;
    QLocalServer outputServer;
    QLocalSocket *input = nullptr;
    QLocalSocket *output = nullptr;
};

namespace {

// Lets every thread of a process that was created suspended run.
void resumeThreads(DWORD processId)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != processId) {
            continue;
        }
        if (const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            ResumeThread(thread);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
}

} // namespace

HostRun::HostRun(const QString &program, const QStringList &arguments, HostLaunch launch)
    : m_parts(std::make_unique<Parts>())
{
    QProcess &process = m_parts->process;
    process.setStandardErrorFile(QProcess::nullDevice());
    // Browsers start a host in its own folder, where it may look for what
    // lies beside it.
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    if (launch == HostLaunch::AsChromium) {
        // As Chrome starts a host (chrome/browser/extensions/api/messaging/
        // native_process_launcher_win.cc): %COMSPEC% /d /s /c ""host"
        // origin --parent-window=0" < \\.\pipe\in > \\.\pipe\out, so that
        // a path the command interpreter reads otherwise (a "%", an "&"
        // outside quotes) fails here as it fails there.
        const QString token = QString::number(QRandomGenerator::system()->generate64(), 16);
        m_parts->inputServer.listen(QStringLiteral("ostrel.doctor.in.") + token);
        m_parts->outputServer.listen(QStringLiteral("ostrel.doctor.out.") + token);
        process.setProgram(qEnvironmentVariable("COMSPEC", QStringLiteral("cmd.exe")));
        process.setNativeArguments(
            QStringLiteral("/d /s /c \"\"%1\" %2 --parent-window=0\" < %3 > %4")
                .arg(QDir::toNativeSeparators(program), arguments.join(QLatin1Char(' ')),
                     m_parts->inputServer.fullServerName(),
                     m_parts->outputServer.fullServerName()));
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
    } else {
        process.setProgram(program);
        process.setArguments(arguments);
    }
    // The host goes into a job that kills all it holds when its last handle
    // closes. It starts suspended, so that it cannot start anything before
    // it is in the job, and runs once it is.
    m_parts->job = CreateJobObjectW(nullptr, nullptr);
    if (m_parts->job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(m_parts->job, JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
            arguments->flags |= CREATE_SUSPENDED;
        });
    }
    process.start();
    const DWORD processId = DWORD(process.processId());
    if (m_parts->job && processId != 0) {
        if (const HANDLE handle =
                OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, processId)) {
            AssignProcessToJobObject(m_parts->job, handle);
            CloseHandle(handle);
        }
        resumeThreads(processId);
    }
}

HostRun::~HostRun()
{
    if (m_parts->job) {
        TerminateJobObject(m_parts->job, 1);
        CloseHandle(m_parts->job);
    }
    if (m_parts->process.state() != QProcess::NotRunning) {
        m_parts->process.kill();
        m_parts->process.waitForFinished(5000);
    }
}

QString HostRun::waitForStarted(int msecs, StartFailure *failure)
{
    *failure = StartFailure::Failed; // what it says where it did not start
    const QDeadlineTimer deadline(msecs);
    QProcess &process = m_parts->process;
    if (!process.waitForStarted(msecs)) {
        return process.errorString();
    }
    if (!m_parts->inputServer.isListening()) {
        return m_parts->inputServer.errorString();
    }
    if (!m_parts->outputServer.isListening()) {
        return m_parts->outputServer.errorString();
    }
    // The command interpreter opens both pipes before it starts the host;
    // one that ends first has failed to.
    for (QLocalServer *server : {&m_parts->inputServer, &m_parts->outputServer}) {
        while (!server->hasPendingConnections()) {
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning) {
                return QStringLiteral("the command interpreter did not open its pipes");
            }
            server->waitForNewConnection(50);
        }
    }
    m_parts->input = m_parts->inputServer.nextPendingConnection();
    m_parts->output = m_parts->outputServer.nextPendingConnection();
    return {};
}

void HostRun::write(const QByteArray &data)
{
    if (m_parts->input) {
        m_parts->input->write(data);
        m_parts->input->waitForBytesWritten(5000);
    } else {
        m_parts->process.write(data);
    }
}

void HostRun::closeInput()
{
    if (m_parts->input) {
        m_parts->input->disconnectFromServer();
    } else {
        m_parts->process.closeWriteChannel();
    }
}

QIODevice &HostRun::output()
{
    if (m_parts->output) {
        return *m_parts->output;
    }
    return m_parts->process;
}

bool HostRun::finished()
{
    if (m_parts->process.state() != QProcess::NotRunning) {
        return false;
    }
    // The pipe ends when the interpreter, the last to hold it, has ended.
    return m_parts->output ? m_parts->output->state() == QLocalSocket::UnconnectedState
                                 && m_parts->output->bytesAvailable() == 0
                           : m_parts->process.bytesAvailable() == 0;
}

int HostRun::exitCode() const
{
    return m_parts->process.exitCode();
}

QByteArray HostRun::errorOutput()
{
    return {}; // a host of the graphical subsystem has no error output to read
}

QList<RunningProgram> runningPrograms(const QStringList &, const QStringList &)
{
    return {}; // a named pipe's name does not depend on TMPDIR
}

QString folderByDescriptor(const QByteArray &, QString *error)
{
    *error = QStringLiteral("Windows names folders in UTF-16, never in bytes");
    return {};
}

QString noexecMount(const QString &)
{
    return {};
}

QString endpointHolder(const QString &)
{
    return {}; // a pipe's owner is read by connecting to it (checkPeer)
}

QString shellWord(const QString &word)
{
    // cmd takes a word in double quotes as it is, but for the quote itself,
    // which no path holds.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@+=:,./\\\\-]+$"));
    return plain.match(word).hasMatch() ? word : u'"' + word + u'"';
}

QString removeCommand(const QString &file)
{
    return QStringLiteral("del ") + shellWord(QDir::toNativeSeparators(file));
}
