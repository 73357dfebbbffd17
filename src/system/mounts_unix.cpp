#include "system/mounts.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

// How much of /proc/self/mountinfo is read: some ten thousand mounts.
constexpr qint64 MountInfoLimit = 4 * 1048576;

// A field of /proc/self/mountinfo as the bytes it stands for: the kernel
// writes a space, tab, line feed or backslash in it as an octal escape.
QByteArray unescapedField(const QByteArray &field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    QByteArray bytes;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size() && octal(field.at(i + 1))
            && octal(field.at(i + 2)) && octal(field.at(i + 3))) {
            bytes.append(char(field.mid(i + 1, 3).toInt(nullptr, 8)));
            i += 3;
        } else {
            bytes.append(field.at(i));
        }
    }
    return bytes;
}

// Where the mount that `descriptor` lies on is mounted: found by the
// mount's id where the kernel gives it (5.8 and later), else as the last
// mount of its device. Empty where neither is found.
QByteArray mountPointOf(int descriptor)
{
    struct statx info = {};
    if (statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0) {
        return {};
    }
    const bool byId = (info.stx_mask & STATX_MNT_ID) != 0;
    const QByteArray id = QByteArray::number(qulonglong(info.stx_mnt_id));
    const QByteArray device =
        QByteArray::number(info.stx_dev_major) + ':' + QByteArray::number(info.stx_dev_minor);
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray found;
    // Each line: id, parent's id, major:minor, root, mount point, ...
    for (const QByteArray &line : mounts.read(MountInfoLimit).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 5 && (byId ? fields.at(0) == id : fields.at(2) == device)) {
            found = unescapedField(fields.at(4));
        }
    }
    return found;
}

} // namespace

QString noexecMountOf(int fd)
{
    struct statvfs system = {};
    if (fstatvfs(fd, &system) != 0 || (system.f_flag & ST_NOEXEC) == 0) {
        return {};
    }
    const QByteArray mount = mountPointOf(fd);
    return mount.isEmpty() ? QStringLiteral("a file system mounted noexec")
                           : QFile::decodeName(mount);
}
