#include "system/files.h"

#include "system/path_walk.h"

#include <QFile>

#include <sys/stat.h>

FileRead fileReadOf(WalkRead read)
{
    switch (read) {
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

FileRead readBoundedFile(const QString &path, qint64 limit, QByteArray *content)
{
    // Whoever owns it: what is read is judged by its reader.
    return fileReadOf(readFileUnder(QFile::encodeName(path), limit, PathPolicy::anyone(), content));
}

FileRead readBoundedFileJudged(const QString &path, qint64 limit, QByteArray *content,
                               QString *changeable)
{
    const JudgedRead judged =
        readJudgedUnder(QFile::encodeName(path), limit, PathPolicy::rootAlone(), content);
    *changeable = judged.changeable;
    return fileReadOf(judged.read);
}

FileRead readOwnFile(const QString &path, qint64 limit, QByteArray *content, QString *why)
{
    QString error;
    const WalkRead read =
        readFileUnder(QFile::encodeName(path), limit, PathPolicy::actingAccount(), content, &error);
    *why = read == WalkRead::Refused ? error : QString();
    return fileReadOf(read);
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

bool replaceFile(const QString &path, const QByteArray &content, int mode, QString *error)
{
    return writeFileUnder(QFile::encodeName(path), content, mode, PathPolicy::actingAccount(),
                          error);
}
