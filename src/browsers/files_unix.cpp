#include "browsers/files.h"

#include "system/local_accounts.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

} // namespace

FileRead readBoundedFile(const QString &path, qint64 limit, QByteArray *content)
{
    content->clear();
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int descriptor =
        open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor == -1) {
        return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
    }
    const auto finish = [descriptor](FileRead result) {
        close(descriptor);
        return result;
    };
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        return finish(FileRead::Unreadable);
    }
    if (!S_ISREG(info.st_mode)) {
        return finish(FileRead::NotRegular);
    }
    if (info.st_size > limit) {
        return finish(FileRead::TooLarge);
    }
    // The file may still grow while it is read: the limit holds all the same.
    char chunk[4096];
    for (;;) {
        const ssize_t count = read(descriptor, chunk, sizeof chunk);
        if (count == -1 && errno == EINTR) {
            continue;
        }
        if (count == 0) {
            return finish(FileRead::Read);
        }
        if (count == -1 || content->size() + count > limit) {
            content->clear();
            return finish(count == -1 ? FileRead::Unreadable : FileRead::TooLarge);
        }
        content->append(chunk, count);
    }
}

bool somethingAt(const QString &path)
{
    struct stat info;
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString changeableByOthers(const QString &path)
{
    // Of a path yet to be made, the part that is there decides.
    QByteArray there = QFile::encodeName(path);
    struct stat status;
    while (lstat(there.constData(), &status) != 0 && errno == ENOENT && there.contains('/')
           && there != "/") {
        const qsizetype slash = there.lastIndexOf('/');
        there.truncate(slash == 0 ? 1 : slash);
    }
    char *resolved = realpath(there.constData(), nullptr);
    if (!resolved) {
        return QStringLiteral("%1 cannot be resolved").arg(path);
    }
    QByteArray place(resolved);
    std::free(resolved);
    // From the file up to "/": each must be root's, and writable by root
    // alone. A sticky folder writable by all (/tmp) is safe for what root
    // owns in it: nobody else may rename or remove that.
    bool first = true;
    for (;;) {
        struct stat info;
        if (lstat(place.constData(), &info) != 0) {
            return QStringLiteral("%1 cannot be examined").arg(QFile::decodeName(place));
        }
        const QString shown = QFile::decodeName(place);
        if (info.st_uid != 0) {
            return QStringLiteral("%1 can be changed by %2").arg(shown, accountName(info.st_uid));
        }
        const bool stickyFolder = !first && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX);
        if ((info.st_mode & S_IWOTH) && !stickyFolder) {
            return QStringLiteral("%1 can be changed by anyone").arg(shown);
        }
        if ((info.st_mode & S_IWGRP) && info.st_gid != 0 && !stickyFolder) {
            return QStringLiteral("%1 can be changed by the group %2")
                .arg(shown, groupName(info.st_gid));
        }
        if (place == "/") {
            return {};
        }
        const qsizetype slash = place.lastIndexOf('/');
        place.truncate(slash == 0 ? 1 : slash);
        first = false;
    }
}

bool replaceFile(const QString &path, const QByteArray &content, int mode, QString *error)
{
    // A new file beside the old one, renamed over it: rename replaces a link
    // instead of following it, and readers never see a half-written file.
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor == -1) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const char *data = content.constData();
    qsizetype left = content.size();
    bool written = fchmod(descriptor, mode_t(mode)) == 0;
    while (written && left > 0) {
        const ssize_t count = write(descriptor, data, size_t(left));
        if (count == -1 && errno == EINTR) {
            continue;
        }
        written = count > 0;
        data += written ? count : 0;
        left -= written ? count : 0;
    }
    const int savedErrno = errno;
    if (close(descriptor) != 0 || !written
        || rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(written ? errno : savedErrno));
        unlink(temporary.constData());
        return false;
    }
    return true;
}
