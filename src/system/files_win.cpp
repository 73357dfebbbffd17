#include "system/files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString changeableByOthers(const QString &)
{
    return {};
}

FileRead readBoundedFile(const QString &path, qint64 limit, QByteArray *content)
{
    content->clear();
    const QFileInfo info(path);
    if (!info.exists()) {
        return FileRead::Missing;
    }
    if (!info.isFile()) {
        return FileRead::NotRegular;
    }
    if (info.size() > limit) {
        return FileRead::TooLarge;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return FileRead::Unreadable;
    }
    const QByteArray text = file.read(limit + 1);
    if (text.size() > limit) {
        return FileRead::TooLarge;
    }
    *content = text;
    return FileRead::Read;
}

FileRead readBoundedFileJudged(const QString &path, qint64 limit, QByteArray *content,
                               QString *changeable)
{
    changeable->clear();
    return readBoundedFile(path, limit, content);
}

FileRead readOwnFile(const QString &path, qint64 limit, QByteArray *content, QString *why)
{
    // Each account's files are its own: nothing to judge.
    why->clear();
    return readBoundedFile(path, limit, content);
}

bool somethingAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool replaceFile(const QString &path, const QByteArray &content, int, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()
        || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
