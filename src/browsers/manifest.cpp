#include "browsers/manifest.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QList>

namespace {

const QByteArray spawnPrefix = QByteArrayLiteral("exec flatpak-spawn --host ");
const QByteArray spawnSuffix = QByteArrayLiteral(" \"$@\"");

// A word for sh, as it is: in single quotes, each quote written '\''.
QByteArray shellWord(const QString &text)
{
    QByteArray word = text.toUtf8();
    word.replace('\'', QByteArrayLiteral("'\\''"));
    return '\'' + word + '\'';
}

} // namespace

ManifestRead manifestFrom(FileRead read, const QByteArray &text)
{
    ManifestRead result;
    result.read = read;
    if (read != FileRead::Read) {
        return result;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    result.valid = error.error == QJsonParseError::NoError && document.isObject();
    result.manifest = document.object();
    return result;
}

ManifestRead readManifest(const QString &path, QString *changeable)
{
    QByteArray text;
    const FileRead read = changeable
                              ? readBoundedFileJudged(path, MaxReadFileLength, &text, changeable)
                              : readBoundedFile(path, MaxReadFileLength, &text);
    return manifestFrom(read, text);
}

QByteArray manifestText(const QJsonObject &manifest)
{
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented);
}

QByteArray wrapperText(const QString &host)
{
    return QByteArrayLiteral("#!/bin/sh\n") + wrapperMarker + '\n' + spawnPrefix + shellWord(host)
           + spawnSuffix + '\n';
}

bool isOurWrapper(const QByteArray &text)
{
    const QList<QByteArray> lines = text.left(4096).split('\n');
    for (qsizetype i = 0; i < 3 && i < lines.size(); ++i) {
        if (lines.at(i) == wrapperMarker) {
            return true;
        }
    }
    return false;
}

QString hostOfWrapper(const QByteArray &text)
{
    if (!isOurWrapper(text)) {
        return {};
    }
    // The single-quoted word after the prefix, to the suffix at the end of
    // its line: what wrapperText writes, read back exactly.
    const qsizetype start = text.indexOf(QByteArray('\n' + spawnPrefix));
    if (start < 0) {
        return {};
    }
    QByteArray host;
    qsizetype i = start + 1 + spawnPrefix.size();
    for (;;) {
        if (i >= text.size() || text.at(i) != '\'') {
            return {};
        }
        const qsizetype close = text.indexOf('\'', i + 1);
        if (close < 0) {
            return {};
        }
        host += text.mid(i + 1, close - i - 1);
        i = close + 1;
        if (text.mid(i, 2) != "\\'") {
            break;
        }
        host += '\'';
        i += 2;
    }
    if (text.mid(i, spawnSuffix.size() + 1) != QByteArray(spawnSuffix + '\n')) {
        return {};
    }
    return QString::fromUtf8(host);
}
