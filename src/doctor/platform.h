#pragma once

#include "system/files.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;

// What the doctor needs of the operating system besides what it shares with
// registration (browsers/): the browsers running, and hosts started so that
// nothing of theirs outlives the check. Each platform's own file implements it
// (platform_unix.cpp, platform_win.cpp).

// A process of the examined account whose program is one of `programs`
// (by the name it was started as, or its executable's), and the TMPDIR it
// runs with: "/tmp" where it has none, as Qt then takes.
struct RunningProgram
{
    QString program;
    QString tmpdir; // as shown: its bytes that are not UTF-8 escaped
    // Where a Qt program started by it looks for the endpoint: its TMPDIR
    // made canonical, as Qt makes it; empty where that is no folder that
    // exists.
    QString endpointFolder;
    qint64 pid = 0;
    qint64 parentPid = 0; // 0 where not known
    // What moves the folders it reads for hosts (Linux), as it was started:
    // the value of its last --user-data-dir=, made absolute against its
    // working folder as the browser makes it; empty where it gave none.
    QByteArray userDataDir;
    // Why the folder it gave cannot be told: it is relative (userDataDir
    // then holds it as given) and its working folder cannot be read. Empty
    // where it can.
    QString userDataDirUnknown;
    // Its working folder, against which a relative folder of its own is
    // taken, as the browser takes it; empty, with the reason in
    // workingFolderUnknown, where it cannot be read (Linux).
    QByteArray workingFolder;
    QString workingFolderUnknown;
    // HOME, XDG_CONFIG_HOME and CHROME_CONFIG_HOME of its environment, as
    // bytes; empty where unset or empty, which the browsers take alike.
    QByteArray home;
    QByteArray configHome;
    QByteArray chromeConfigHome;
};

// Every such process (Linux: from /proc; none elsewhere, where the
// endpoint does not depend on TMPDIR), and every one whose executable lies
// in one of `folders` (each ending in "/"), whose `program` is then that
// folder, whatever its name.
QList<RunningProgram> runningPrograms(const QStringList &programs, const QStringList &folders = {});

// A path that reaches the folder `path` names through a descriptor of it,
// opened now: for a name Qt cannot hold. Empty, with the reason, where it
// cannot be opened (and on Windows, whose names are never bytes).
QString folderByDescriptor(const QByteArray &path, QString *error);

// Which family of browsers starts a host: each starts it in its own way.
// On Windows the Chromium family starts it through the command interpreter,
// with "--parent-window=0" after the origin and its standard input and
// output redirected to named pipes; Firefox, and every browser elsewhere,
// starts it directly with the arguments given.
enum class HostLaunch
{
    AsChromium,
    AsFirefox,
};

// How much of a host's standard error is kept: a loader's line, or the
// first lines of whatever it says, with room to spare.
constexpr qsizetype ErrorOutputKept = 4096;

// How a host that did not start failed.
enum class StartFailure
{
    Failed,     // the system could not run it
    Refused,    // the program found there was not one to run: another account
                // could change it (Unix)
    Unrunnable, // the account without rights it was started as may not run it
                // (Unix, run by root for its own setup)
};

// A host started for one check, as a browser starts it: in the host's own
// folder. Of its standard error the start is kept (errorOutput) and the
// rest read and dropped (Unix; on Windows it goes nowhere). It runs in a
// group of its own (Unix: a session; Windows: a job), and the whole group
// is killed when this is destroyed, whatever the host started. On Linux so
// is every process it started that left the group, the doctor being their
// subreaper (platform_unix.cpp, endLeftRunning, says what can be left).
//
// On Unix the program is opened and checked first, and started from that
// descriptor, never by its name again. Run by root for its own setup, the
// host runs as the account without rights, nobody: its group, no
// supplementary groups, and nobody's environment (environmentAsAccount,
// system/account.h). Run by root for another account, it gets that
// account's (environmentForPrograms).
class HostRun
{
public:
    HostRun(const QString &program, const QStringList &arguments, HostLaunch launch);
    ~HostRun();
    HostRun(const HostRun &) = delete;
    HostRun &operator=(const HostRun &) = delete;

    // Empty once the host runs with its standard input and output
    // connected, else why it does not, and how it failed.
    QString waitForStarted(int msecs, StartFailure *failure);
    void write(const QByteArray &data);
    void closeInput();
    // The host's standard output.
    QIODevice &output();
    // Whether the host has ended and all it wrote has been read.
    bool finished();
    int exitCode() const;
    // The first ErrorOutputKept bytes the host wrote to its standard error
    // so far, or fewer: what the loader or the host said about why it
    // ended. Empty on Windows.
    QByteArray errorOutput();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// The mount point of the file system `program` lies on, where that is
// mounted so that no program may run from it (Linux: noexec), as reports
// show it; empty where it is not, where that cannot be told, and on
// Windows. Judged on the program as the doctor would start it: opened and
// checked as HostRun opens it, never by its name again.
QString noexecMount(const QString &program);

// The account that holds the entry at `endpoint`, the client's socket,
// where that is another account than this one: looked at, not connected
// to, so that a socket only its owner may connect to is named too. Empty
// where nothing is there or it is this account's, and on Windows, where a
// pipe is known only by connecting to it.
QString endpointHolder(const QString &endpoint);

// `word` as the platform's shell takes it as one word (Unix: POSIX sh,
// single-quoted where it needs to be; Windows: cmd, double-quoted), for the
// commands the report gives to be typed as they are.
QString shellWord(const QString &word);

// The command that removes `file` (Unix: rm; Windows: del).
QString removeCommand(const QString &file);
