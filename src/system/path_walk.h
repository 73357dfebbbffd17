#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

// One way to reach a path for everything done with root's rights (Unix).
//
// A path is walked from "/" one component at a time, each opened relative
// to the folder before it without following links, and each checked, on
// its descriptor, against a policy: owned by root or the acting account,
// and writable by nobody else. A sticky folder writable by others (/tmp)
// counts, but only for entries owned by root or the account. A link is
// followed only where root or the account owns it, in a folder that passed
// (then the walk goes on from "/" or from that folder), and at most
// MaxLinkHops times. Whatever the walk reached is then read, written,
// made, removed or started through the descriptors it opened, never
// through the name again: a link swapped meanwhile changes nothing. A
// path that ends in "/", "." or ".." names a folder, as the system takes
// it; an empty one, or one that holds a NUL byte, is no path, and is
// refused.
//
// Where the walk stops, the reason is a short text naming the first place
// and the account that could change the path: "/home/mal can be changed
// by mal".

// A descriptor that is closed when it goes.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();

private:
    int m_fd = -1;
};

// Who besides root may own what a walk passes.
struct PathPolicy
{
    enum class Trust
    {
        Anyone,        // nothing is checked: the walk only reaches (text read and judged anyway)
        AccountOrRoot, // owned by `account` or root, writable by nobody else
    };
    Trust trust = Trust::AccountOrRoot;
    uid_t account = 0; // 0: root alone

    static PathPolicy rootAlone() { return {Trust::AccountOrRoot, 0}; }
    static PathPolicy accountOrRoot(uid_t account) { return {Trust::AccountOrRoot, account}; }
    static PathPolicy anyone() { return {Trust::Anyone, 0}; }
    // The account the program now runs as: root for itself trusts root
    // alone, anyone else themselves and root.
    static PathPolicy actingAccount();
};

constexpr int MaxLinkHops = 40;

// Paths are bytes on Unix; a relative one is taken from the working folder.
// Each operation returns false (or nothing) with the reason in `error`.

enum class WalkRead
{
    Read,
    Missing,
    NotRegular, // a folder, FIFO, device or socket, after links
    TooLarge,
    Unreadable,
    Refused, // the policy refused a place on the way, or the file
};

// The folders a walk made, as reached from "/", the highest first.
using MadeFolders = QList<QByteArray>;

enum class LinkRemoval
{
    Removed,
    NotThere,
    Kept, // not a link, or one that leads elsewhere
    Failed,
};

// A folder that a walk reached and checked: its descriptor, its path as
// reached from "/" (after links), and the policy it passed under. What is
// then read, written, linked or removed in it is done at the descriptor,
// by a single name, never through the path again. It holds for one step:
// nothing carries it from one step to the next, where root or the account
// may have changed the folder since.
struct CheckedFolder
{
    UniqueFd fd;
    QByteArray path;
    PathPolicy policy;

    bool valid() const { return fd.valid(); }
};

// The folder `path` names, every folder above it checked, and with `made`
// every missing one made first with `mode` (the umask plays no part),
// each checked before anything is made in it and checked again as made,
// and appended there. Invalid, with the reason, where it is not reached.
CheckedFolder reachFolder(const QByteArray &path, const PathPolicy &policy, QString *error,
                          MadeFolders *made = nullptr, int mode = 0755);

// Acting on the entry `name` (one component, neither "." nor "..") of a
// checked folder, under the folder's policy, as the walks below do:
// replaced in one step with `content` and `mode`; a link made only where
// nothing is, and read or removed only while it leads to `target`;
// removed (AT_REMOVEDIR: a folder, only when empty), which nothing there
// is no error.
bool writeFileAt(const CheckedFolder &folder, const QByteArray &name, const QByteArray &content,
                 int mode, QString *error);
bool makeLinkAt(const CheckedFolder &folder, const QByteArray &name, const QByteArray &target,
                QString *error);
std::optional<QByteArray> readLinkAt(const CheckedFolder &folder, const QByteArray &name,
                                     QString *error);
LinkRemoval removeLinkAt(const CheckedFolder &folder, const QByteArray &name,
                         const QByteArray &target, QString *error);
bool removeAt(const CheckedFolder &folder, const QByteArray &name, int flags, QString *error);

// What a reading walk found of the file, judged in the same walk on the
// same descriptors by a stricter policy than the one it read under: one
// walk both reads a manifest and says who else could have changed it.
struct JudgedRead
{
    WalkRead read = WalkRead::Unreadable;
    QString changeable; // empty where the judging policy passes every place
};

// Reads as readFileUnder does under anyone's rule, and says what `judging`
// makes of each place on the way and of the file itself.
JudgedRead readJudgedUnder(const QByteArray &path, qint64 limit, const PathPolicy &judging,
                           QByteArray *content, QString *error = nullptr);

// Each walks `path` once, from "/", and acts on what it reached.
//
// changeableUnder: what the policy says of `path` and every folder above
// it, links and their folders included; of a path yet to be made, of the
// part that is there. Empty where nobody else could change it.
// readFileUnder: a regular file of at most `limit` bytes, after links,
// opened so that a FIFO cannot block; with a checking policy the file
// itself must pass too. Never waits and never holds more than `limit`.
// makeFoldersUnder: reachFolder, making what is missing.
// writeFileUnder: writeFileAt the path's folder; with `made`, missing
// folders above are made first (mode 0755) and noted there. An entry
// already at `path` must pass the policy.
// removeUnder, removeEmptyFolderUnder: the entry at `path` itself (a link,
// not what it leads to), which must pass the policy.
// openProgramUnder: a descriptor (O_PATH, close-on-exec) of the regular,
// executable program at `path`, after links, which it and every folder
// above it passed: for fexecve or execveat(AT_EMPTY_PATH). A script
// started from it needs a descriptor its interpreter can open: that is
// the starter's to arrange.
QString changeableUnder(const QByteArray &path, const PathPolicy &policy);
WalkRead readFileUnder(const QByteArray &path, qint64 limit, const PathPolicy &policy,
                       QByteArray *content, QString *error = nullptr);
bool makeFoldersUnder(const QByteArray &path, int mode, const PathPolicy &policy, MadeFolders *made,
                      QString *error);
bool writeFileUnder(const QByteArray &path, const QByteArray &content, int mode,
                    const PathPolicy &policy, QString *error, MadeFolders *made = nullptr);
bool removeUnder(const QByteArray &path, const PathPolicy &policy, QString *error);
bool removeEmptyFolderUnder(const QByteArray &path, const PathPolicy &policy, QString *error);
bool makeLinkUnder(const QByteArray &path, const QByteArray &target, const PathPolicy &policy,
                   QString *error);
std::optional<QByteArray> readLinkUnder(const QByteArray &path, const PathPolicy &policy,
                                        QString *error);
LinkRemoval removeLinkUnder(const QByteArray &path, const QByteArray &target,
                            const PathPolicy &policy, QString *error);
UniqueFd openProgramUnder(const QByteArray &path, const PathPolicy &policy, QString *error);

