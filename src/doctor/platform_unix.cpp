#include "bridge/local_accounts.h"
#include "doctor/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString accountName(uid_t uid)
{
    const std::optional<LocalAccount> entry = localAccountById(uid);
    return entry ? QString::fromLocal8Bit(entry->name) : QStringLiteral("uid %1").arg(uid);
}

QString groupName(gid_t gid)
{
    const QByteArray name = localGroupName(gid);
    return !name.isEmpty() ? QString::fromLocal8Bit(name) : QStringLiteral("gid %1").arg(gid);
}

} // namespace

bool takeOnExaminedAccount(QString *error)
{
    if (geteuid() != 0) {
        return true; // anyone else can only examine their own setup
    }
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray name;
    QByteArray home;
    const QByteArray sudoUser = qgetenv("SUDO_USER");
    const bool throughSudo = !sudoUser.isEmpty() && sudoUser != "root";
    if (throughSudo) {
        // sudo leaves root's HOME (or the user's, by its settings): the
        // account database says where the user's setup is.
        const std::optional<LocalAccount> entry = localAccountByName(sudoUser);
        if (!entry) {
            *error = QStringLiteral("SUDO_USER is %1, who is no local user of this system")
                         .arg(QString::fromLocal8Bit(sudoUser));
            return false;
        }
        uid = entry->uid;
        gid = entry->gid;
        name = entry->name;
        home = entry->home;
    } else {
        // su -p and doas keep the user's HOME. Whose it is decides, read
        // through links: a root-owned link to a user's folder is the user's.
        home = qgetenv("HOME");
        struct stat info;
        if (home.isEmpty() || stat(home.constData(), &info) != 0 || info.st_uid == 0) {
            return true; // root's own setup
        }
        uid = info.st_uid;
        const std::optional<LocalAccount> entry = localAccountById(uid);
        gid = entry ? entry->gid : info.st_gid;
        name = entry ? entry->name : QByteArray();
    }
    if (uid == 0) {
        return true;
    }

    const std::vector<gid_t> groups =
        name.isEmpty() ? std::vector<gid_t>{gid} : localGroupsOf(name, gid);
    // Group rights first, while root may still change them; then the user,
    // which cannot be undone. Checked, so that no failure leaves root's
    // rights in place.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0
        || setuid(0) == 0) {
        *error = QStringLiteral("cannot act as %1: %2")
                     .arg(accountName(uid), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    qputenv("HOME", home);
    if (!name.isEmpty()) {
        qputenv("USER", name);
        qputenv("LOGNAME", name);
    }
    qunsetenv("SUDO_USER");
    if (throughSudo) {
        // What sudo kept of root's environment describes root's setup.
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("CHROME_CONFIG_HOME");
    }
    // Root's working folder may be closed to the account now.
    if (chdir(home.constData()) != 0 && chdir("/") != 0) {
        *error = QStringLiteral("cannot enter any folder as %1").arg(accountName(uid));
        return false;
    }
    return true;
}

bool examiningAsAdministrator()
{
    return geteuid() == 0;
}

QString changeableByOthers(const QString &path)
{
    char *resolved = realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved) {
        return QStringLiteral("%1 cannot be resolved").arg(path);
    }
    QByteArray place(resolved);
    std::free(resolved);
    // From the file up to "/": each must be root's, and writable by root
    // alone. A sticky folder writable by all (/tmp) is safe for what root
    // owns in it: nobody else may rename or remove that.
    bool first = true;
    for (;;) {
        struct stat info;
        if (lstat(place.constData(), &info) != 0) {
            return QStringLiteral("%1 cannot be examined").arg(QFile::decodeName(place));
        }
        const QString shown = QFile::decodeName(place);
        if (info.st_uid != 0) {
            return QStringLiteral("%1 can be changed by %2").arg(shown, accountName(info.st_uid));
        }
        const bool stickyFolder = !first && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX);
        if ((info.st_mode & S_IWOTH) && !stickyFolder) {
            return QStringLiteral("%1 can be changed by anyone").arg(shown);
        }
        if ((info.st_mode & S_IWGRP) && info.st_gid != 0 && !stickyFolder) {
            return QStringLiteral("%1 can be changed by the group %2")
                .arg(shown, groupName(info.st_gid));
        }
        if (place == "/") {
            return {};
        }
        const qsizetype slash = place.lastIndexOf('/');
        place.truncate(slash == 0 ? 1 : slash);
        first = false;
    }
}

FileRead readBoundedFile(const QString &path, qint64 limit, QByteArray *content)
{
    content->clear();
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int descriptor =
        open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor == -1) {
        return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
    }
    const auto finish = [descriptor](FileRead result) {
        close(descriptor);
        return result;
    };
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        return finish(FileRead::Unreadable);
    }
    if (!S_ISREG(info.st_mode)) {
        return finish(FileRead::NotRegular);
    }
    if (info.st_size > limit) {
        return finish(FileRead::TooLarge);
    }
    // The file may still grow while it is read: the limit holds all the same.
    char chunk[4096];
    for (;;) {
        const ssize_t count = read(descriptor, chunk, sizeof chunk);
        if (count == -1 && errno == EINTR) {
            continue;
        }
        if (count == 0) {
            return finish(FileRead::Read);
        }
        if (count == -1 || content->size() + count > limit) {
            content->clear();
            return finish(count == -1 ? FileRead::Unreadable : FileRead::TooLarge);
        }
        content->append(chunk, count);
    }
}

bool somethingAt(const QString &path)
{
    struct stat info;
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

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
        QString tmpdir = QStringLiteral("/tmp");
        for (const QByteArray &variable : environ.read(MaxReadFileLength).split('\0')) {
            if (variable.startsWith("TMPDIR=") && variable.size() > 7) {
                tmpdir = QFile::decodeName(variable.mid(7));
            }
        }
        running.append({program, QDir::cleanPath(tmpdir)});
    }
    return running;
}
