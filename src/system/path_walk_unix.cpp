#include "system/path_walk.h"

#include "system/local_accounts.h"

#include <QFile>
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

// Whether a group's write adds no writer: root's own group, where no
// other account is in it, or the account's own private group.
bool groupAddsNoWriter(gid_t gid, const PathPolicy &policy)
{
    return localGroupPrivateTo(gid, 0)
           || (policy.account != 0 && localGroupPrivateTo(gid, policy.account));
}

// Who besides the owner and root's group an access ACL lets write:
// "account NAME" or "the group NAME", or empty; nothing where the ACL
// cannot be read, which the caller takes as a place it cannot examine
// rather than as one without an ACL. Its mask is the mode's group bits,
// which the caller has found writable. A descriptor opened with O_PATH has
// no attributes of its own: the ACL is read through /proc, or, for a
// folder where /proc is not mounted, through the folder opened again.
std::optional<QString> aclWriter(int fd, bool folder, const PathPolicy &policy)
{
    char attribute[4 + 8 * 64];
    const QByteArray reached = "/proc/self/fd/" + QByteArray::number(fd);
    ssize_t length =
        getxattr(reached.constData(), "system.posix_acl_access", attribute, sizeof attribute);
    if (length < 0 && errno == ENOENT && folder) {
        const UniqueFd opened(
            retried([&] { return openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        length = opened.valid() ? fgetxattr(opened.get(), "system.posix_acl_access", attribute,
                                            sizeof attribute)
                                : -1;
    }
    if (length < 0) {
        if (errno == ENODATA || errno == EOPNOTSUPP) {
            return QString(); // no ACL, or none this file system keeps
        }
        if (errno == ERANGE) {
            return QStringLiteral("an account its long ACL names");
        }
        return std::nullopt;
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
        if (!(rights & Write)) {
            continue;
        }
        if (tag == NamedAccount && id != 0 && uid_t(id) != policy.account) {
            return accountNameOf(uid_t(id));
        }
        if (tag == NamedGroup && !groupAddsNoWriter(gid_t(id), policy)) {
            return QStringLiteral("the group ") + groupNameOf(gid_t(id));
        }
    }
    return QString();
}

bool ownerPasses(const struct stat &info, const PathPolicy &policy)
{
    return policy.trust == PathPolicy::Trust::Anyone || info.st_uid == 0
           || info.st_uid == policy.account;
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
        return QStringLiteral("%1 can be changed by %2").arg(shown(), accountNameOf(info.st_uid));
    }
    if (S_ISLNK(info.st_mode)) {
        return {}; // a link's own mode means nothing
    }
    const bool stickyFolder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX);
    if ((info.st_mode & S_IWOTH) && !stickyFolder) {
        return QStringLiteral("%1 can be changed by anyone").arg(shown());
    }
    if (!(info.st_mode & S_IWGRP) || stickyFolder) {
        return {};
    }
    // Root's group, or the account's own private group, adds no writer.
    if (!groupAddsNoWriter(info.st_gid, policy)) {
        return QStringLiteral("%1 can be changed by the group %2")
            .arg(shown(), groupNameOf(info.st_gid));
    }
    // With an ACL the group bits are its mask: the accounts it names may
    // write as well.
    const std::optional<QString> writer = aclWriter(fd, S_ISDIR(info.st_mode), policy);
    if (!writer) {
        return QStringLiteral("%1 cannot be examined: its ACL cannot be read (%2)")
            .arg(shown(), errnoText());
    }
    return writer->isEmpty() ? QString()
                             : QStringLiteral("%1 can be changed by %2").arg(shown(), *writer);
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

struct Folder
{
    UniqueFd fd;
    QByteArray path; // as reached from "/", after links

    int get() const { return fd.get(); }
};

struct WalkOptions
{
    bool followLast = true; // false: stop at the folder the last component lies in
    bool make = false;      // make missing folders on the way
    int mode = 0755;
    MadeFolders *made = nullptr;
    // Walks under anyone's rule, noting what this stricter policy says.
    const PathPolicy *judging = nullptr;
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
    QString changeable; // with a judging policy: its first refusal on the way

    const Folder &folder() const { return folders.back(); }
    QByteArray path() const { return name.isEmpty() ? folder().path : joined(folder().path, name); }
};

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

// One walk of one path, from "/", name by name: each step below fits one
// part of it, and `walk` holds what it reached so far.
class PathWalk
{
public:
    PathWalk(const QByteArray &given, const PathPolicy &policy, const WalkOptions &options)
        : m_given(given), m_policy(options.judging ? PathPolicy::anyone() : policy),
          m_options(options)
    {}
    Walk run();

private:
    enum class Step
    {
        Next,  // go on with the next name
        Ended, // the walk is over, as `m_walk` says
    };
    bool begin();
    bool refused(const struct stat &info, int fd, const QByteArray &path);
    Step step(const QByteArray &name, bool last, bool linked);
    Step missingOrMade(UniqueFd &entry, const QByteArray &name, const QByteArray &shown, bool last,
                       bool linked, bool *madeHere);
    Step followLink(const UniqueFd &entry, const QByteArray &shown);
    Step stop(Walk::Outcome outcome, const QString &error)
    {
        m_walk.outcome = outcome;
        m_walk.error = error;
        return Step::Ended;
    }

    const QByteArray &m_given;
    const PathPolicy m_policy;
    const WalkOptions &m_options;
    Walk m_walk;
    Names m_rest;
    bool m_folderNamed = false;
    int m_hops = 0;
    // How many of the next names in `m_rest` came from links: none of
    // them is made, as no link is written through.
    size_t m_fromLink = 0;
};

// The path checked as a path, made absolute and split, and "/" opened and
// judged. False where the walk ends there.
bool PathWalk::begin()
{
    if (m_given.isEmpty()) {
        return stop(Walk::Outcome::Failed, QStringLiteral("an empty name is no path")), false;
    }
    if (m_given.contains('\0')) {
        return stop(Walk::Outcome::Failed,
                    QStringLiteral("%1 is no path: it holds a NUL byte").arg(shownPath(m_given))),
               false;
    }
    // As the system takes a path: one that ends in "/", "." or ".." names a
    // folder. A walk to the end must find one there; a walk to an entry (to
    // write, remove or link it) takes it only as a folder to remove, and not
    // at all where it ends in "." or "..".
    const QByteArrayView lastGiven = QByteArrayView(m_given).sliced(m_given.lastIndexOf('/') + 1);
    const bool dotNamed = lastGiven == "." || lastGiven == "..";
    m_folderNamed = lastGiven.isEmpty() || dotNamed;
    if (!m_options.followLast && dotNamed) {
        return stop(Walk::Outcome::Failed,
                    QStringLiteral("%1 ends in \"%2\"")
                        .arg(shownPath(m_given), shownPath(lastGiven.toByteArray()))),
               false;
    }
    QByteArray path = m_given;
    if (!path.startsWith('/')) {
        char *working = getcwd(nullptr, 0);
        if (!working) {
            return stop(Walk::Outcome::Failed,
                        QStringLiteral("the working folder cannot be found: %1").arg(errnoText())),
                   false;
        }
        path = joined(QByteArray(working), path);
        std::free(working);
    }
    UniqueFd root(retried([] { return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    struct stat info;
    if (!root.valid() || fstat(root.get(), &info) != 0) {
        return stop(Walk::Outcome::Failed, QStringLiteral("/ cannot be examined")), false;
    }
    if (refused(info, root.get(), "/")) {
        return false;
    }
    m_walk.folders.reserve(16);
    m_walk.folders.push_back(Folder{std::move(root), "/"});
    prependComponents(path, m_rest);
    return true;
}

// Whether the policy stops the walk at a place; with a judging policy,
// its first word is noted and the walk goes on.
bool PathWalk::refused(const struct stat &info, int fd, const QByteArray &path)
{
    if (m_options.judging && m_walk.changeable.isEmpty()) {
        m_walk.changeable = judge(info, fd, path, *m_options.judging);
    }
    const QString refusal = judge(info, fd, path, m_policy);
    if (refusal.isEmpty()) {
        return false;
    }
    stop(Walk::Outcome::Refused, refusal);
    return true;
}

Walk PathWalk::run()
{
    if (!begin()) {
        return std::move(m_walk);
    }
    while (!m_rest.empty()) {
        const QByteArray name = std::move(m_rest.back());
        m_rest.pop_back();
        const bool linked = m_fromLink > 0;
        m_fromLink -= linked ? 1 : 0;
        if (name == "..") {
            if (m_walk.folders.size() > 1) {
                m_walk.folders.pop_back();
            }
            continue;
        }
        if (step(name, m_rest.empty(), linked) == Step::Ended) {
            break;
        }
    }
    return std::move(m_walk); // without a last name: the path is the folder reached
}

// Where the entry `name` is not there: made, as a folder on the way, where
// the walk makes them; otherwise the walk ends, Missing.
PathWalk::Step PathWalk::missingOrMade(UniqueFd &entry, const QByteArray &name,
                                       const QByteArray &shown, bool last, bool linked,
                                       bool *madeHere)
{
    // Folders on the way are made, and the last name only where it is the
    // folder asked for: never where a file was to go.
    const bool make = m_options.make && (!last || m_options.followLast);
    if (errno == ENOENT && make && linked) {
        return stop(Walk::Outcome::Failed,
                    QStringLiteral("cannot make %1: a link leads there").arg(shownPath(shown)));
    }
    if (errno == ENOENT && make) {
        QString error;
        entry = makeFolder(m_walk.folders.back(), name, m_options.mode, &error);
        if (!error.isEmpty()) {
            return stop(Walk::Outcome::Failed, error);
        }
        *madeHere = entry.valid();
        if (*madeHere) {
            return Step::Next;
        }
        // Made by someone else meanwhile: judged as found.
        entry = UniqueFd(retried([&] {
            return openat(m_walk.folders.back().get(), name.constData(),
                          O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }));
        if (entry.valid()) {
            return Step::Next;
        }
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        m_walk.name = name;
        return stop(Walk::Outcome::Missing,
                    QStringLiteral("%1 does not exist").arg(shownPath(shown)));
    }
    return stop(Walk::Outcome::Failed,
                QStringLiteral("%1 cannot be examined: %2").arg(shownPath(shown), errnoText()));
}

// A link passed on the way: its target's names go before the rest, from
// "/" or from the folder it lies in.
PathWalk::Step PathWalk::followLink(const UniqueFd &entry, const QByteArray &shown)
{
    if (++m_hops > MaxLinkHops) {
        return stop(Walk::Outcome::Failed,
                    QStringLiteral("%1 leads through more than %2 links")
                        .arg(shownPath(m_given), QString::number(MaxLinkHops)));
    }
    char target[PATH_MAX];
    const ssize_t length = readlinkat(entry.get(), "", target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target) {
        return stop(Walk::Outcome::Failed,
                    QStringLiteral("%1 cannot be read as a link").arg(shownPath(shown)));
    }
    if (target[0] == '/') {
        m_walk.folders.erase(m_walk.folders.begin() + 1, m_walk.folders.end());
    }
    const size_t before = m_rest.size();
    prependComponents(QByteArray(target, length), m_rest);
    m_fromLink += m_rest.size() - before;
    return Step::Next;
}

// One name of the path, in the folder the walk has reached: opened without
// following it, judged, and gone into, followed or ended at.
PathWalk::Step PathWalk::step(const QByteArray &name, bool last, bool linked)
{
    if (last && !m_options.followLast) {
        m_walk.name = name;
        m_walk.folderNamed = m_folderNamed;
        return Step::Ended;
    }
    const QByteArray shown = joined(m_walk.folders.back().path, name);
    UniqueFd entry(retried([&] {
        return openat(m_walk.folders.back().get(), name.constData(),
                      O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }));
    bool madeHere = false;
    if (!entry.valid()
        && (missingOrMade(entry, name, shown, last, linked, &madeHere) == Step::Ended)) {
        return Step::Ended;
    }
    struct stat info;
    if (fstat(entry.get(), &info) != 0) {
        return stop(Walk::Outcome::Failed,
                    QStringLiteral("%1 cannot be examined").arg(shownPath(shown)));
    }
    if (refused(info, entry.get(), shown)) {
        return Step::Ended;
    }
    if (S_ISLNK(info.st_mode)) {
        return followLink(entry, shown);
    }
    if (S_ISDIR(info.st_mode)) {
        if (madeHere && m_options.made) {
            m_options.made->append(shown);
        }
        m_walk.folders.push_back(Folder{std::move(entry), shown});
        return Step::Next;
    }
    m_walk.name = name;
    if (!last || m_folderNamed) {
        return stop(Walk::Outcome::Missing,
                    QStringLiteral("%1 is not a folder").arg(shownPath(shown)));
    }
    m_walk.leaf = std::move(entry);
    m_walk.leafInfo = info;
    return Step::Ended;
}

Walk walkPath(const QByteArray &given, const PathPolicy &policy, const WalkOptions &options = {})
{
    return PathWalk(given, policy, options).run();
}

// An entry by its name in a checked folder, with how it was named.
struct Entry
{
    const CheckedFolder &folder;
    const QByteArray &name;
    bool folderNamed = false; // given ending in "/"

    int fd() const { return folder.fd.get(); }
    QByteArray path() const { return joined(folder.path, name); }
};

bool setError(QString *error, const QString &text)
{
    if (error) {
        *error = text;
    }
    return false;
}

// A name to act on in a folder: one component, neither "." nor "..".
bool plainName(const Entry &entry, QString *error)
{
    if (entry.name.isEmpty() || entry.name == "." || entry.name == ".." || entry.name.contains('/')
        || entry.name.contains('\0')) {
        return setError(error, QStringLiteral("\"%1\" is no name in %2")
                                   .arg(shownPath(entry.name), shownPath(entry.folder.path)));
    }
    return true;
}

// The entry, where there is one: it must pass the policy's owner rule.
// False, with the reason, where it does not or cannot be examined;
// `exists` says whether there is one.
bool judgeEntry(const Entry &entry, struct stat *info, bool *exists, QString *error,
                bool folderWanted = false)
{
    *exists = false;
    if (!plainName(entry, error)) {
        return false;
    }
    if (entry.folderNamed && !folderWanted) {
        return setError(error,
                        QStringLiteral("%1 names a folder").arg(shownPath(entry.path()) + u'/'));
    }
    if (fstatat(entry.fd(), entry.name.constData(), info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT
               || setError(error, QStringLiteral("%1 cannot be examined: %2")
                                      .arg(shownPath(entry.path()), errnoText()));
    }
    *exists = true;
    if (!ownerPasses(*info, entry.folder.policy)) {
        return setError(error, QStringLiteral("%1 can be changed by %2")
                                   .arg(shownPath(entry.path()), accountNameOf(info->st_uid)));
    }
    if (entry.folderNamed && !S_ISDIR(info->st_mode)) {
        return setError(error, QStringLiteral("%1 is not a folder").arg(shownPath(entry.path())));
    }
    return true;
}

// A new file beside the old one, renamed over it: the rename replaces a
// link instead of following it, and readers never see half a file.
bool replaceEntry(const Entry &entry, const QByteArray &content, int mode, QString *error)
{
    QByteArray temporary;
    UniqueFd file;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temporary = entry.name + '.';
        for (int i = 0; i < 6; ++i) {
            temporary += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
        }
        file = UniqueFd(retried([&] {
            return openat(entry.fd(), temporary.constData(),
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
    if (written
        && renameat(entry.fd(), temporary.constData(), entry.fd(), entry.name.constData()) == 0) {
        return true;
    }
    if (written) {
        savedErrno = errno;
    }
    unlinkat(entry.fd(), temporary.constData(), 0);
    return setError(error, errnoText(savedErrno));
}

bool writeEntry(const Entry &entry, const QByteArray &content, int mode, QString *error)
{
    struct stat info;
    bool exists = false;
    if (!judgeEntry(entry, &info, &exists, error)) {
        return false;
    }
    if (exists && S_ISDIR(info.st_mode)) {
        return setError(error, QStringLiteral("%1 is a folder").arg(shownPath(entry.path())));
    }
    return replaceEntry(entry, content, mode, error);
}

bool removeEntry(const Entry &entry, int flags, QString *error)
{
    struct stat info;
    bool exists = false;
    QString refusal;
    if (!judgeEntry(entry, &info, &exists, &refusal, flags & AT_REMOVEDIR)) {
        return setError(error, refusal);
    }
    if (exists && unlinkat(entry.fd(), entry.name.constData(), flags) != 0) {
        return setError(
            error,
            QStringLiteral("cannot remove %1: %2").arg(shownPath(entry.path()), errnoText()));
    }
    return true;
}

bool linkEntry(const Entry &entry, const QByteArray &target, QString *error)
{
    if (!plainName(entry, error)) {
        return false;
    }
    if (entry.folderNamed) {
        return setError(error,
                        QStringLiteral("%1 names a folder").arg(shownPath(entry.path()) + u'/'));
    }
    if (target.isEmpty() || target.contains('\0')) {
        return setError(error, QStringLiteral("\"%1\" is no link's target").arg(shownPath(target)));
    }
    if (symlinkat(target.constData(), entry.fd(), entry.name.constData()) != 0) {
        return setError(
            error,
            errno == EEXIST
                ? QStringLiteral("something is already at %1").arg(shownPath(entry.path()))
                : QStringLiteral("cannot make %1: %2").arg(shownPath(entry.path()), errnoText()));
    }
    return true;
}

std::optional<QByteArray> linkOf(const Entry &entry, QString *error)
{
    char target[PATH_MAX];
    const ssize_t length = readlinkat(entry.fd(), entry.name.constData(), target, sizeof target);
    if (length < 0 || size_t(length) >= sizeof target) {
        setError(error, QStringLiteral("%1 is not a link").arg(shownPath(entry.path())));
        return std::nullopt;
    }
    return QByteArray(target, length);
}

std::optional<QByteArray> readLinkEntry(const Entry &entry, QString *error)
{
    struct stat info;
    bool exists = false;
    QString refusal;
    if (!judgeEntry(entry, &info, &exists, &refusal)) {
        setError(error, refusal);
        return std::nullopt;
    }
    if (!exists) {
        setError(error, QStringLiteral("%1 does not exist").arg(shownPath(entry.path())));
        return std::nullopt;
    }
    return linkOf(entry, error);
}

LinkRemoval removeLinkEntry(const Entry &entry, const QByteArray &target, QString *error)
{
    struct stat info;
    bool exists = false;
    QString refusal;
    if (!judgeEntry(entry, &info, &exists, &refusal)) {
        setError(error, refusal);
        return LinkRemoval::Failed;
    }
    if (!exists) {
        return LinkRemoval::NotThere;
    }
    // The folder passed the policy: nobody else can swap the link between
    // reading it and removing it.
    if (!S_ISLNK(info.st_mode) || linkOf(entry, nullptr) != target) {
        return LinkRemoval::Kept;
    }
    if (unlinkat(entry.fd(), entry.name.constData(), 0) != 0) {
        setError(error,
                 QStringLiteral("cannot remove %1: %2").arg(shownPath(entry.path()), errnoText()));
        return LinkRemoval::Failed;
    }
    return LinkRemoval::Removed;
}

// The folder a walk stopped in, as a handle, and the last name given.
struct Place
{
    CheckedFolder folder;
    QByteArray name;
    bool folderNamed = false;
    Walk::Outcome outcome = Walk::Outcome::Failed;
    QString error;

    bool reached() const { return outcome == Walk::Outcome::Reached; }
    Entry entry() const { return Entry{folder, name, folderNamed}; }
};

Place placeOf(const QByteArray &path, const PathPolicy &policy, MadeFolders *made = nullptr)
{
    Walk walk = walkPath(path, policy, {false, made != nullptr, 0755, made});
    Place place;
    place.outcome = walk.outcome;
    place.error = walk.error;
    if (walk.outcome == Walk::Outcome::Reached && walk.name.isEmpty()) {
        place.outcome = Walk::Outcome::Failed;
        place.error = QStringLiteral("%1 is a folder").arg(shownPath(walk.path()));
    } else if (walk.outcome == Walk::Outcome::Reached) {
        place.folder =
            CheckedFolder{std::move(walk.folders.back().fd), walk.folders.back().path, policy};
        place.name = walk.name;
        place.folderNamed = walk.folderNamed;
    }
    return place;
}

WalkRead readOutcome(const Walk &walk, QString *error)
{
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
    return WalkRead::Read;
}

// Reads the regular file a walk ended at, of at most `limit` bytes.
WalkRead readLeaf(const Walk &walk, qint64 limit, QByteArray *content, QString *error)
{
    content->clear();
    if (const WalkRead outcome = readOutcome(walk, error); outcome != WalkRead::Read) {
        return outcome;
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

} // namespace

// --- At a checked folder ---------------------------------------------------

CheckedFolder reachFolder(const QByteArray &path, const PathPolicy &policy, QString *error,
                          MadeFolders *made, int mode)
{
    Walk walk = walkPath(path, policy, {true, made != nullptr, mode, made});
    if (walk.outcome != Walk::Outcome::Reached) {
        setError(error, walk.error);
        return {};
    }
    if (!walk.name.isEmpty()) {
        setError(error, QStringLiteral("%1 is not a folder").arg(shownPath(walk.path())));
        return {};
    }
    return CheckedFolder{std::move(walk.folders.back().fd), walk.folders.back().path, policy};
}

bool writeFileAt(const CheckedFolder &folder, const QByteArray &name, const QByteArray &content,
                 int mode, QString *error)
{
    return writeEntry(Entry{folder, name}, content, mode, error);
}

bool makeLinkAt(const CheckedFolder &folder, const QByteArray &name, const QByteArray &target,
                QString *error)
{
    return linkEntry(Entry{folder, name}, target, error);
}

std::optional<QByteArray> readLinkAt(const CheckedFolder &folder, const QByteArray &name,
                                     QString *error)
{
    return readLinkEntry(Entry{folder, name}, error);
}

LinkRemoval removeLinkAt(const CheckedFolder &folder, const QByteArray &name,
                         const QByteArray &target, QString *error)
{
    return removeLinkEntry(Entry{folder, name}, target, error);
}

bool removeAt(const CheckedFolder &folder, const QByteArray &name, int flags, QString *error)
{
    return removeEntry(Entry{folder, name}, flags, error);
}

// --- One walk each ---------------------------------------------------------

QString changeableUnder(const QByteArray &path, const PathPolicy &policy)
{
    const Walk walk = walkPath(path, policy);
    const bool judged =
        walk.outcome == Walk::Outcome::Reached || walk.outcome == Walk::Outcome::Missing;
    return judged ? QString() : walk.error;
}

WalkRead readFileUnder(const QByteArray &path, qint64 limit, const PathPolicy &policy,
                       QByteArray *content, QString *error)
{
    return readLeaf(walkPath(path, policy), limit, content, error);
}

JudgedRead readJudgedUnder(const QByteArray &path, qint64 limit, const PathPolicy &judging,
                           QByteArray *content, QString *error)
{
    WalkOptions options;
    options.judging = &judging;
    const Walk walk = walkPath(path, judging, options);
    JudgedRead judged;
    judged.read = readLeaf(walk, limit, content, error);
    // A walk that failed did not reach all it would judge.
    judged.changeable = walk.outcome == Walk::Outcome::Failed && walk.changeable.isEmpty()
                            ? walk.error
                            : walk.changeable;
    return judged;
}

bool makeFoldersUnder(const QByteArray &path, int mode, const PathPolicy &policy, MadeFolders *made,
                      QString *error)
{
    MadeFolders ignored;
    return reachFolder(path, policy, error, made ? made : &ignored, mode).valid();
}

bool writeFileUnder(const QByteArray &path, const QByteArray &content, int mode,
                    const PathPolicy &policy, QString *error, MadeFolders *made)
{
    const Place place = placeOf(path, policy, made);
    return place.reached() ? writeEntry(place.entry(), content, mode, error)
                           : setError(error, place.error);
}

bool removeUnder(const QByteArray &path, const PathPolicy &policy, QString *error)
{
    const Place place = placeOf(path, policy);
    if (place.outcome == Walk::Outcome::Missing) {
        return true;
    }
    return place.reached() ? removeEntry(place.entry(), 0, error) : setError(error, place.error);
}

bool removeEmptyFolderUnder(const QByteArray &path, const PathPolicy &policy, QString *error)
{
    const Place place = placeOf(path, policy);
    if (place.outcome == Walk::Outcome::Missing) {
        return true;
    }
    return place.reached() ? removeEntry(place.entry(), AT_REMOVEDIR, error)
                           : setError(error, place.error);
}

bool makeLinkUnder(const QByteArray &path, const QByteArray &target, const PathPolicy &policy,
                   QString *error)
{
    const Place place = placeOf(path, policy);
    return place.reached() ? linkEntry(place.entry(), target, error) : setError(error, place.error);
}

std::optional<QByteArray> readLinkUnder(const QByteArray &path, const PathPolicy &policy,
                                        QString *error)
{
    const Place place = placeOf(path, policy);
    if (!place.reached()) {
        setError(error, place.error);
        return std::nullopt;
    }
    return readLinkEntry(place.entry(), error);
}

LinkRemoval removeLinkUnder(const QByteArray &path, const QByteArray &target,
                            const PathPolicy &policy, QString *error)
{
    const Place place = placeOf(path, policy);
    if (place.outcome == Walk::Outcome::Missing) {
        return LinkRemoval::NotThere;
    }
    if (!place.reached()) {
        setError(error, place.error);
        return LinkRemoval::Failed;
    }
    return removeLinkEntry(place.entry(), target, error);
}

UniqueFd openProgramUnder(const QByteArray &path, const PathPolicy &policy, QString *error)
{
    Walk walk = walkPath(path, policy);
    if (readOutcome(walk, error) != WalkRead::Read) {
        return UniqueFd();
    }
    if (!(walk.leafInfo.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) {
        setError(error, QStringLiteral("%1 is not executable").arg(shownPath(walk.path())));
        return UniqueFd();
    }
    return std::move(walk.leaf);
}
