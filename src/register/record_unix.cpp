// The record of what registering made, in every scope: NUL-separated
// paths, read and written through the walk as the account the program
// acts for.

#include "register/steps.h"

#include "system/path_walk.h"

#include <QFile>
#include <QSet>

#include <algorithm>

namespace {

// Records can be long, but not without bound.
constexpr qint64 MaxRecordLength = 16 * 1048576;

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

// Each path once, absolute, in the order first named: in one pass, as a
// record may name many.
QList<QByteArray> distinct(const QList<QByteArray> &entries)
{
    QList<QByteArray> kept;
    QSet<QByteArray> seen;
    for (const QByteArray &entry : entries) {
        if (entry.startsWith('/') && !seen.contains(entry)) {
            seen.insert(entry);
            kept.append(entry);
        }
    }
    return kept;
}

// One record file, or nothing where `path` is empty or missing.
bool readRecordFile(const QString &path, QByteArray *text, QString *error)
{
    text->clear();
    if (path.isEmpty()) {
        return true;
    }
    QString why;
    switch (readFileUnder(bytes(path), MaxRecordLength, PathPolicy::actingAccount(), text, &why)) {
    case WalkRead::Read:
        return true;
    case WalkRead::Missing:
        text->clear();
        return true;
    case WalkRead::NotRegular:
    case WalkRead::TooLarge:
    case WalkRead::Unreadable:
    case WalkRead::Refused:
        break;
    }
    *error = QStringLiteral("cannot read %1: %2").arg(path, why);
    return false;
}

QByteArray joined(const QList<QByteArray> &entries)
{
    QByteArray text;
    for (const QByteArray &entry : entries) {
        text += entry + '\0';
    }
    return text;
}

// Writes the record whole, the folders its own files need made first and
// noted in it, then takes away the old form's files.
bool writeRecord(const RecordFiles &files, Made record, QString *error)
{
    const PathPolicy policy = PathPolicy::actingAccount();
    for (const QString &file : {files.links, files.folders}) {
        if (file.isEmpty()) {
            continue;
        }
        const QByteArray path = bytes(file);
        MadeFolders made;
        if (!reachFolder(path.left(path.lastIndexOf('/')), policy, error, &made).valid()) {
            return false;
        }
        for (const QByteArray &folder : std::as_const(made)) {
            record.folders.append(folder);
        }
    }
    record.folders = distinct(record.folders);
    for (const auto &[file, entries] :
         {std::pair{files.links, &record.links}, std::pair{files.folders, &record.folders}}) {
        if (!file.isEmpty()
            && !writeFileUnder(bytes(file), joined(*entries), 0644, policy, error)) {
            *error = QStringLiteral("%1: %2").arg(file, *error);
            return false;
        }
    }
    for (const QString &old : {files.oldLinks, files.oldFolders}) {
        if (!old.isEmpty() && !removeUnder(bytes(old), policy, error)) {
            *error = QStringLiteral("cannot remove %1: %2").arg(old, *error);
            return false;
        }
    }
    return true;
}

// The folders missing above `path`, the highest first, as the executor
// would make them; found by name, as the walk that makes them will go.
QList<QByteArray> missingAbove(const QByteArray &path)
{
    QList<QByteArray> missing;
    QByteArray folder = path.left(path.lastIndexOf('/'));
    QByteArray ignored;
    while (folder.size() > 1
           && readFileUnder(folder, 0, PathPolicy::anyone(), &ignored) == WalkRead::Missing) {
        missing.prepend(folder);
        folder = folder.left(folder.lastIndexOf('/'));
    }
    return missing;
}

} // namespace

// An absolute path with no empty, "." or ".." component: one whose folders
// above it are what its text says, as both the links made and the record
// taken from name them.
bool plainPath(const QByteArray &path)
{
    if (!path.startsWith('/') || path.size() < 2) {
        return false;
    }
    const QList<QByteArray> components = path.mid(1).split('/');
    return std::none_of(components.cbegin(), components.cend(), [](const QByteArray &component) {
        return component.isEmpty() || component == "." || component == "..";
    });
}

bool readRecord(const RecordFiles &files, Made *record, QString *error)
{
    QByteArray text;
    if (!readRecordFile(files.links, &text, error)) {
        return false;
    }
    for (const QByteArray &link : text.split('\0')) {
        record->links.append(link);
    }
    if (!readRecordFile(files.folders, &text, error)) {
        return false;
    }
    for (const QByteArray &folder : text.split('\0')) {
        record->folders.append(folder);
    }
    // An upgrade from a version whose record was text: read once, so that
    // unregistering still takes away what that version made; the next
    // record written is in the new form, and the old files go with it.
    // Which target the old lines name plays no part: a link is removed
    // only while it leads to our manifest.
    if (!readRecordFile(files.oldLinks, &text, error)) {
        return false;
    }
    record->oldForm = !text.isEmpty();
    for (const QByteArray &line : text.split('\n')) {
        // The target, our manifest, holds no space; a link's folder may.
        const qsizetype space = line.lastIndexOf(' ');
        record->links.append(space < 0 ? line : line.left(space));
    }
    if (!readRecordFile(files.oldFolders, &text, error)) {
        return false;
    }
    record->oldForm |= !text.isEmpty();
    for (const QByteArray &folder : text.split('\n')) {
        record->folders.append(folder);
    }
    record->links = distinct(record->links);
    record->folders = distinct(record->folders);
    return true;
}

bool noteBeforeMaking(const Plan &plan, Made *before)
{
    QString error;
    if (!readRecord(plan.record, before, &error)) {
        printLine(stderr,
                  QStringLiteral("failed: ") + error + QStringLiteral(": nothing was done"));
        return false;
    }
    Made about = *before;
    for (const Step &step : plan.steps) {
        QByteArray path;
        if (const auto *write = std::get_if<step::Write>(&step.action)) {
            path = bytes(write->path);
        } else if (const auto *link = std::get_if<step::Link>(&step.action)) {
            path = bytes(link->path);
            about.links.append(path);
        }
        for (const QByteArray &folder : missingAbove(path)) {
            about.folders.append(folder);
        }
    }
    about.links = distinct(about.links);
    about.folders = distinct(about.folders);
    const bool changed = about.links != before->links || about.folders != before->folders;
    if ((changed || before->oldForm) && !writeRecord(plan.record, about, &error)) {
        printLine(stderr, QStringLiteral("failed: cannot note what is about to be made in %1: "
                                         "nothing was done")
                              .arg(error));
        return false;
    }
    return true;
}

bool noteMade(const Plan &plan, const Made &before, const Made &made)
{
    Made record = before;
    for (const QByteArray &link : made.links) {
        record.links.append(link);
    }
    for (const QByteArray &folder : made.folders) {
        record.folders.append(folder);
    }
    // The record as read now holds what was about to be made as well: the
    // folders made for the record itself are among it, and stay.
    Made noted;
    QString error;
    if (readRecord(plan.record, &noted, &error)) {
        for (const QByteArray &folder : std::as_const(noted.folders)) {
            if (!folder.isEmpty()
                && (plan.record.folders.startsWith(QFile::decodeName(folder) + u'/')
                    || plan.record.links.startsWith(QFile::decodeName(folder) + u'/'))) {
                record.folders.append(folder);
            }
        }
    }
    record.links = distinct(record.links);
    record.folders = distinct(record.folders);
    if (record.links == noted.links && record.folders == noted.folders) {
        return true;
    }
    if (!writeRecord(plan.record, record, &error)) {
        printLine(stderr, QStringLiteral("failed: cannot note what was made in %1").arg(error));
        return false;
    }
    return true;
}
