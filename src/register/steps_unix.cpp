#include "register/steps.h"

#include "system/account.h"
#include "system/path_walk.h"

#include <QFile>
#include <QProcess>

#include <csignal>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

// close_range's flag, where the system's headers predate it.
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace {

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

// Every step acts as the account the program acts for, root for itself
// or for all users being root alone; each walks its path afresh.
PathPolicy policy()
{
    return PathPolicy::actingAccount();
}

void warn(const QString &text)
{
    printLine(stderr, QStringLiteral("ostrel-browser-tunnel-register: ") + text);
}

bool fail(const QString &text)
{
    printLine(stderr, QStringLiteral("failed: ") + text);
    return false;
}

void addOnce(QList<QByteArray> &list, const QByteArray &entry)
{
    if (!entry.isEmpty() && !list.contains(entry)) {
        list.append(entry);
    }
}

// How long a program the register program runs may take: flatpak
// override writes one small file.
constexpr int ProgramTimeLimitMs = 60000;

// Runs `program` to its end as the account acted for, its output the
// register program's own: its exit status, or -1 where it did not start,
// crashed or ran past the limit. Run by root for another account, it gets
// that account's environment, never root's: flatpak override --user needs
// HOME alone (it writes below ~/.local/share/flatpak), no session bus or
// runtime folder. It gets no terminal and no descriptor of the caller's
// either: a session of its own, standard input from /dev/null, everything
// above standard error closed; and all its session ends with it, so that
// nothing it started outlives the run.
int runAsAccount(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessEnvironment(environmentForPrograms());
    // Marked close-on-exec rather than closed: QProcess's own pipe, which
    // says whether the start failed, must last until then. System calls
    // alone, as in any forked child; the loop is for kernels older than
    // close_range's flag (5.11).
    process.setChildProcessModifier([] {
        setsid();
        if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int descriptor = 3; descriptor < 65536; ++descriptor) {
                fcntl(descriptor, F_SETFD, FD_CLOEXEC);
            }
        }
    });
    process.start(program, arguments);
    if (!process.waitForStarted(ProgramTimeLimitMs)) {
        return -1;
    }
    const pid_t session = pid_t(process.processId());
    const bool finished = process.waitForFinished(ProgramTimeLimitMs);
    kill(-session, SIGKILL);
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

bool carryOutStep(const step::Write &step, Made &made)
{
    QString error;
    MadeFolders folders;
    const bool written =
        writeFileUnder(bytes(step.path), step.content, step.mode, policy(), &error, &folders);
    for (const QByteArray &folder : std::as_const(folders)) {
        addOnce(made.folders, folder);
    }
    if (!written) {
        // Root for itself writes only where root alone may: a folder
        // another account can change could lead the write anywhere.
        if (policy().account == 0 && !changeableUnder(bytes(step.path), policy()).isEmpty()) {
            error += QStringLiteral(", and root writes only where root alone may");
        }
        return fail(QStringLiteral("cannot write %1: %2").arg(step.path, error));
    }
    printLine(stdout, QStringLiteral("wrote %1").arg(step.path));
    return true;
}

// One link that cannot be had stops no other: a warning, and the run goes
// on, as an administrator's folder may refuse it.
bool carryOutStep(const step::Link &step, Made &made)
{
    const QByteArray link = bytes(step.path);
    const QByteArray folder = link.left(link.lastIndexOf('/'));
    QString error;
    MadeFolders folders;
    const CheckedFolder checked = reachFolder(folder, policy(), &error, &folders, 0755);
    for (const QByteArray &entry : std::as_const(folders)) {
        addOnce(made.folders, entry);
    }
    if (!checked.valid()
        || !makeLinkAt(checked, link.mid(link.lastIndexOf('/') + 1), step.target, &error)) {
        warn(QStringLiteral("skipped %1: %2").arg(step.path, error));
        return true;
    }
    addOnce(made.links, link);
    printLine(stdout, QStringLiteral("linked %1").arg(step.path));
    return true;
}

bool carryOutStep(const step::Remove &step, Made &)
{
    QString error;
    if (!removeUnder(bytes(step.path), policy(), &error)) {
        return fail(QStringLiteral("cannot remove %1: %2").arg(step.path, error));
    }
    printLine(stdout, QStringLiteral("removed %1").arg(step.path));
    return true;
}

// Whatever the record says, only a link that leads to one of ours goes.
bool carryOutStep(const step::Unlink &step, Made &)
{
    QString error;
    LinkRemoval removal = LinkRemoval::Kept;
    for (const QByteArray &target : step.targets) {
        removal = removeLinkUnder(bytes(step.path), target, policy(), &error);
        if (removal != LinkRemoval::Kept) {
            break;
        }
    }
    switch (removal) {
    case LinkRemoval::Removed:
        printLine(stdout, QStringLiteral("removed %1").arg(step.path));
        break;
    case LinkRemoval::NotThere:
        break;
    case LinkRemoval::Kept:
        warn(QStringLiteral("kept %1: it does not lead to our manifest").arg(step.path));
        break;
    case LinkRemoval::Failed:
        warn(QStringLiteral("kept %1: %2").arg(step.path, error));
        break;
    }
    return true;
}

// Where it is not empty, something else lives there now: kept.
bool carryOutStep(const step::RemoveFolder &step, Made &)
{
    QByteArray ignored;
    QString error;
    // Only a folder: removing a folder by a path that now leads to a file
    // or is missing does nothing.
    if (readFileUnder(bytes(step.path), 0, policy(), &ignored) == WalkRead::NotRegular
        && removeEmptyFolderUnder(bytes(step.path), policy(), &error)) {
        printLine(stdout, QStringLiteral("removed the folder %1").arg(step.path));
    }
    return true;
}

bool carryOutStep(const step::AllowFlatpakSpawn &step, Made &)
{
    const QStringList arguments{QStringLiteral("override"), QStringLiteral("--user"),
                                QStringLiteral("--talk-name=org.freedesktop.Flatpak"),
                                step.application};
    // By the path found and checked before anything was done: a second
    // search of PATH could find another program.
    if (step.flatpak.isEmpty() || runAsAccount(step.flatpak, arguments) != 0) {
        printLine(stderr, QStringLiteral("failed: flatpak override for ") + step.application);
        return false;
    }
    printLine(stdout, QStringLiteral("  (done)"));
    return true;
}

bool carryOutStep(const step::SetKey &, Made &)
{
    return fail(QStringLiteral("registry keys are Windows's alone"));
}

bool carryOutStep(const step::RemoveKey &, Made &)
{
    return fail(QStringLiteral("registry keys are Windows's alone"));
}
