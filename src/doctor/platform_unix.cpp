#include "doctor/platform.h"

#include "doctor/doctor.h"
#include "system/account.h"
#include "system/local_accounts.h"
#include "system/mounts.h"
#include "system/path_walk.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace {

// Opens the program that the examination checked, to start it from this
// descriptor and never by its name again: whatever the name leads to by
// then, what runs is what was checked here. The program, every folder
// above it and every link on the way must be the acting account's or
// root's, and writable by nobody else (the walk's rule): root's alone, run
// by root for itself. A host another account could change is one the
// doctor does not start for anyone.
// O_PATH: starting it takes no right to read it; close-on-exec, so that no
// other program the doctor starts holds it. -1, with the reason, where it
// is not one to start.
int openCheckedProgram(const QString &path, QString *why)
{
    const PathPolicy policy = PathPolicy::actingAccount();
    UniqueFd program = openProgramUnder(QFile::encodeName(path), policy, why);
    return program.valid() ? program.release() : -1;
}

// The steps the host's process takes between fork and the host, each
// reported back where it fails.
enum class Step : int
{
    GiveUpRights,
    EnterFolder,
    Start,
};

struct Failed
{
    Step step;
    int error;
};

// How long ending what a host left running may take, at most.
constexpr int EndLeftMs = 2000;

// This process's children, ended ones not yet reaped included, as the
// kernel lists them for each of its threads: an orphan given to this
// process may come to any of them.
std::vector<pid_t> childrenOfThisProcess()
{
    std::vector<pid_t> children;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks.filePath(task) + QStringLiteral("/children"));
        if (!list.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray &pid : list.readAll().split(' ')) {
            bool number = false;
            const long value = pid.trimmed().toLong(&number);
            if (number && value > 0) {
                children.push_back(pid_t(value));
            }
        }
    }
    return children;
}

// Waits for the child `pid`, killed, to end, and reaps it; false where it
// has not ended by the deadline (a process stuck in the kernel).
bool reap(pid_t pid, const QDeadlineTimer &deadline)
{
    for (;;) {
        const pid_t ended = waitpid(pid, nullptr, WNOHANG);
        if (ended != 0 && !(ended < 0 && errno == EINTR)) {
            return true; // reaped, or no longer this process's to reap
        }
        if (deadline.hasExpired()) {
            return false;
        }
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

// Ends what the host started that the kill of its group missed: a process
// that left the group (setsid, setpgid) comes to the doctor, its
// subreaper, once its parent is gone. Each round kills and reaps every
// child the doctor did not have before the host started (`before`), but
// the host while QProcess has not reaped it (`leader`, else 0); their own
// children then come to the doctor for the next round, until a round finds
// none. A child is killed by its pid only while unreaped, so that the pid
// still names it. What is left: a process the doctor may not signal (a
// set-user-ID program's), with all below it; whatever still starts
// processes when the time is up; and, where /proc lists no children, all
// that left the group.
void endLeftRunning(const std::vector<pid_t> &before, pid_t leader)
{
    const QDeadlineTimer deadline(EndLeftMs);
    std::vector<pid_t> kept = before;
    kept.push_back(leader);
    while (!deadline.hasExpired()) {
        std::vector<pid_t> found;
        for (const pid_t child : childrenOfThisProcess()) {
            if (std::find(kept.begin(), kept.end(), child) == kept.end()) {
                found.push_back(child);
            }
        }
        if (found.empty()) {
            return;
        }
        for (const pid_t child : found) {
            if (kill(child, SIGKILL) != 0 && errno == EPERM) {
                kept.push_back(child);
            }
        }
        for (const pid_t child : found) {
            if (std::find(kept.begin(), kept.end(), child) == kept.end()
                && !reap(child, deadline)) {
                return;
            }
        }
    }
}

// The highest descriptor the doctor may hold, plus one.
int openDescriptorLimit()
{
    const long openMax = sysconf(_SC_OPEN_MAX);
    return openMax > 0 ? int(std::min<long>(openMax, 1 << 20)) : 1 << 20;
}

// The host's standard error, read on a thread of its own as it comes:
// the first ErrorOutputKept bytes kept, the rest read and dropped. A host
// that floods it thus neither blocks on a full pipe, which would make it
// look silent, nor costs the doctor more than that; and the thread ends
// when asked, whoever still holds the pipe open.
class ErrorReader
{
public:
    ErrorReader() = default;
    ErrorReader(const ErrorReader &) = delete;
    ErrorReader &operator=(const ErrorReader &) = delete;
    ~ErrorReader()
    {
        stop();
        for (const int descriptor : {m_pipe[0], m_pipe[1], m_wake[0], m_wake[1]}) {
            if (descriptor >= 0) {
                close(descriptor);
            }
        }
    }

    // The pipes, made before the fork; false where they cannot be, and the
    // host's standard error then goes nowhere.
    bool open()
    {
        if (pipe2(m_pipe, O_CLOEXEC) != 0) {
            return false;
        }
        if (pipe2(m_wake, O_CLOEXEC) != 0) {
            close(m_pipe[0]);
            close(m_pipe[1]);
            m_pipe[0] = m_pipe[1] = -1;
            return false;
        }
        fcntl(m_pipe[0], F_SETFL, O_NONBLOCK);
        return true;
    }
    // The end the host writes to: -1 where there is none.
    int writeEnd() const { return m_pipe[1]; }

    // After the fork: only the host holds the write end now.
    void start()
    {
        if (m_pipe[1] < 0) {
            return;
        }
        close(m_pipe[1]);
        m_pipe[1] = -1;
        m_thread = std::thread([this] { readUntilWoken(); });
    }

    // What was kept, with what the pipe already holds up to the bound:
    // asked once the host has ended, when the thread may not have read its
    // last lines yet.
    QByteArray kept()
    {
        stop();
        takeAvailable(false);
        return m_kept;
    }

private:
    void stop()
    {
        if (m_thread.joinable()) {
            [[maybe_unused]] const ssize_t written = ::write(m_wake[1], "x", 1);
            m_thread.join();
        }
    }

    // Reads what is there, without waiting, and with `drain` all of it,
    // else only up to the bound; false at the end of the pipe or on an
    // error.
    bool takeAvailable(bool drain)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t count = read(m_pipe[0], buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return count < 0 && errno == EAGAIN;
            }
            m_kept.append(buffer, std::min<qsizetype>(count, ErrorOutputKept - m_kept.size()));
            if (m_kept.size() >= ErrorOutputKept && !drain) {
                return true;
            }
        }
    }

    void readUntilWoken()
    {
        for (;;) {
            pollfd waiting[2] = {{m_pipe[0], POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(waiting, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (waiting[1].revents != 0) {
                return;
            }
            if (waiting[0].revents != 0 && !takeAvailable(true)) {
                return;
            }
        }
    }

    int m_pipe[2] = {-1, -1};
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    QByteArray m_kept;
};

} // namespace

struct HostRun::Parts
{
    QProcess process;
    qint64 leader = 0;         // the host's pid, which is also its session's and group's id
    std::vector<pid_t> before; // the doctor's children before the host started
    QString refused;           // why the program was not started at all
    QString folder;            // as named
    bool dropped = false;
    ErrorReader errors;

    // Made before the process forks: after it, the child may only make
    // system calls.
    int program = -1;
    int report[2] = {-1, -1}; // a Failed, written where a step fails
    int descriptorLimit = 0;  // the highest descriptor the doctor may hold, plus one
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray folderBytes;
    std::vector<QByteArray> strings;
    std::vector<char *> argv;
    std::vector<char *> envp;

    ~Parts()
    {
        for (const int descriptor : {program, report[0], report[1]}) {
            if (descriptor >= 0) {
                close(descriptor);
            }
        }
    }

    // Run in the forked child, in place of QProcess's exec by name. Its
    // own session makes it, and all it starts, one group to kill, even when
    // the host itself has exited by then.
    [[noreturn]] void startChild() const
    {
        setsid();
        if (errors.writeEnd() >= 0) {
            dup2(errors.writeEnd(), STDERR_FILENO);
        }
        Failed failed{Step::GiveUpRights, 0};
        // Groups first, while the rights to change them remain; then the
        // user, which cannot be undone; then proof that it cannot be.
        if (dropped && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
            failed.error = errno;
        } else if (dropped && setuid(0) == 0) {
            failed.error = 0; // root's rights came back: nothing may run so
        } else if (chdir(folderBytes.constData()) != 0) {
            // By name, with the rights the host runs with: as a browser enters it.
            failed = {Step::EnterFolder, errno};
        } else {
            // Nothing the doctor inherited passes on: a descriptor root's
            // caller left open (a file only root may read) would otherwise
            // be nobody's. Marked close-on-exec, so that the report pipe
            // still says whether the start failed.
            closeOnStart();
            // A script's interpreter reads it through /dev/fd: the
            // descriptor must survive the start.
            fcntl(program, F_SETFD, 0);
            // No right beyond those it runs with: a set-user-ID root host
            // (an image examined with --root may hold one) would otherwise
            // run as root, whatever account the trial gave up to.
            prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
            fexecve(program, argv.data(), envp.data());
            failed = {Step::Start, errno};
        }
        [[maybe_unused]] const ssize_t written = ::write(report[1], &failed, sizeof failed);
        _exit(127);
    }

    // Every descriptor above standard error, closed when the host starts.
    // Called in the child: system calls alone. The loop is for kernels
    // older than close_range's flag (5.11).
    void closeOnStart() const
    {
        if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
            return;
        }
        for (int descriptor = 3; descriptor < descriptorLimit; ++descriptor) {
            fcntl(descriptor, F_SETFD, FD_CLOEXEC);
        }
    }

    void keep(std::vector<char *> &list, const QByteArray &string)
    {
        strings.push_back(string);
        list.push_back(strings.back().data());
    }

    // The steps of the start, in the order HostRun takes them.
    std::optional<QProcessEnvironment> hostEnvironment();
    void prepareStart(const QString &path, const QStringList &arguments,
                      const QProcessEnvironment &environment);
    bool openReport();
    void becomeSubreaper();
    void start(const QString &path, const QStringList &arguments);
};

// Run by root for another account, the host gets that account's
// environment, never root's; run by root for its own setup, it gets no
// right that a user's browser would not give it: it runs as nobody, with
// nobody's. None, with `refused` said, where there is no nobody to run as.
std::optional<QProcessEnvironment> HostRun::Parts::hostEnvironment()
{
    dropped = geteuid() == 0;
    if (!dropped) {
        return environmentForPrograms();
    }
    const std::optional<LocalAccount> nobody = localAccountByName("nobody");
    if (!nobody || nobody->uid == 0 || nobody->gid == 0) {
        refused = QStringLiteral("there is no account nobody to start it as");
        return std::nullopt;
    }
    uid = nobody->uid;
    gid = nobody->gid;
    return environmentAsAccount(nobody->name, nobody->home);
}

// The folder, the arguments and the environment as the child uses them,
// made before the fork.
void HostRun::Parts::prepareStart(const QString &path, const QStringList &arguments,
                                  const QProcessEnvironment &environment)
{
    folder = QFileInfo(path).path();
    folderBytes = QFile::encodeName(folder);
    // Every string is kept before any pointer to it is taken: the vector
    // does not move them once reserved.
    strings.reserve(size_t(arguments.size() + environment.keys().size() + 1));
    keep(argv, QFile::encodeName(path));
    for (const QString &argument : arguments) {
        keep(argv, argument.toLocal8Bit());
    }
    argv.push_back(nullptr);
    for (const QString &variable : environment.toStringList()) {
        keep(envp, variable.toLocal8Bit());
    }
    envp.push_back(nullptr);
}

bool HostRun::Parts::openReport()
{
    if (pipe2(report, O_CLOEXEC) != 0) {
        refused = QStringLiteral("no pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

// Whatever the host starts that loses its parent comes to the doctor
// instead of to init, to be ended with the rest (endLeftRunning). A kernel
// without subreapers (before 3.4) ends only the host's group.
void HostRun::Parts::becomeSubreaper()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    before = childrenOfThisProcess();
}

// QProcess forks and connects standard input and output; its standard
// error, which QProcess would read without bound, is the error reader's
// pipe, put in place by the child. The child then starts the checked
// descriptor itself, or ends, so that QProcess never starts anything by
// name.
void HostRun::Parts::start(const QString &path, const QStringList &arguments)
{
    errors.open();
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([this] { startChild(); });
    process.start(path, arguments);
    leader = process.processId();
    close(report[1]);
    report[1] = -1;
    errors.start();
}

HostRun::HostRun(const QString &program, const QStringList &arguments, HostLaunch)
    : m_parts(std::make_unique<Parts>())
{
    Parts &parts = *m_parts;
    parts.program = openCheckedProgram(program, &parts.refused);
    if (parts.program < 0) {
        return;
    }
    const std::optional<QProcessEnvironment> environment = parts.hostEnvironment();
    if (!environment) {
        return;
    }
    parts.prepareStart(program, arguments, *environment);
    parts.descriptorLimit = openDescriptorLimit();
    if (!parts.openReport()) {
        return;
    }
    parts.becomeSubreaper();
    parts.start(program, arguments);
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
    if (m_parts->leader > 0) {
        // The host, still unreaped where it did not end in time, is
        // QProcess's to reap; once reaped, its pid names it no longer.
        const bool reaped = m_parts->process.state() == QProcess::NotRunning;
        endLeftRunning(m_parts->before, reaped ? 0 : pid_t(m_parts->leader));
    }
}

QString HostRun::waitForStarted(int msecs, StartFailure *failure)
{
    Parts &parts = *m_parts;
    *failure = StartFailure::Refused;
    if (!parts.refused.isEmpty()) {
        return parts.refused;
    }
    *failure = StartFailure::Failed;
    const QDeadlineTimer deadline(msecs);
    if (!parts.process.waitForStarted(msecs)) {
        return parts.process.errorString();
    }
    // The report pipe closes as the host starts; a step that failed wrote
    // to it first.
    Failed failed{Step::Start, 0};
    pollfd waiting{parts.report[0], POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&waiting, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return QStringLiteral("it was not started within %1 ms").arg(msecs);
    }
    const ssize_t count = read(parts.report[0], &failed, sizeof failed);
    if (count == 0) {
        return {};
    }
    if (count != ssize_t(sizeof failed)) {
        return QStringLiteral("its start was not reported");
    }
    const QString error = QString::fromLocal8Bit(std::strerror(failed.error));
    const bool denied = failed.error == EACCES || failed.error == EPERM;
    switch (failed.step) {
    case Step::GiveUpRights:
        return failed.error == 0 ? QStringLiteral("root's rights remained after giving them up")
                                 : QStringLiteral("cannot act as nobody: ") + error;
    case Step::EnterFolder:
        if (parts.dropped && denied) {
            *failure = StartFailure::Unrunnable;
            return QStringLiteral("nobody cannot enter ") + parts.folder;
        }
        return QStringLiteral("cannot enter ") + parts.folder + QStringLiteral(": ") + error;
    case Step::Start:
        if (parts.dropped && denied) {
            *failure = StartFailure::Unrunnable;
            return QStringLiteral("nobody cannot run it");
        }
        return error;
    }
    return error;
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

QByteArray HostRun::errorOutput()
{
    return m_parts->errors.kept();
}

namespace {

// A process's folder in /proc, held open: what is read through it is that
// process's, even once its pid names another.
class ProcessFolder
{
public:
    explicit ProcessFolder(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {}
    bool valid() const { return m_fd.valid(); }
    // Opens one of its files to read.
    bool open(QFile &file, const char *name) const
    {
        const int fd = openat(m_fd.get(), name, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            close(fd);
            return false;
        }
        return fd >= 0;
    }
    // Where one of its links leads; `length` is -1 where it cannot be read.
    static constexpr ssize_t LinkLimit = 4096;
    QByteArray link(const char *name, ssize_t *length) const
    {
        char target[LinkLimit];
        *length = readlinkat(m_fd.get(), name, target, sizeof target);
        const int error = errno;
        QByteArray text(target, *length > 0 ? *length : 0);
        errno = error; // the reason, where it failed
        return text;
    }
    // Whether it runs as this account alone: its real, effective, saved and
    // file system users each. Its folder's owner does not say so: a
    // set-user-ID program another account started is root's there, with
    // that account's command line and environment.
    bool runsAsThisAccount() const
    {
        // Owned by another account, it is none of this one's: its status
        // need not be read.
        struct stat folder;
        QFile status;
        if (fstat(m_fd.get(), &folder) != 0 || (folder.st_uid != geteuid() && folder.st_uid != 0)
            || !open(status, "status")) {
            return false;
        }
        const QByteArray text = status.read(16384);
        const qsizetype at = text.indexOf("\nUid:");
        const QList<QByteArray> users =
            at < 0 ? QList<QByteArray>()
                   : text.mid(at + 5).split('\n').value(0).simplified().split(' ');
        const QByteArray self = QByteArray::number(geteuid());
        return users.size() == 4
               && std::all_of(users.begin(), users.end(),
                              [&](const QByteArray &u) { return u == self; });
    }

private:
    UniqueFd m_fd;
};

// The parent of the process: the field after its state in stat, which
// follows the last ')' (the program's name, which may hold one). 0 where
// it cannot be read.
qint64 parentOf(const ProcessFolder &folder)
{
    QFile stat;
    if (!folder.open(stat, "stat")) {
        return 0;
    }
    const QByteArray line = stat.read(4096);
    const qsizetype name = line.lastIndexOf(')');
    return name < 0 ? 0 : line.mid(name + 1).simplified().split(' ').value(1).toLongLong();
}

// The user data folder a Chromium-family browser takes from its arguments,
// as its command line parser reads them: the last --user-data-dir= (or
// -user-data-dir=) before "--", which ends the switches. A switch's value
// comes only after "=": "--user-data-dir DIR" gives it none, and the
// browser keeps its own folder (DIR is then a page to open). Empty: none.
QByteArray userDataDirOf(const QList<QByteArray> &arguments)
{
    QByteArray folder;
    for (qsizetype i = 1; i < arguments.size() && arguments.at(i) != "--"; ++i) {
        const QByteArray &argument = arguments.at(i);
        for (const char *prefix : {"--user-data-dir=", "-user-data-dir="}) {
            if (argument.startsWith(prefix)) {
                folder = argument.mid(qsizetype(std::strlen(prefix)));
                break;
            }
        }
    }
    return folder;
}

// The process's working folder; empty, with the reason, where it cannot
// be read.
QByteArray workingFolderOf(const ProcessFolder &process, QString *why)
{
    ssize_t length = 0;
    const QByteArray working = process.link("cwd", &length);
    // A working folder since removed is shown with this mark: not where it was.
    if (length <= 0 || length == ProcessFolder::LinkLimit || !working.startsWith('/')
        || working.endsWith(" (deleted)")) {
        *why = length <= 0                      ? QString::fromLocal8Bit(std::strerror(errno))
               : working.endsWith(" (deleted)") ? QStringLiteral("it is no folder that exists now")
                                                : QStringLiteral("its name is too long");
        return {};
    }
    return working;
}

// `folder` made absolute as the browser made it when it started, against
// its working folder; empty, with the reason, where that cannot be read.
QByteArray absoluteFor(const RunningProgram &program, const QByteArray &folder, QString *why)
{
    if (folder.startsWith('/')) {
        return folder;
    }
    if (program.workingFolder.isEmpty()) {
        *why = program.workingFolderUnknown;
        return {};
    }
    return program.workingFolder + '/' + folder;
}

// What of the process's environment the doctor reads into `program`,
// within bounds; false where it cannot be read.
bool readEnvironment(const ProcessFolder &process, RunningProgram &program)
{
    QFile environ;
    if (!process.open(environ, "environ")) {
        return false;
    }
    QByteArray tmpdir = "/tmp";
    const std::pair<const char *, QByteArray *> read[] = {
        {"TMPDIR=", &tmpdir},
        {"HOME=", &program.home},
        {"XDG_CONFIG_HOME=", &program.configHome},
        {"CHROME_CONFIG_HOME=", &program.chromeConfigHome},
    };
    for (const QByteArray &variable : environ.read(MaxReadFileLength).split('\0')) {
        for (const auto &[name, value] : read) {
            const qsizetype length = qsizetype(std::strlen(name));
            if (variable.startsWith(name) && variable.size() > length) {
                *value = variable.mid(length);
            }
        }
    }
    // Qt's own rule for its temporary folder, which a host started there
    // follows: the name decoded, cleaned and made canonical. A name
    // that is not UTF-8 decodes to one that is not there, as it does in
    // the host.
    program.tmpdir = readableName(tmpdir);
    program.endpointFolder = QDir(QDir::cleanPath(QFile::decodeName(tmpdir))).canonicalPath();
    return true;
}

// The process `pid` where it is the account's own and one of `programs`,
// or lies in one of `folders`.
std::optional<RunningProgram> runningProgram(const QString &pid, const QStringList &programs,
                                             const QStringList &folders)
{
    // Only the account's own processes: another's environment is not ours
    // to read, and its browser starts hosts of its own. Asked again after
    // reading, of the same process: one that changed its users meanwhile
    // is not the account's either.
    const ProcessFolder process(QStringLiteral("/proc/") + pid);
    if (!process.valid() || !process.runsAsThisAccount()) {
        return std::nullopt;
    }
    QFile commandLine;
    const QByteArray head =
        process.open(commandLine, "cmdline") ? commandLine.read(4096) : QByteArray();
    const QString started = QFileInfo(QFile::decodeName(head.left(head.indexOf('\0')))).fileName();
    ssize_t length = 0;
    const QString path = QFile::decodeName(process.link("exe", &length));
    const QString executable = QFileInfo(path).fileName();
    // A program that lies in one of the folders is that folder's, a
    // snap's, whatever its name.
    const auto folder = std::find_if(folders.begin(), folders.end(),
                                     [&path](const QString &f) { return path.startsWith(f); });
    RunningProgram program;
    program.program = folder != folders.end()         ? *folder
                      : programs.contains(started)    ? started
                      : programs.contains(executable) ? executable
                                                      : QString();
    if (program.program.isEmpty() || !readEnvironment(process, program)) {
        return std::nullopt;
    }
    program.workingFolder = workingFolderOf(process, &program.workingFolderUnknown);
    const QByteArray userDataDir = userDataDirOf(
        QByteArray(head + commandLine.read(MaxReadFileLength - head.size())).split('\0'));
    if (!userDataDir.isEmpty()) {
        program.userDataDir = absoluteFor(program, userDataDir, &program.userDataDirUnknown);
        if (program.userDataDir.isEmpty()) {
            program.userDataDir = userDataDir; // as given, to name it
        }
    }
    program.pid = pid.toLongLong();
    program.parentPid = parentOf(process);
    if (!process.runsAsThisAccount()) {
        return std::nullopt;
    }
    return program;
}

} // namespace

QList<RunningProgram> runningPrograms(const QStringList &programs, const QStringList &folders)
{
    QList<RunningProgram> running;
    if (programs.isEmpty() && folders.isEmpty()) {
        return running; // a named folder: no browser to look for
    }
    for (const QString &pid :
         QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toLongLong(&number);
        if (const std::optional<RunningProgram> program =
                number ? runningProgram(pid, programs, folders) : std::nullopt) {
            running.append(*program);
        }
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

QString noexecMount(const QString &program)
{
    QString why;
    const UniqueFd opened(openCheckedProgram(program, &why));
    return opened.valid() ? noexecMountOf(opened.get()) : QString();
}

QString endpointHolder(const QString &endpoint)
{
    // Reached through the one walk and looked at by descriptor; only its
    // owner is read, whoever that is.
    const QByteArray path = QFile::encodeName(endpoint);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || slash == path.size() - 1) {
        return {};
    }
    QString why;
    const CheckedFolder folder =
        reachFolder(slash == 0 ? QByteArray("/") : path.left(slash), PathPolicy::anyone(), &why);
    struct stat entry = {};
    if (!folder.valid()
        || fstatat(folder.fd.get(), path.mid(slash + 1).constData(), &entry, AT_SYMLINK_NOFOLLOW)
               != 0
        || entry.st_uid == geteuid()) {
        return {};
    }
    return accountNameOf(entry.st_uid);
}

QString shellWord(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(word).hasMatch()) {
        return word;
    }
    // Inside single quotes nothing is special but the quote itself.
    return u'\'' + QString(word).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

QString removeCommand(const QString &file)
{
    return QStringLiteral("rm ") + shellWord(file);
}
