#pragma once

#include <QByteArray>
#include <QString>

// Files that another program or person controls, read without trusting
// them, and written so that no reader ever sees half a file. Each
// platform's own file implements them (files_unix.cpp, files_win.cpp); on
// Unix they are thin uses of the one walk of system/path_walk.h.

enum class FileRead
{
    Read,
    Missing,
    NotRegular, // a folder, FIFO, device or socket, after links
    TooLarge,
    Unreadable,
};

// Manifests, policy files and wrappers are small; anything larger than this
// is not one.
constexpr qint64 MaxReadFileLength = 1048576;

// Why a file of at most MaxReadFileLength bytes was not read, as reports
// say it, where the read itself tells: a file that is no regular one, or
// too large. Empty otherwise: the caller knows more (who could change it,
// the system's error).
inline QString fileReadReason(FileRead read)
{
    switch (read) {
    case FileRead::NotRegular:
        return QStringLiteral("it is not a regular file");
    case FileRead::TooLarge:
        return QStringLiteral("it is larger than 1 MiB");
    case FileRead::Read:
    case FileRead::Missing:
    case FileRead::Unreadable:
        break;
    }
    return {};
}

// Reads a file that another program or person controls: only a regular
// file (after links) of at most `limit` bytes, opened so that a FIFO cannot
// block. Never waits and never holds more than `limit` bytes.
FileRead readBoundedFile(const QString &path, qint64 limit, QByteArray *content);

// The same, and in the same walk, on the very places read through, who
// besides the administrator could have changed what was read: in
// `changeable`, the text changeableByOthers would give, or empty. What is
// judged is then what was read, not a file put at its name since.
FileRead readBoundedFileJudged(const QString &path, qint64 limit, QByteArray *content,
                               QString *changeable);

// Reads, as readBoundedFile does, a file of the acting account's own: on
// Unix only where it and every folder above it are the account's or root's
// and writable by nobody else, so that nothing another account wrote, or
// could have put there, is read. Where that refused it (Unreadable), `why`
// names the first place and the account that could change it; else empty.
FileRead readOwnFile(const QString &path, qint64 limit, QByteArray *content, QString *why);

#ifndef Q_OS_WIN
// What a walk's read (system/path_walk.h) comes to as one of these: a place
// the policy refused is one that could not be read.
enum class WalkRead;
FileRead fileReadOf(WalkRead read);
#endif

// Whether anything, even a dangling link, is at `path`.
bool somethingAt(const QString &path);

// Replaces whatever is at `path` (a link included: it is replaced, never
// written through) with `content` and the given permissions (Unix; the
// umask plays no part), in one step: a reader sees the old file or the
// new one. Fails, with the reason, where the folder cannot be written, or
// where a folder on the way is not the acting account's or root's alone.
bool replaceFile(const QString &path, const QByteArray &content, int mode, QString *error);

// Who besides the administrator could change `path` (the file, every
// folder above it, and every link on the way with the folder it lies in;
// of a path yet to be made, the part that is there): a text naming the
// first such place and account, or empty when there is none. On Unix,
// root writing or running anything for itself asks this first; Windows has
// no such case.
QString changeableByOthers(const QString &path);
