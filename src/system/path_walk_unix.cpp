#include "system/path_walk.h"

#include "system/local_accounts.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = other.release();
    }
    return *this;
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

PathPolicy PathPolicy::actingAccount()
{
    return accountOrRoot(geteuid());
}

namespace {

// A call that a signal may interrupt, tried again.
template<typename Call> auto retried(Call call)
{
    for (;;) {
        const auto result = call();
        if (!(result == -1 && errno == EINTR)) {
            return result;
        }
    }
}

QString errnoText(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString shownPath(const QByteArray &path)
{
    return QFile::decodeName(path);
}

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

bool ownerPasses(const struct stat &info, const PathPolicy &policy)
{
    return policy.trust == PathPolicy::Trust::Anyone || info.st_uid == 0
           || info.st_uid == policy.account;
}

// Who besides the owner and root's group an access ACL lets write:
// "account NAME" or "the group NAME", or empty. Its mask is the mode's
// group bits, which the caller has found writable. Read through /proc, as
// a descriptor opened with O_PATH has no attributes of its own; where
// /proc or ACLs are missing, there is no ACL to find.
QString aclWriter(int fd, const PathPolicy &policy)
{
    char attribute[4 + 8 * 64];
    const QByteArray reached = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length =
        getxattr(reached.constData(), "system.posix_acl_access", attribute, sizeof attribute);
    if (length < 0) {
        return errno == ERANGE ? QStringLiteral("an account its long ACL names") : QString();
    }
    // A version, then entries of a tag, rights and an id (acl(5)).
    constexpr quint16 NamedAccount = 0x02;
    constexpr quint16 NamedGroup = 0x08;
    constexpr quint16 Write = 0x02;
    for (ssize_t at = 4; at + 8 <= length; at += 8) {
        quint16 tag;
        quint16 rights;
        quint32 id;
        std::memcpy(&tag, attribute + at, 2);
        std::memcpy(&rights, attribute + at + 2, 2);
        std::memcpy(&id, attribute + at + 4, 4);
        if (!(rights & Write) || id == 0) {
            continue;
        }
        if (tag == NamedAccount && uid_t(id) != policy.account) {
            return accountName(uid_t(id));
        }
        if (tag == NamedGroup
            && !(policy.account != 0 && localGroupPrivateTo(gid_t(id), policy.account))) {
            return QStringLiteral("the group ") + groupName(gid_t(id));
        }
    }
    return {};
}

// The policy's word on one place, open at `fd`: empty where it passes. A
// sticky folder writable by others passes; what lies in it is judged on
// its own owner.
QString judge(const struct stat &info, int fd, const QByteArray &path, const PathPolicy &policy)
{
    if (policy.trust == PathPolicy::Trust::Anyone) {
        return {};
    }
    // Named only in a refusal: most places pass.
    const auto shown = [&path] { return shownPath(path); };
    if (!ownerPasses(info, policy)) {
        return QStringLiteral("%1 can be changed by %2").arg(shown(), accountName(info.st_uid));
    }
    if (S_ISLNK(info.st_mode)) {
        return {}; // a link's own mode means nothing
    }
    const bool stickyFolder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX);
    if ((info.st_mode & S_IWOTH) && !stickyFolder) {
        return QStringLiteral("%1 can be changed by anyone").arg(shown());
    }
    // Root's group, or the account's own private group, adds no writer.
    if ((info.st_mode & S_IWGRP) && info.st_gid != 0 && !stickyFolder
        && !(policy.account != 0 && localGroupPrivateTo(info.st_gid, policy.account))) {
        return QStringLiteral("%1 can be changed by the group %2")
            .arg(shown(), groupName(info.st_gid));
    }
    // With an ACL the group bits are its mask: the accounts it names may
    // write as well.
    if ((info.st_mode & S_IWGRP) && !stickyFolder) {
        if (const QString writer = aclWriter(fd, policy); !writer.isEmpty()) {
            return QStringLiteral("%1 can be changed by %2").arg(shown(), writer);
        }
    }
    return {};
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? QByteArray(folder + name) : QByteArray(folder + '/' + name);
}

// The names still to walk, the next one last.
using Names = std::vector<QByteArray>;

// Puts the names of `path` before those still to walk, leaving out empty
// ones and ".".
void prependComponents(const QByteArray &path, Names &rest)
{
    qsizetype end = path.size();
    while (end > 0) {
        const qsizetype slash = path.lastIndexOf('/', end - 1);
        const qsizetype start = slash + 1;
        if (end > start && !(end - start == 1 && path.at(start) == '.')) {
            rest.emplace_back(path.constData() + start, end - start);
        }
        end = slash < 0 ? 0 : slash;
    }
}

using SharedFd = std::shared_ptr<const UniqueFd>;

bool sharedFolder(const struct stat &info)
{
    return S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)
           && (info.st_mode & (S_IWGRP | S_IWOTH));
}

struct Folder
{
    SharedFd fd;
    QByteArray path; // as reached from "/", after links
    dev_t dev = 0;
    ino_t ino = 0;
    // Sticky, and open to others for making entries (/tmp): what lies in it
    // may be another account's, under a name root or the account gave up.
    bool shared = false;
    bool remembered = false; // taken from what a walker checked before
    bool confirmed = false;  // and found, in this walk, still where its name leads

    int get() const { return fd->get(); }
};

} // namespace

struct PathWalker::Checked
{
    QHash<QByteArray, Folder> folders;
    std::optional<Folder> find(const QByteArray &path) const
    {
        const auto found = folders.constFind(path);
        if (found == folders.cend()) {
            return std::nullopt;
        }
        Folder folder = *found;
        folder.remembered = true;
        return folder;
    }
    // Folders whose path the system cannot look up by name in one go are
    // not remembered: each walk reaches them afresh.
    void remember(const Folder &folder)
    {
        if (folders.size() < MaxCheckedFolders && folder.path.size() < PATH_MAX) {
            folders.insert(folder.path, folder);
        }
    }
    // A folder removed, so empty: anything remembered below it is gone
    // too, and found so by its name should a walk come to it.
    void forget(const QByteArray &path) { folders.remove(path); }
};

namespace {

// Whether a remembered place is still the folder it was: the entry `name`
// in `parent`, not followed, is that folder and passes.
bool stillThere(const struct stat &info, const Folder &folder, const PathPolicy &policy)
{
    return info.st_dev == folder.dev && info.st_ino == folder.ino
           && judge(info, folder.get(), folder.path, policy).isEmpty();
}

// Whether the folder a walk is about to look into or end in, where it was
// taken from what a walker remembers, is still the one its name leads to,
// and still passes: root or the account may have renamed, removed,
// replaced or opened it since. Its name is looked up with the rights the
// program has now; a link on the way would have been made by root or the
// account, who alone could change these folders as they were judged, but
// in a sticky folder open to others, whose entries are judged on their
// own, each remembered entry is looked at once more through the folder's
// descriptor. Names are only compared, never acted through: where one
// leads elsewhere, the walk begins again from "/" with nothing
// remembered, and judges every place afresh. `folders` is the chain from
// "/" that the walk holds.
bool stillAtItsName(std::vector<Folder> &folders, const PathPolicy &policy)
{
    Folder &folder = folders.back();
    if (!folder.remembered || folder.confirmed) {
        return true;
    }
    struct stat info;
    if (fstatat(AT_FDCWD, folder.path.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
        || !stillThere(info, folder, policy)) {
        return false;
    }
    for (size_t i = 1; i < folders.size(); ++i) {
        const Folder &entry = folders[i];
        if (entry.remembered && folders[i - 1].shared) {
            const char *name = entry.path.constData() + entry.path.lastIndexOf('/') + 1;
            if (fstatat(folders[i - 1].get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0
                || !stillThere(info, entry, policy)) {
                return false;
            }
        }
    }
    folder.confirmed = true;
    return true;
}

struct WalkOptions
{
    bool followLast = true; // false: stop at the folder the last component lies in
    bool make = false;      // make missing folders on the way
    int mode = 0755;
    MadeFolders *made = nullptr;
};

struct Walk
{
    enum class Outcome
    {
        Reached,
        Missing, // something on the way, or the last component, is not there
        Refused,
        Failed,
    };
    Outcome outcome = Outcome::Reached;
    QString error;
    std::vector<Folder> folders; // "/" first; the last is the folder reached
    // The last component: with followLast, the entry found (leaf, info) or
    // empty where the path is the folder reached itself.
    QByteArray name;
    bool folderNamed = false; // without followLast: `name` was given ending in "/"
    UniqueFd leaf;
    struct stat leafInfo = {};

    const Folder &folder() const { return folders.back(); }
    QByteArray path() const { return name.isEmpty() ? folder().path : joined(folder().path, name); }
};

Walk stopped(Walk walk, Walk::Outcome outcome, const QString &error)
{
    walk.outcome = outcome;
    walk.error = error;
    return walk;
}

// Makes the folder `name` in `top`, checked as made: ours, a folder, and
// given `mode`. An open descriptor of it, or invalid where something else
// got there first (the caller then judges what is there).
UniqueFd makeFolder(const Folder &top, const QByteArray &name, int mode, QString *error)
{
    if (retried([&] { return mkdirat(top.get(), name.constData(), 0700); }) != 0) {
        if (errno != EEXIST) {
            *error = QStringLiteral("cannot make %1: %2")
                         .arg(shownPath(joined(top.path, name)), errnoText());
        }
        return UniqueFd();
    }
    UniqueFd made(retried([&] {
        return openat(top.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    struct stat info;
    if (!made.valid() || fstat(made.get(), &info) != 0 || info.st_uid != geteuid()
        || fchmod(made.get(), mode_t(mode)) != 0) {
        *error = QStringLiteral("%1 changed as it was made").arg(shownPath(joined(top.path, name)));
        return UniqueFd();
    }
    return made;
}

// How much of `path` the folders a walker remembers cover: where `path` is
// plain (from "/", without empty, "." or ".." names), its parts from the
// top that are remembered folders, up to the first that is not or to the
// one the last name lies in, pushed onto `folders` as a walk name by name
// would take them from memory; the length of the last. 0 where none is.
qsizetype takeRemembered(const QByteArray &path, const PathWalker::Checked &checked,
                         std::vector<Folder> &folders)
{
    if (path.size() >= PATH_MAX) {
        return 0; // nothing so long is remembered
    }
    for (qsizetype at = 0; at < path.size();) { // `at` is at a '/'
        const qsizetype next = path.indexOf('/', at + 1);
        const qsizetype end = next < 0 ? path.size() : next;
        const QByteArrayView name(path.constData() + at + 1, end - at - 1);
        if (name.isEmpty() || name == "." || name == "..") {
            return 0;
        }
        at = end;
    }
    const auto part = [&](qsizetype end) { return QByteArray::fromRawData(path.constData(), end); };
    const qsizetype last = path.lastIndexOf('/');
    qsizetype taken = 0;
    for (qsizetype end = path.indexOf('/', 1); end > 0 && end <= last;
         end = path.indexOf('/', end + 1)) {
        std::optional<Folder> folder = checked.find(part(end));
        if (!folder) {
            break;
        }
        folders.push_back(std::move(*folder));
        taken = end;
    }
    return taken;
}

// The walk itself. Folders `checked` remembers are gone on from while
// their names still lead to them; those that pass are remembered there.
Walk walkPath(const QByteArray &given, const PathPolicy &policy, PathWalker::Checked &checked,
              const WalkOptions &options = {}, bool again = false)
{
    // Begins again once, from "/" with nothing remembered, where a folder
    // taken from memory has moved.
    const auto moved = [&](const QByteArray &path) {
        if (again) {
            return stopped(Walk(), Walk::Outcome::Failed,
                           QStringLiteral("%1 changed as it was reached").arg(shownPath(path)));
        }
        checked.folders.clear();
        return walkPath(given, policy, checked, options, true);
    };
    Walk walk;
    if (given.isEmpty()) {
        return stopped(std::move(walk), Walk::Outcome::Failed,
                       QStringLiteral("an empty name is no path"));
    }
    if (given.contains('\0')) {
        return stopped(std::move(walk), Walk::Outcome::Failed,
                       QStringLiteral("%1 is no path: it holds a NUL byte").arg(shownPath(given)));
    }
    // As the system takes a path: one that ends in "/", "." or ".." names a
    // folder. A walk to the end must find one there; a walk to an entry (to
    // write, remove or link it) takes it only as a folder to remove, and not
    // at all where it ends in "." or "..".
    const QByteArrayView lastGiven = QByteArrayView(given).sliced(given.lastIndexOf('/') + 1);
    const bool dotNamed = lastGiven == "." || lastGiven == "..";
    const bool folderNamed = lastGiven.isEmpty() || dotNamed;
    if (!options.followLast && dotNamed) {
        return stopped(std::move(walk), Walk::Outcome::Failed,
                       QStringLiteral("%1 ends in \"%2\"")
                           .arg(shownPath(given), shownPath(lastGiven.toByteArray())));
    }
    QByteArray path = given;
    if (!path.startsWith('/')) {
        char *working = getcwd(nullptr, 0);
        if (!working) {
            return stopped(
                std::move(walk), Walk::Outcome::Failed,
                QStringLiteral("the working folder cannot be found: %1").arg(errnoText()));
        }
        path = joined(QByteArray(working), path);
        std::free(working);
    }
    struct stat info;
    std::optional<Folder> root = checked.find("/");
    if (!root) {
        UniqueFd opened(retried([] { return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        if (!opened.valid() || fstat(opened.get(), &info) != 0) {
            return stopped(std::move(walk), Walk::Outcome::Failed,
                           QStringLiteral("/ cannot be examined"));
        }
        if (const QString refusal = judge(info, opened.get(), "/", policy); !refusal.isEmpty()) {
            return stopped(std::move(walk), Walk::Outcome::Refused, refusal);
        }
        root = Folder{std::make_shared<const UniqueFd>(std::move(opened)), "/", info.st_dev,
                      info.st_ino, sharedFolder(info)};
        checked.remember(*root);
    }
    walk.folders.reserve(16);
    walk.folders.push_back(std::move(*root));
    const qsizetype taken = takeRemembered(path, checked, walk.folders);
    Names rest;
    prependComponents(QByteArray::fromRawData(path.constData() + taken, path.size() - taken), rest);

    int hops = 0;
    // How many of the next names in `rest` came from links: none of
    // them is made, as no link is written through.
    size_t fromLink = 0;
    while (!rest.empty()) {
        const QByteArray name = std::move(rest.back());
        rest.pop_back();
        const bool linked = fromLink > 0;
        fromLink -= linked ? 1 : 0;
        if (name == "..") {
            // Going up is a look into the folder: it must still be where its
            // name leads, or its name means another way up.
            if (!stillAtItsName(walk.folders, policy)) {
                return moved(walk.folders.back().path);
            }
            if (walk.folders.size() > 1) {
                walk.folders.pop_back();
            }
            continue;
        }
        const bool last = rest.empty();
        if (last && !options.followLast) {
            if (!stillAtItsName(walk.folders, policy)) {
                return moved(walk.folders.back().path);
            }
            walk.name = name;
            walk.folderNamed = folderNamed;
            return walk;
        }
        const QByteArray shown = joined(walk.folders.back().path, name);
        if (std::optional<Folder> known = checked.find(shown)) {
            walk.folders.push_back(std::move(*known));
            continue;
        }
        // Nothing is looked up, let alone made, in a folder that has moved.
        if (!stillAtItsName(walk.folders, policy)) {
            return moved(walk.folders.back().path);
        }
        const Folder &top = walk.folders.back();
        const auto openEntry = [&] {
            return UniqueFd(retried([&] {
                return openat(top.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            }));
        };
        UniqueFd entry = openEntry();
        bool madeHere = false;
        // Folders on the way are made, and the last name only where it is
        // the folder asked for: never where a file was to go.
        const bool make = options.make && (!last || options.followLast);
        if (!entry.valid() && errno == ENOENT && make && linked) {
            return stopped(
                std::move(walk), Walk::Outcome::Failed,
                QStringLiteral("cannot make %1: a link leads there").arg(shownPath(shown)));
        }
        if (!entry.valid() && errno == ENOENT && make) {
            QString error;
            entry = makeFolder(top, name, options.mode, &error);
            if (!error.isEmpty()) {
                return stopped(std::move(walk), Walk::Outcome::Failed, error);
            }
            madeHere = entry.valid();
            if (!madeHere) {
                entry = openEntry(); // made by someone else meanwhile: judged below
            }
        }
        if (!entry.valid()) {
            if (errno == ENOENT || errno == ENOTDIR) {
                walk.name = name;
                return stopped(std::move(walk), Walk::Outcome::Missing,
                               QStringLiteral("%1 does not exist").arg(shownPath(shown)));
            }
            return stopped(
                std::move(walk), Walk::Outcome::Failed,
                QStringLiteral("%1 cannot be examined: %2").arg(shownPath(shown), errnoText()));
        }
        if (fstat(entry.get(), &info) != 0) {
            return stopped(std::move(walk), Walk::Outcome::Failed,
                           QStringLiteral("%1 cannot be examined").arg(shownPath(shown)));
        }
        if (const QString refusal = judge(info, entry.get(), shown, policy); !refusal.isEmpty()) {
            return stopped(std::move(walk), Walk::Outcome::Refused, refusal);
        }
        if (S_ISLNK(info.st_mode)) {
            if (++hops > MaxLinkHops) {
                return stopped(std::move(walk), Walk::Outcome::Failed,
                               QStringLiteral("%1 leads through more than %2 links")
                                   .arg(shownPath(given), QString::number(MaxLinkHops)));
            }
            char target[PATH_MAX];
            const ssize_t length = readlinkat(entry.get(), "", target, sizeof target);
            if (length <= 0 || size_t(length) >= sizeof target) {
                return stopped(std::move(walk), Walk::Outcome::Failed,
                               QStringLiteral("%1 cannot be read as a link").arg(shownPath(shown)));
            }
            if (target[0] == '/') {
                walk.folders.resize(1);
            }
            const size_t before = rest.size();
            prependComponents(QByteArray(target, length), rest);
            fromLink += rest.size() - before;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (madeHere && options.made) {
                options.made->append(shown);
            }
            Folder folder{std::make_shared<const UniqueFd>(std::move(entry)), shown, info.st_dev,
                          info.st_ino, sharedFolder(info)};
            checked.remember(folder);
            walk.folders.push_back(std::move(folder));
            continue;
        }
        if (!last || folderNamed) {
            walk.name = name;
            return stopped(std::move(walk), Walk::Outcome::Missing,
                           QStringLiteral("%1 is not a folder").arg(shownPath(shown)));
        }
        walk.name = name;
        walk.leaf = std::move(entry);
        walk.leafInfo = info;
        return walk;
    }
    if (!stillAtItsName(walk.folders, policy)) {
        return moved(walk.folders.back().path);
    }
    return walk; // the path is the folder reached
}

// The entry at the end of a walk that stopped before it, where there is
// one: it must pass the policy's owner rule. False, with the reason, where
// it does not or cannot be examined; `exists` says whether there is one.
bool judgeEntry(const Walk &walk, const PathPolicy &policy, struct stat *info, bool *exists,
                QString *error, bool folderWanted = false)
{
    *exists = false;
    if (walk.name.isEmpty()) {
        *error = QStringLiteral("%1 is a folder").arg(shownPath(walk.path()));
        return false;
    }
    if (walk.folderNamed && !folderWanted) {
        *error = QStringLiteral("%1 names a folder").arg(shownPath(walk.path()) + u'/');
        return false;
    }
    if (fstatat(walk.folder().get(), walk.name.constData(), info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        *error =
            QStringLiteral("%1 cannot be examined: %2").arg(shownPath(walk.path()), errnoText());
        return false;
    }
    *exists = true;
    if (!ownerPasses(*info, policy)) {
        *error = QStringLiteral("%1 can be changed by %2")
                     .arg(shownPath(walk.path()), accountName(info->st_uid));
        return false;
    }
    if (walk.folderNamed && !S_ISDIR(info->st_mode)) {
        *error = QStringLiteral("%1 is not a folder").arg(shownPath(walk.path()));
        return false;
    }
    return true;
}

bool setError(QString *error, const QString &text)
{
    if (error) {
        *error = text;
    }
    return false;
}

} // namespace

PathWalker::PathWalker(const PathPolicy &policy)
    : m_policy(policy), m_checked(std::make_unique<Checked>())
{}

PathWalker::~PathWalker() = default;

QString PathWalker::changeable(const QByteArray &path)
{
    const Walk walk = walkPath(path, m_policy, *m_checked);
    switch (walk.outcome) {
    case Walk::Outcome::Reached:
    case Walk::Outcome::Missing:
        return {};
    case Walk::Outcome::Refused:
    case Walk::Outcome::Failed:
        break;
    }
    return walk.error;
}

WalkRead PathWalker::readFile(const QByteArray &path, qint64 limit, QByteArray *content,
                              QString *error)
{
    content->clear();
    const Walk walk = walkPath(path, m_policy, *m_checked);
    switch (walk.outcome) {
    case Walk::Outcome::Reached:
        break;
    case Walk::Outcome::Missing:
        setError(error, walk.error);
        return WalkRead::Missing;
    case Walk::Outcome::Refused:
        setError(error, walk.error);
        return WalkRead::Refused;
    case Walk::Outcome::Failed:
        setError(error, walk.error);
        return WalkRead::Unreadable;
    }
    if (!walk.leaf.valid() || !S_ISREG(walk.leafInfo.st_mode)) {
        setError(error, QStringLiteral("%1 is not a regular file").arg(shownPath(walk.path())));
        return WalkRead::NotRegular;
    }
    // Too large already as checked: not opened at all.
    if (walk.leafInfo.st_size > limit) {
        setError(error, QStringLiteral("%1 is too large").arg(shownPath(walk.path())));
        return WalkRead::TooLarge;
    }
    // Opened again to read, beside the checked one, and compared with it.
    // O_NONBLOCK: should a FIFO have taken its place, opening it must not
    // wait for a writer.
    const UniqueFd file(retried([&] {
        return openat(walk.folder().get(), walk.name.constData(),
                      O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    }));
    struct stat info;
    if (!file.valid() || fstat(file.get(), &info) != 0 || info.st_dev != walk.leafInfo.st_dev
        || info.st_ino != walk.leafInfo.st_ino || !S_ISREG(info.st_mode)) {
        setError(error, QStringLiteral("%1 cannot be read").arg(shownPath(walk.path())));
        return WalkRead::Unreadable;
    }
    if (info.st_size > limit) {
        setError(error, QStringLiteral("%1 is too large").arg(shownPath(walk.path())));
        return WalkRead::TooLarge;
    }
    // The file may still grow while it is read: the limit holds all the same.
    char chunk[4096];
    for (;;) {
        const ssize_t count = retried([&] { return read(file.get(), chunk, sizeof chunk); });
        if (count == 0) {
            return WalkRead::Read;
        }
        if (count == -1 || content->size() + count > limit) {
            content->clear();
            setError(error, QStringLiteral("%1 cannot be read").arg(shownPath(walk.path())));
            return count == -1 ? WalkRead::Unreadable : WalkRead::TooLarge;
        }
        content->append(chunk, count);
    }
}

bool PathWalker::makeFolders(const QByteArray &path, int mode, MadeFolders *made, QString *error)
{
    const Walk walk = walkPath(path, m_policy, *m_checked, {true, true, mode, made});
    if (walk.outcome != Walk::Outcome::Reached) {
        return setError(error, walk.error);
    }
    if (!walk.name.isEmpty()) {
        return setError(error, QStringLiteral("%1 is not a folder").arg(shownPath(walk.path())));
    }
    return true;
}

bool PathWalker::writeFile(const QByteArray &path, const QByteArray &content, int mode,
                           QString *error, MadeFolders *made)
{
    const Walk walk = walkPath(path, m_policy, *m_checked, {false, made != nullptr, 0755, made});
    if (walk.outcome != Walk::Outcome::Reached) {
        return setError(error, walk.error);
    }
    struct stat info;
    bool exists = false;
    if (!judgeEntry(walk, m_policy, &info, &exists, error)) {
        return false;
    }
    if (exists && S_ISDIR(info.st_mode)) {
        return setError(error, QStringLiteral("%1 is a folder").arg(shownPath(walk.path())));
    }
    // A new file beside the old one, renamed over it: the rename replaces a
    // link instead of following it, and readers never see half a file.
    const int folder = walk.folder().get();
    QByteArray temporary;
    UniqueFd file;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temporary = walk.name + '.';
        for (int i = 0; i < 6; ++i) {
            temporary += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
        }
        file = UniqueFd(retried([&] {
            return openat(folder, temporary.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }));
        if (!file.valid() && errno != EEXIST) {
            break;
        }
    }
    if (!file.valid()) {
        return setError(error, errnoText());
    }
    const char *data = content.constData();
    qsizetype left = content.size();
    bool written = fchmod(file.get(), mode_t(mode)) == 0;
    while (written && left > 0) {
        const ssize_t count = retried([&] { return write(file.get(), data, size_t(left)); });
        written = count > 0;
        data += written ? count : 0;
        left -= written ? count : 0;
    }
    int savedErrno = errno;
    if (close(file.release()) != 0 && written) {
        written = false;
        savedErrno = errno;
    }
    if (written && renameat(folder, temporary.constData(), folder, walk.name.constData()) == 0) {
        return true;
    }
    if (written) {
        savedErrno = errno;
    }
    unlinkat(folder, temporary.constData(), 0);
    return setError(error, errnoText(savedErrno));
}

// Removes the entry a walk stopped before, as `flags` says (0 or
// AT_REMOVEDIR). Nothing there is no error.
bool PathWalker::removeEntry(const QByteArray &path, int flags, QString *error)
{
    const Walk walk = walkPath(path, m_policy, *m_checked, {false});
    if (walk.outcome == Walk::Outcome::Missing) {
        return true;
    }
    if (walk.outcome != Walk::Outcome::Reached) {
        return setError(error, walk.error);
    }
    struct stat info;
    bool exists = false;
    QString refusal;
    if (!judgeEntry(walk, m_policy, &info, &exists, &refusal, flags & AT_REMOVEDIR)) {
        return setError(error, refusal);
    }
    if (!exists) {
        return true;
    }
    if (unlinkat(walk.folder().get(), walk.name.constData(), flags) != 0) {
        return setError(
            error, QStringLiteral("cannot remove %1: %2").arg(shownPath(walk.path()), errnoText()));
    }
    if (flags & AT_REMOVEDIR) {
        m_checked->forget(walk.path());
    }
    return true;
}

bool PathWalker::remove(const QByteArray &path, QString *error)
{
    return removeEntry(path, 0, error);
}

bool PathWalker::removeEmptyFolder(const QByteArray &path, QString *error)
{
    return removeEntry(path, AT_REMOVEDIR, error);
}

bool PathWalker::makeLink(const QByteArray &path, const QByteArray &target, QString *error)
{
    const Walk walk = walkPath(path, m_policy, *m_checked, {false});
    if (walk.outcome != Walk::Outcome::Reached) {
        return setError(error, walk.error);
    }
    if (walk.name.isEmpty()) {
        return setError(error, QStringLiteral("%1 is a folder").arg(shownPath(walk.path())));
    }
    if (walk.folderNamed) {
        return setError(error,
                        QStringLiteral("%1 names a folder").arg(shownPath(walk.path()) + u'/'));
    }
    if (target.isEmpty() || target.contains('\0')) {
        return setError(error, QStringLiteral("\"%1\" is no link's target").arg(shownPath(target)));
    }
    if (symlinkat(target.constData(), walk.folder().get(), walk.name.constData()) != 0) {
        return setError(
            error,
            errno == EEXIST
                ? QStringLiteral("something is already at %1").arg(shownPath(walk.path()))
                : QStringLiteral("cannot make %1: %2").arg(shownPath(walk.path()), errnoText()));
    }
    return true;
}

namespace {

std::optional<QByteArray> linkOf(const Walk &walk, QString *error)
{
    char target[PATH_MAX];
    const ssize_t length =
        readlinkat(walk.folder().get(), walk.name.constData(), target, sizeof target);
    if (length < 0 || size_t(length) >= sizeof target) {
        setError(error, QStringLiteral("%1 is not a link").arg(shownPath(walk.path())));
        return std::nullopt;
    }
    return QByteArray(target, length);
}

} // namespace

std::optional<QByteArray> PathWalker::readLink(const QByteArray &path, QString *error)
{
    const Walk walk = walkPath(path, m_policy, *m_checked, {false});
    if (walk.outcome != Walk::Outcome::Reached) {
        setError(error, walk.error);
        return std::nullopt;
    }
    struct stat info;
    bool exists = false;
    QString refusal;
    if (!judgeEntry(walk, m_policy, &info, &exists, &refusal)) {
        setError(error, refusal);
        return std::nullopt;
    }
    if (!exists) {
        setError(error, QStringLiteral("%1 does not exist").arg(shownPath(walk.path())));
        return std::nullopt;
    }
    return linkOf(walk, error);
}

LinkRemoval PathWalker::removeLink(const QByteArray &path, const QByteArray &target, QString *error)
{
    const Walk walk = walkPath(path, m_policy, *m_checked, {false});
    if (walk.outcome == Walk::Outcome::Missing) {
        return LinkRemoval::NotThere;
    }
    if (walk.outcome != Walk::Outcome::Reached) {
        setError(error, walk.error);
        return LinkRemoval::Failed;
    }
    struct stat info;
    bool exists = false;
    QString refusal;
    if (!judgeEntry(walk, m_policy, &info, &exists, &refusal)) {
        setError(error, refusal);
        return LinkRemoval::Failed;
    }
    if (!exists) {
        return LinkRemoval::NotThere;
    }
    // The folder passed the policy: nobody else can swap the link between
    // reading it and removing it.
    if (!S_ISLNK(info.st_mode) || linkOf(walk, nullptr) != target) {
        return LinkRemoval::Kept;
    }
    if (unlinkat(walk.folder().get(), walk.name.constData(), 0) != 0) {
        setError(error,
                 QStringLiteral("cannot remove %1: %2").arg(shownPath(walk.path()), errnoText()));
        return LinkRemoval::Failed;
    }
    return LinkRemoval::Removed;
}

UniqueFd PathWalker::openProgram(const QByteArray &path, QString *error)
{
    Walk walk = walkPath(path, m_policy, *m_checked);
    if (walk.outcome != Walk::Outcome::Reached) {
        setError(error, walk.error);
        return UniqueFd();
    }
    if (!walk.leaf.valid() || !S_ISREG(walk.leafInfo.st_mode)) {
        setError(error, QStringLiteral("%1 is not a regular file").arg(shownPath(walk.path())));
        return UniqueFd();
    }
    if (!(walk.leafInfo.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) {
        setError(error, QStringLiteral("%1 is not executable").arg(shownPath(walk.path())));
        return UniqueFd();
    }
    return std::move(walk.leaf);
}

// --- Shared walks ----------------------------------------------------------

namespace {

thread_local SharedWalks *innermostSharedWalks = nullptr;

bool samePolicy(const PathPolicy &one, const PathPolicy &other)
{
    return one.trust == other.trust && one.account == other.account;
}

} // namespace

SharedWalks::SharedWalks() : m_outer(innermostSharedWalks)
{
    innermostSharedWalks = this;
}

SharedWalks::~SharedWalks()
{
    innermostSharedWalks = m_outer;
}

PathWalker *SharedWalks::walkerFor(const PathPolicy &policy)
{
    SharedWalks *const shared = innermostSharedWalks;
    if (!shared) {
        return nullptr;
    }
    for (const std::unique_ptr<PathWalker> &walker : shared->m_walkers) {
        if (samePolicy(walker->policy(), policy)) {
            return walker.get();
        }
    }
    shared->m_walkers.push_back(std::make_unique<PathWalker>(policy));
    return shared->m_walkers.back().get();
}

// --- One-off walks ---------------------------------------------------------

namespace {

// `walk` through the shared walker for `policy`, or a walker of its own.
template<typename Walk> auto oneOff(const PathPolicy &policy, Walk walk)
{
    if (PathWalker *shared = SharedWalks::walkerFor(policy)) {
        return walk(*shared);
    }
    PathWalker own(policy);
    return walk(own);
}

} // namespace

QString changeableUnder(const QByteArray &path, const PathPolicy &policy)
{
    return oneOff(policy, [&](PathWalker &walker) { return walker.changeable(path); });
}

WalkRead readFileUnder(const QByteArray &path, qint64 limit, const PathPolicy &policy,
                       QByteArray *content, QString *error)
{
    return oneOff(policy,
                  [&](PathWalker &walker) { return walker.readFile(path, limit, content, error); });
}

bool makeFoldersUnder(const QByteArray &path, int mode, const PathPolicy &policy, MadeFolders *made,
                      QString *error)
{
    return oneOff(policy,
                  [&](PathWalker &walker) { return walker.makeFolders(path, mode, made, error); });
}

bool writeFileUnder(const QByteArray &path, const QByteArray &content, int mode,
                    const PathPolicy &policy, QString *error, MadeFolders *made)
{
    return oneOff(policy, [&](PathWalker &walker) {
        return walker.writeFile(path, content, mode, error, made);
    });
}

bool removeUnder(const QByteArray &path, const PathPolicy &policy, QString *error)
{
    return oneOff(policy, [&](PathWalker &walker) { return walker.remove(path, error); });
}

bool removeEmptyFolderUnder(const QByteArray &path, const PathPolicy &policy, QString *error)
{
    return oneOff(policy,
                  [&](PathWalker &walker) { return walker.removeEmptyFolder(path, error); });
}

bool makeLinkUnder(const QByteArray &path, const QByteArray &target, const PathPolicy &policy,
                   QString *error)
{
    return oneOff(policy, [&](PathWalker &walker) { return walker.makeLink(path, target, error); });
}

std::optional<QByteArray> readLinkUnder(const QByteArray &path, const PathPolicy &policy,
                                        QString *error)
{
    return oneOff(policy, [&](PathWalker &walker) { return walker.readLink(path, error); });
}

LinkRemoval removeLinkUnder(const QByteArray &path, const QByteArray &target,
                            const PathPolicy &policy, QString *error)
{
    return oneOff(policy,
                  [&](PathWalker &walker) { return walker.removeLink(path, target, error); });
}

UniqueFd openProgramUnder(const QByteArray &path, const PathPolicy &policy, QString *error)
{
    return oneOff(policy, [&](PathWalker &walker) { return walker.openProgram(path, error); });
}
