#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;

// What the doctor needs of the operating system, kept small so that its
// checks read the same on every platform: whose setup it examines, files
// read without trusting them, and hosts started so that nothing of theirs
// outlives the check. Each platform's own file implements it
// (platform_unix.cpp, platform_win.cpp).

// Makes the doctor examine one account's setup, whole, and act as that
// account. Run by root for someone else (through sudo: SUDO_USER; with
// another account's HOME, as su -p and doas leave it: the owner of that
// HOME, links resolved), it becomes that account for good: user, group and
// supplementary groups, HOME from the account database where sudo was used,
// and no XDG_CONFIG_HOME or CHROME_CONFIG_HOME of root's. Everything after
// it, the hosts it starts above all, then runs as that account. Returns
// false, with the reason, when the account cannot be taken on.
bool takeOnExaminedAccount(QString *error);

// Whether the doctor is the system's administrator examining its own setup,
// where starting a host means running it with every right there is.
bool examiningAsAdministrator();

// Who besides the administrator could change `path` (the file, after
// links, or any folder above it): a text naming the first such place and
// account, or empty when there is none. Only the administrator's own
// setup needs it.
QString changeableByOthers(const QString &path);

enum class FileRead
{
    Read,
    Missing,
    NotRegular, // a folder, FIFO, device or socket, after links
    TooLarge,
    Unreadable,
};

// Manifests, policy files and wrappers are small; anything larger than this
// is not one.
constexpr qint64 MaxReadFileLength = 1048576;

// Reads a file that another program or person controls: only a regular
// file (after links) of at most `limit` bytes, opened so that a FIFO cannot
// block. Never waits and never holds more than `limit` bytes.
FileRead readBoundedFile(const QString &path, qint64 limit, QByteArray *content);

// Whether anything, even a dangling link, is at `path`.
bool somethingAt(const QString &path);

// A process of the examined account whose program is one of `programs`
// (by the name it was started as, or its executable's), and the TMPDIR it
// runs with: "/tmp" where it has none, as Qt then takes.
struct RunningProgram
{
    QString program;
    QString tmpdir;
};

// Every such process (Linux: from /proc; none elsewhere, where the
// endpoint does not depend on TMPDIR).
QList<RunningProgram> runningPrograms(const QStringList &programs);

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

// A host started for one check, as a browser starts it. Its standard error
// goes nowhere; it runs in a group of its own (Unix: a session; Windows: a
// job), and the whole group is killed when this is destroyed, whatever the
// host started.
class HostRun
{
public:
    HostRun(const QString &program, const QStringList &arguments, HostLaunch launch);
    ~HostRun();
    HostRun(const HostRun &) = delete;
    HostRun &operator=(const HostRun &) = delete;

    // Empty once the host runs with its standard input and output
    // connected, else why it does not.
    QString waitForStarted(int msecs);
    void write(const QByteArray &data);
    void closeInput();
    // The host's standard output.
    QIODevice &output();
    // Whether the host has ended and all it wrote has been read.
    bool finished();
    int exitCode() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
