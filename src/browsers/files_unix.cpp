#include "browsers/files.h"

#include "system/path_walk.h"

#include <QFile>

#include <sys/stat.h>

FileRead readBoundedFile(const QString &path, qint64 limit, QByteArray *content)
{
    // Whoever owns it: what is read is judged by its reader.
    switch (readFileUnder(QFile::encodeName(path), limit, PathPolicy::anyone(), content)) {
    case WalkRead::Read:
        return FileRead::Read;
    case WalkRead::Missing:
        return FileRead::Missing;
    case WalkRead::NotRegular:
        return FileRead::NotRegular;
    case WalkRead::TooLarge:
        return FileRead::TooLarge;
    case WalkRead::Unreadable:
    case WalkRead::Refused:
        break;
    }
    return FileRead::Unreadable;
}

bool somethingAt(const QString &path)
{
    struct stat info;
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString changeableByOthers(const QString &path)
{
    return changeableUnder(QFile::encodeName(path), PathPolicy::rootAlone());
}

QString changeableByOthersOrMissing(const QString &path)
{
    QByteArray ignored;
    QString why;
    switch (readFileUnder(QFile::encodeName(path), 0, PathPolicy::rootAlone(), &ignored, &why)) {
    case WalkRead::Refused:
        return why;
    case WalkRead::Missing:
        return QStringLiteral("%1 was not there when it was checked").arg(path);
    case WalkRead::Unreadable:
        // The walk failed (too many links, no descriptor left): what it did
        // not reach, it did not find unchangeable.
        return why.isEmpty() ? QStringLiteral("%1 cannot be examined").arg(path) : why;
    case WalkRead::Read:
    case WalkRead::NotRegular:
    case WalkRead::TooLarge:
        break;
    }
    return {};
}

bool replaceFile(const QString &path, const QByteArray &content, int mode, QString *error)
{
    return writeFileUnder(QFile::encodeName(path), content, mode, PathPolicy::actingAccount(),
                          error);
}
