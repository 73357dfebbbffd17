#pragma once

// Small trees of files, folders, FIFOs and links with the owners and modes
// a row asks for, made from lines of text (Unix, as root): a test's set-up
// as data.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace TestSupport {

constexpr uid_t Nobody = 65534;
constexpr uid_t Stranger = 65533; // an account with no name, and no say

// An access ACL that lets `uid` write, beside the mode's own rights; its
// mask is the mode's group bits (acl(5)).
inline bool grantWrite(const QByteArray &path, mode_t mode, uid_t uid)
{
    QByteArray acl;
    const auto entry = [&acl](quint16 tag, quint16 rights, quint32 id) {
        acl.append(reinterpret_cast<const char *>(&tag), 2);
        acl.append(reinterpret_cast<const char *>(&rights), 2);
        acl.append(reinterpret_cast<const char *>(&id), 4);
    };
    const quint32 version = 2;
    acl.append(reinterpret_cast<const char *>(&version), 4);
    entry(0x01, quint16((mode >> 6) & 7), ~0U); // the owner
    entry(0x02, 7, quint32(uid));               // the account named
    entry(0x04, quint16((mode >> 3) & 5), ~0U); // the group, without writing
    entry(0x10, quint16((mode >> 3) & 7), ~0U); // the mask
    entry(0x20, quint16(mode & 7), ~0U);        // others
    return ::setxattr(path.constData(), "system.posix_acl_access", acl.constData(),
                      size_t(acl.size()), 0)
           == 0;
}

// A small tree of entries, one a line: "KIND MODE OWNER PATH [TARGET]".
// KIND d (folder), f (file), p (FIFO), l (link: MODE is ignored); OWNER
// root, nobody or stranger, with :nogroup for nobody's group. A folder or
// file whose TARGET is "acl:stranger" gets an ACL that lets the stranger
// write. Made in order, below `base`.
struct TreeEntry
{
    QString kind;
    mode_t mode;
    uid_t owner;
    gid_t group;
    QByteArray path;
};

inline TreeEntry treeEntry(const QString &base, const QString &line)
{
    const QStringList word = line.split(u' ');
    const QString account = word.at(2).section(u':', 0, 0);
    const uid_t owner = account == QLatin1String("nobody")     ? Nobody
                        : account == QLatin1String("stranger") ? Stranger
                                                               : 0;
    return {word.at(0), mode_t(word.at(1).toUInt(nullptr, 8)), owner,
            word.at(2).endsWith(QLatin1String(":nogroup")) ? Nobody : owner,
            QFile::encodeName(base + u'/' + word.at(3))};
}

inline bool makeTree(const QString &base, const QStringList &lines)
{
    for (const QString &line : lines) {
        const QStringList word = line.split(u' ');
        const auto [kind, mode, owner, group, path] = treeEntry(base, line);
        int made = -1;
        if (kind == QLatin1String("d")) {
            made = ::mkdir(path.constData(), 0700);
        } else if (kind == QLatin1String("f")) {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            made = fd >= 0 && ::write(fd, "text", 4) == 4 ? 0 : -1;
            ::close(fd);
        } else if (kind == QLatin1String("p")) {
            made = ::mkfifo(path.constData(), 0600);
        } else if (kind == QLatin1String("l")) {
            made = ::symlink(QFile::encodeName(word.at(4)).constData(), path.constData());
        }
        if (made != 0 || ::lchown(path.constData(), owner, group) != 0
            || (kind != QLatin1String("l") && ::chmod(path.constData(), mode) != 0)) {
            qWarning("cannot make %s", path.constData());
            return false;
        }
        if (word.value(4) == QLatin1String("acl:stranger") && !grantWrite(path, mode, Stranger)) {
            qWarning("cannot give %s an ACL", path.constData());
            return false;
        }
    }
    return true;
}

// Changes a tree made by makeTree, with lines of the same form: an entry
// there gets the owner and mode given, a link the target given, and one
// not there is made; KIND m moves PATH to TARGET.
inline bool changeTree(const QString &base, const QStringList &lines)
{
    for (const QString &line : lines) {
        const TreeEntry entry = treeEntry(base, line);
        if (entry.kind == QLatin1String("m")) {
            const QByteArray target = QFile::encodeName(base + u'/' + line.section(u' ', 4));
            if (::rename(entry.path.constData(), target.constData()) != 0) {
                return false;
            }
            continue;
        }
        struct stat info;
        const bool there = ::lstat(entry.path.constData(), &info) == 0;
        if (there && S_ISLNK(info.st_mode) && ::unlink(entry.path.constData()) != 0) {
            return false;
        }
        if (!there || S_ISLNK(info.st_mode)) {
            if (!makeTree(base, {line})) {
                return false;
            }
        } else if (::lchown(entry.path.constData(), entry.owner, entry.group) != 0
                   || ::chmod(entry.path.constData(), entry.mode) != 0) {
            qWarning("cannot change %s", entry.path.constData());
            return false;
        }
    }
    return true;
}

} // namespace TestSupport
