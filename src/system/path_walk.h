#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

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
constexpr int MaxCheckedFolders = 256;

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

// Walks under one policy that remember the folders they have checked: a
// run of many steps (every manifest of the browser table, say) opens and
// judges each folder once, and later walks go on from its descriptor. Only
// folders that passed are remembered, never a link (each walk reads it
// again) nor a place that was missing or refused, nor a folder whose path
// is too long for the system to look up by name. Nothing is looked up or
// done in a remembered folder before its name, looked up with the rights
// the program has then, leads to it again and it passes again, and, where
// a remembered folder on the way lies in a sticky folder open to others,
// that entry is still it; where not (renamed, removed or replaced since,
// or out of reach of rights given up since), the walk begins again from
// "/" with nothing remembered. A folder removed through the walker is
// forgotten.
//
// The folders above the one a walk ends in are judged when the walker
// first reaches them: only root or the account could have changed them
// since, as they were theirs alone (under anyone's rule anybody could, but
// such a walk only reaches, and what it reads is judged anyway). Should
// root or the account open one of them to others during the run, the
// walker goes on from what it judged, as a single walk goes on from a
// folder it has passed. So a walker serves one run, made after the program
// has taken on the account it acts for. It holds a descriptor for each
// folder it remembers, at most MaxCheckedFolders of them.
class PathWalker
{
public:
    explicit PathWalker(const PathPolicy &policy);
    ~PathWalker();
    PathWalker(const PathWalker &) = delete;
    PathWalker &operator=(const PathWalker &) = delete;

    const PathPolicy &policy() const { return m_policy; }

    // What the policy says of `path` and every folder above it, links and
    // their folders included; of a path yet to be made, of the part that
    // is there. Empty where nobody else could change it.
    QString changeable(const QByteArray &path);

    // Reads a regular file of at most `limit` bytes, after links, opened so
    // that a FIFO cannot block; with a checking policy the file itself must
    // pass too. Never waits and never holds more than `limit` bytes.
    WalkRead readFile(const QByteArray &path, qint64 limit, QByteArray *content,
                      QString *error = nullptr);

    // Makes `path` and every folder missing above it with `mode` (the umask
    // plays no part), each checked before anything is made in it and
    // checked again as made; appends those made to `made`.
    bool makeFolders(const QByteArray &path, int mode, MadeFolders *made, QString *error);

    // Replaces whatever is at `path` (a link included: replaced, never
    // written through) with `content` and `mode`, in one step: a temporary
    // file in the checked folder, given its mode and renamed over the old.
    // With `made`, missing folders above are made first (mode 0755) and
    // noted there. An entry already at `path` must pass the policy.
    bool writeFile(const QByteArray &path, const QByteArray &content, int mode, QString *error,
                   MadeFolders *made = nullptr);

    // Removes the entry at `path` itself (a link, not what it leads to),
    // which must pass the policy; a folder only when empty. Nothing there
    // is no error.
    bool remove(const QByteArray &path, QString *error);
    bool removeEmptyFolder(const QByteArray &path, QString *error);

    // Links: made only where nothing is, read, and removed only while they
    // still lead to `target`.
    bool makeLink(const QByteArray &path, const QByteArray &target, QString *error);
    std::optional<QByteArray> readLink(const QByteArray &path, QString *error);
    LinkRemoval removeLink(const QByteArray &path, const QByteArray &target, QString *error);

    // A descriptor (O_PATH, close-on-exec) of the regular, executable
    // program at `path`, after links, which it and every folder above it
    // passed: for fexecve or execveat(AT_EMPTY_PATH). Invalid, with the
    // reason, otherwise. A script started from it needs a descriptor its
    // interpreter can open: that is the starter's to arrange.
    UniqueFd openProgram(const QByteArray &path, QString *error);

    struct Checked; // the folders that passed, by their path from "/"

private:
    bool removeEntry(const QByteArray &path, int flags, QString *error);

    PathPolicy m_policy;
    std::unique_ptr<Checked> m_checked;
};

// For as long as one lives, the one-off walks below made on its thread
// share one walker for each policy, instead of each being a walker of its
// own: a program that examines many files (the doctor, over the browser
// table) checks each folder on the way once. Made, like a walker, after
// the program has taken on the account it acts for.
class SharedWalks
{
public:
    SharedWalks();
    ~SharedWalks();
    SharedWalks(const SharedWalks &) = delete;
    SharedWalks &operator=(const SharedWalks &) = delete;

    // The walker of the innermost one living on this thread for `policy`,
    // or null where none lives.
    static PathWalker *walkerFor(const PathPolicy &policy);

private:
    SharedWalks *m_outer;
    std::vector<std::unique_ptr<PathWalker>> m_walkers; // one for each policy asked for
};

// One-off walks, as the members above: each a walker of its own, or the
// one SharedWalks holds for its policy.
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
