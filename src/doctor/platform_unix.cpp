#include "doctor/platform.h"

#include "doctor/doctor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct HostRun::Parts
{
    QProcess process;
    qint64 leader = 0; // the host's pid, which is also its session's and group's id
};

HostRun::HostRun(const QString &program, const QStringList &arguments, HostLaunch)
    : m_parts(std::make_unique<Parts>())
{
    // Its standard error is not read: a host that floods it must cost
    // nothing. Its own session makes it, and all it starts, one group to
    // kill, even when the host itself has exited by then.
    QProcess &process = m_parts->process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { setsid(); });
    process.start(program, arguments);
    m_parts->leader = process.processId();
}

HostRun::~HostRun()
{
    if (m_parts->leader > 0) {
        kill(-pid_t(m_parts->leader), SIGKILL);
    }
    if (m_parts->process.state() != QProcess::NotRunning) {
        m_parts->process.kill();
        m_parts->process.waitForFinished(5000);
    }
}

QString HostRun::waitForStarted(int msecs)
{
    return m_parts->process.waitForStarted(msecs) ? QString() : m_parts->process.errorString();
}

void HostRun::write(const QByteArray &data)
{
    m_parts->process.write(data);
}

void HostRun::closeInput()
{
    m_parts->process.closeWriteChannel();
}

QIODevice &HostRun::output()
{
    return m_parts->process;
}

bool HostRun::finished()
{
    // QProcess reads all that is left of the output when the process ends.
    return m_parts->process.state() == QProcess::NotRunning
           && m_parts->process.bytesAvailable() == 0;
}

int HostRun::exitCode() const
{
    return m_parts->process.exitCode();
}

QList<RunningProgram> runningPrograms(const QStringList &programs)
{
    QList<RunningProgram> running;
    if (programs.isEmpty()) {
        return running; // a named folder: no browser to look for
    }
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toLongLong(&number);
        struct stat status;
        // Only the account's own processes: another's environment is not
        // ours to read, and its browser starts hosts of its own.
        if (!number || stat(QFile::encodeName(proc.filePath(pid)).constData(), &status) != 0
            || status.st_uid != geteuid()) {
            continue;
        }
        QFile commandLine(proc.filePath(pid) + QStringLiteral("/cmdline"));
        const QByteArray firstArgument = commandLine.open(QIODevice::ReadOnly)
                                             ? commandLine.read(4096).split('\0').value(0)
                                             : QByteArray();
        const QString started = QFileInfo(QFile::decodeName(firstArgument)).fileName();
        const QString executable =
            QFileInfo(QFile::symLinkTarget(proc.filePath(pid) + QStringLiteral("/exe"))).fileName();
        const QString program = programs.contains(started)      ? started
                                : programs.contains(executable) ? executable
                                                                : QString();
        if (program.isEmpty()) {
            continue;
        }
        // The environment it was started with, within bounds.
        QFile environ(proc.filePath(pid) + QStringLiteral("/environ"));
        if (!environ.open(QIODevice::ReadOnly)) {
            continue;
        }
        QByteArray tmpdir = "/tmp";
        for (const QByteArray &variable : environ.read(MaxReadFileLength).split('\0')) {
            if (variable.startsWith("TMPDIR=") && variable.size() > 7) {
                tmpdir = variable.mid(7);
            }
        }
        // Qt's own rule for its temporary folder, which a host started there
        // follows: the name decoded, cleaned and made canonical. A name
        // that is not UTF-8 decodes to one that is not there, as it does in
        // the host.
        running.append({program, readableName(tmpdir),
                        QDir(QDir::cleanPath(QFile::decodeName(tmpdir))).canonicalPath()});
    }
    return running;
}

QString folderByDescriptor(const QByteArray &path, QString *error)
{
    // Kept open for the doctor's life, and closed in every program it starts.
    const int descriptor = open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    const QString reached = QStringLiteral("/proc/self/fd/%1").arg(descriptor);
    if (!QFileInfo(reached).isDir()) {
        close(descriptor);
        *error = QStringLiteral("/proc is not mounted");
        return {};
    }
    return reached;
}
