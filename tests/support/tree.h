#pragma once

// Small trees of files, folders, FIFOs and links with the owners and modes
// a row asks for, made from lines of text (Unix, as root): a test's set-up
// as data.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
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

// What a test fills into its rows' lines before they are read: each
// {NAME} becomes its value, so that a row can name the folders and the
// account the test made.
using Placeholders = QList<std::pair<QString, QString>>;

inline QString filled(QString text, const Placeholders &values)
{
    for (const auto &[name, value] : values) {
        text.replace(u'{' + name + u'}', value);
    }
    return text;
}

inline QStringList filled(QStringList lines, const Placeholders &values)
{
    for (QString &line : lines) {
        line = filled(line, values);
    }
    return lines;
}

// A small tree of entries, one a line: "KIND MODE OWNER PATH [TARGET]",
// TARGET all the rest of the line, spaces and line feeds included. KIND d
// (folder), f (file: TARGET its text, "text" where there is none), p
// (FIFO), l (link to TARGET: MODE is ignored). OWNER root, nobody,
// stranger or an account's name, with :nogroup for nobody's group. A
// folder or file whose TARGET is "acl:stranger" gets an ACL that lets the
// stranger write. Made in order, below `base`.
struct TreeEntry
{
    QString kind;
    mode_t mode;
    uid_t owner;
    gid_t group;
    QByteArray path;
    QString target;
    bool valid; // false where OWNER is no account
};

inline TreeEntry treeEntry(const QString &base, const QString &line)
{
    const QStringList word = line.split(u' ');
    TreeEntry entry{word.value(0),
                    mode_t(word.value(1).toUInt(nullptr, 8)),
                    0,
                    0,
                    QFile::encodeName(base + u'/' + word.value(3)),
                    line.section(u' ', 4),
                    word.size() >= 4};
    const QString account = word.value(2).section(u':', 0, 0);
    if (account == QLatin1String("nobody") || account == QLatin1String("stranger")) {
        entry.owner = account == QLatin1String("nobody") ? Nobody : Stranger;
        entry.group = entry.owner;
    } else if (account != QLatin1String("root")) {
        const passwd *named = ::getpwnam(QFile::encodeName(account).constData());
        entry.valid = entry.valid && named;
        entry.owner = named ? named->pw_uid : 0;
        entry.group = named ? named->pw_gid : 0;
    }
    if (word.value(2).endsWith(QLatin1String(":nogroup"))) {
        entry.group = Nobody;
    }
    return entry;
}

inline int makeEntry(const TreeEntry &entry)
{
    const QByteArray &path = entry.path;
    if (entry.kind == QLatin1String("d")) {
        return ::mkdir(path.constData(), 0700);
    }
    if (entry.kind == QLatin1String("f")) {
        const QByteArray text =
            entry.target.isEmpty() || entry.target == QLatin1String("acl:stranger")
                ? QByteArray("text")
                : entry.target.toUtf8();
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        const bool written =
            fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
        if (fd >= 0) {
            ::close(fd);
        }
        return written ? 0 : -1;
    }
    if (entry.kind == QLatin1String("p")) {
        return ::mkfifo(path.constData(), 0600);
    }
    if (entry.kind == QLatin1String("l")) {
        return ::symlink(QFile::encodeName(entry.target).constData(), path.constData());
    }
    return -1;
}

inline bool makeTree(const QString &base, const QStringList &lines, const Placeholders &values = {})
{
    for (const QString &line : lines) {
        const TreeEntry entry = treeEntry(base, filled(line, values));
        const QByteArray &path = entry.path;
        if (!entry.valid || makeEntry(entry) != 0
            || ::lchown(path.constData(), entry.owner, entry.group) != 0
            || (entry.kind != QLatin1String("l") && ::chmod(path.constData(), entry.mode) != 0)) {
            qWarning("cannot make %s", path.constData());
            return false;
        }
        if (entry.target == QLatin1String("acl:stranger")
            && !grantWrite(path, entry.mode, Stranger)) {
            qWarning("cannot give %s an ACL", path.constData());
            return false;
        }
    }
    return true;
}

// Changes a tree made by makeTree, with lines of the same form: an entry
// there gets the owner and mode given (a file keeps its text), a link the
// target given, and one not there is made; KIND m moves PATH to TARGET,
// and KIND r removes PATH (a file, a link or an empty folder).
inline bool changeTree(const QString &base, const QStringList &lines,
                       const Placeholders &values = {})
{
    for (const QString &given : lines) {
        const QString line = filled(given, values);
        const TreeEntry entry = treeEntry(base, line);
        if (entry.kind == QLatin1String("m")) {
            const QByteArray target = QFile::encodeName(base + u'/' + entry.target);
            if (::rename(entry.path.constData(), target.constData()) != 0) {
                return false;
            }
            continue;
        }
        if (entry.kind == QLatin1String("r")) {
            if (::remove(entry.path.constData()) != 0) {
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
        } else if (!entry.valid || ::lchown(entry.path.constData(), entry.owner, entry.group) != 0
                   || ::chmod(entry.path.constData(), entry.mode) != 0) {
            qWarning("cannot change %s", entry.path.constData());
            return false;
        }
    }
    return true;
}

} // namespace TestSupport
