#include "register/installation.h"

#include "browsers/files.h"
#include "browsers/manifest.h"
#include "ostrel_names.h"
#include "register/registration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

const QString manifestName = QStringLiteral(OSTREL_NATIVE_HOST_NAME ".json");
const QStringList kinds{QStringLiteral("chromium"), QStringLiteral("firefox")};

// Records and lists can be long, but not without bound.
constexpr qint64 MaxRecordLength = 16 * MaxReadFileLength;

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

void warn(const QString &text)
{
    printLine(stderr, QStringLiteral("ostrel-browser-tunnel-register: ") + text);
}

bool fail(const QString &text)
{
    printLine(stderr, QStringLiteral("failed: ") + text);
    return false;
}

// What the record for all users names: the links made, and the folders
// made for them, in the order made.
struct Record
{
    QList<QByteArray> links;
    QList<QByteArray> folders;
    bool oldForm = false; // read from the text files of earlier versions
};

QString recordOfLinks(const Installation &installation)
{
    return installation.state + QStringLiteral("/made-links");
}
QString recordOfFolders(const Installation &installation)
{
    return installation.state + QStringLiteral("/made-folders");
}
// Earlier versions' text records: "LINK TARGET" lines, and a folder a line.
QString oldRecordOfLinks(const Installation &installation)
{
    return installation.state + QStringLiteral("/created-links");
}
QString oldRecordOfFolders(const Installation &installation)
{
    return installation.state + QStringLiteral("/created-folders");
}

// Reads one record file through the walk: false, with a "failed:" line,
// where it is there but cannot be had.
bool readRecordFile(const QString &path, QByteArray *text)
{
    QString error;
    switch (readFileUnder(bytes(path), MaxRecordLength, PathPolicy::rootAlone(), text, &error)) {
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
    return fail(QStringLiteral("cannot read %1: %2").arg(path, error));
}

void addOnce(QList<QByteArray> &list, const QByteArray &entry)
{
    if (!entry.isEmpty() && entry.startsWith('/') && !list.contains(entry)) {
        list.append(entry);
    }
}

bool readRecord(const Installation &installation, Record *record)
{
    QByteArray text;
    if (!readRecordFile(recordOfLinks(installation), &text)) {
        return false;
    }
    for (const QByteArray &link : text.split('\0')) {
        addOnce(record->links, link);
    }
    if (!readRecordFile(recordOfFolders(installation), &text)) {
        return false;
    }
    for (const QByteArray &folder : text.split('\0')) {
        addOnce(record->folders, folder);
    }
    // An upgrade from a version whose record was text: read once, so that
    // unregistering still takes away what that version made; the next
    // record written is in the new form, and the old files go with it.
    // Which target the old lines name plays no part: a link is removed
    // only while it leads to our manifest.
    if (!readRecordFile(oldRecordOfLinks(installation), &text)) {
        return false;
    }
    record->oldForm = !text.isEmpty();
    for (const QByteArray &line : text.split('\n')) {
        // The target, our manifest, holds no space; a link's folder may.
        const qsizetype space = line.lastIndexOf(' ');
        addOnce(record->links, space < 0 ? line : line.left(space));
    }
    if (!readRecordFile(oldRecordOfFolders(installation), &text)) {
        return false;
    }
    record->oldForm |= !text.isEmpty();
    for (const QByteArray &folder : text.split('\n')) {
        addOnce(record->folders, folder);
    }
    return true;
}

QByteArray joinedRecord(const QList<QByteArray> &entries)
{
    QByteArray text;
    for (const QByteArray &entry : entries) {
        text += entry + '\0';
    }
    return text;
}

// Writes the record whole, then takes away the old form's files.
bool writeRecord(const Installation &installation, const Record &record)
{
    const PathPolicy policy = PathPolicy::rootAlone();
    QString error;
    MadeFolders made; // the state folder, which unregistering removes where empty
    for (const auto &[path, entries] :
         {std::pair{recordOfLinks(installation), &record.links},
          std::pair{recordOfFolders(installation), &record.folders}}) {
        if (!writeFileUnder(bytes(path), joinedRecord(*entries), 0644, policy, &error, &made)) {
            return fail(QStringLiteral("cannot note what was made in %1: %2").arg(path, error));
        }
    }
    for (const QString &old : {oldRecordOfLinks(installation), oldRecordOfFolders(installation)}) {
        if (!removeUnder(bytes(old), policy, &error)) {
            return fail(QStringLiteral("cannot remove %1: %2").arg(old, error));
        }
    }
    return true;
}

// Whether a folder is at `path`. Of the walk's answers only a folder (or a
// FIFO or device, which making a folder in it then reports) is neither
// read as a file nor missing; a place root does not have alone counts as
// there, so that trying it says why it is skipped.
bool folderThere(const QByteArray &path)
{
    QByteArray ignored;
    const WalkRead read = readFileUnder(path, 0, PathPolicy::rootAlone(), &ignored);
    return read == WalkRead::NotRegular || read == WalkRead::Refused;
}

// Whether anything is at `path`: a file, a folder or a link, dangling or
// not. Where the walk is refused, `error` says why.
bool somethingAt(const QByteArray &path, QString *error)
{
    const PathPolicy policy = PathPolicy::rootAlone();
    if (readLinkUnder(path, policy, nullptr)) {
        return true;
    }
    QByteArray ignored;
    switch (readFileUnder(path, 0, policy, &ignored, error)) {
    case WalkRead::Read:
    case WalkRead::NotRegular:
    case WalkRead::TooLarge:
        return true;
    case WalkRead::Missing:
    case WalkRead::Unreadable:
        error->clear();
        return false;
    case WalkRead::Refused:
        return false;
    }
    return false;
}

// The manifest a link for `kind` leads to, and whether `kind` is one of ours.
std::optional<QByteArray> targetFor(const Installation &installation, const QByteArray &kind)
{
    const QString name = QString::fromLatin1(kind);
    if (!kinds.contains(name)) {
        return std::nullopt;
    }
    return bytes(installation.manifest(name));
}

// The installation's manifests must be root's alone, and name a host that
// is: every browser of every user would run it.
bool manifestsFitForAll(const Installation &installation, const QList<QJsonObject> &fromTemplates)
{
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        const QString file = installation.manifest(kinds[i]);
        QJsonObject manifest;
        if (i < fromTemplates.size()) {
            manifest = fromTemplates[i];
        } else {
            QByteArray text;
            QString error;
            if (readFileUnder(bytes(file), MaxReadFileLength, PathPolicy::rootAlone(), &text,
                              &error)
                != WalkRead::Read) {
                return fail(QStringLiteral("cannot use %1: %2").arg(file, error));
            }
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
                return fail(QStringLiteral("%1 is not a manifest: reinstall the host").arg(file));
            }
            manifest = document.object();
        }
        const QString host = manifest.value(QLatin1String("path")).toString();
        QString error;
        if (!QDir::isAbsolutePath(host)
            || !openProgramUnder(bytes(host), PathPolicy::rootAlone(), &error).valid()) {
            return fail(QStringLiteral("the host %1 that %2 names cannot be registered for all "
                                       "users: %3")
                            .arg(host, file, error));
        }
    }
    return true;
}

// The manifests written from templates, or none where there are no
// templates; false where they cannot be had.
bool manifestsFromTemplates(const Installation &installation, const PathPolicy &policy,
                            QList<QJsonObject> *manifests)
{
    manifests->clear();
    for (const QString &kind : kinds) {
        const QString file = installation.manifestTemplate(kind);
        QByteArray text;
        QString error;
        const WalkRead read = readFileUnder(bytes(file), MaxReadFileLength, policy, &text, &error);
        if (read == WalkRead::Missing && manifests->isEmpty()) {
            return true; // an installation with its manifests ready
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
        if (read != WalkRead::Read) {
            return fail(QStringLiteral("cannot use %1: %2").arg(file, error));
        }
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            return fail(QStringLiteral("%1 is not a manifest template").arg(file));
        }
        QJsonObject manifest = document.object();
        manifest.insert(QStringLiteral("path"), installation.host);
        manifests->append(manifest);
    }
    return true;
}

int linkForAllUsers(const Installation &installation, bool dryRun)
{
    const PathPolicy policy = PathPolicy::rootAlone();
    QList<QJsonObject> fromTemplates;
    if (!manifestsFromTemplates(installation, policy, &fromTemplates)
        || !manifestsFitForAll(installation, fromTemplates)
        || !writeManifestsFromTemplates(installation, policy, dryRun)) {
        return 1;
    }
    QByteArray list;
    QString error;
    switch (readFileUnder(bytes(installation.list), MaxRecordLength, policy, &list, &error)) {
    case WalkRead::Read:
        break;
    case WalkRead::Missing:
        return 0; // nothing to link for this installation
    case WalkRead::NotRegular:
    case WalkRead::TooLarge:
    case WalkRead::Unreadable:
    case WalkRead::Refused:
        fail(QStringLiteral("cannot read %1: %2").arg(installation.list, error));
        return 1;
    }
    Record record;
    if (!readRecord(installation, &record)) {
        return 1;
    }
    const qsizetype linksBefore = record.links.size();
    const qsizetype foldersBefore = record.folders.size();
    for (const QByteArray &line : list.split('\n')) {
        // "KIND FOLDER": the folder is all after the first space, spaces
        // and all.
        const qsizetype space = line.indexOf(' ');
        if (line.trimmed().isEmpty()) {
            continue;
        }
        const QByteArray kind = line.left(space);
        const QByteArray folder = space < 0 ? QByteArray() : line.mid(space + 1);
        const std::optional<QByteArray> target = targetFor(installation, kind);
        if (!target || !folder.startsWith('/')) {
            warn(QStringLiteral("skipped the line \"%1\" of %2: not KIND FOLDER")
                     .arg(QFile::decodeName(line), installation.list));
            continue;
        }
        const QByteArray link = folder + '/' + bytes(manifestName);
        const QString shown = QFile::decodeName(link);
        if (kind == "firefox") {
            // /usr/lib/mozilla/... where the system has /usr/lib; a kin's
            // own folder (/usr/lib/librewolf) where that browser is there.
            QByteArray above = folder.left(folder.lastIndexOf('/'));
            if (above.endsWith("/mozilla")) {
                above = above.left(above.lastIndexOf('/'));
            }
            if (!folderThere(above)) {
                continue;
            }
        }
        // What is there already, an administrator's own manifest or link
        // above all, is left alone and never noted.
        if (somethingAt(link, &error)) {
            continue;
        }
        if (!error.isEmpty()) {
            warn(QStringLiteral("skipped %1: %2").arg(shown, error));
            continue;
        }
        if (dryRun) {
            printLine(stdout,
                      QStringLiteral("would link %1 to %2").arg(shown, QFile::decodeName(*target)));
            continue;
        }
        // One folder that cannot be had stops nothing else.
        MadeFolders made;
        const bool folderMade = makeFoldersUnder(folder, 0755, policy, &made, &error);
        for (const QByteArray &entry : std::as_const(made)) {
            addOnce(record.folders, entry);
        }
        if (!folderMade || !makeLinkUnder(link, *target, policy, &error)) {
            warn(QStringLiteral("skipped %1: %2").arg(shown, error));
            continue;
        }
        addOnce(record.links, link);
        printLine(stdout, QStringLiteral("linked %1").arg(shown));
    }
    const bool changed = record.links.size() != linksBefore
                         || record.folders.size() != foldersBefore || record.oldForm;
    if (!dryRun && changed && !writeRecord(installation, record)) {
        return 1;
    }
    return 0;
}

int unlinkForAllUsers(const Installation &installation, bool dryRun)
{
    const PathPolicy policy = PathPolicy::rootAlone();
    Record record;
    if (!readRecord(installation, &record)) {
        return 1;
    }
    QList<QByteArray> targets;
    for (const QString &kind : kinds) {
        targets.append(bytes(installation.manifest(kind)));
    }
    // Whatever the record says, only a link that leads to our manifest
    // goes: a record naming /etc/passwd, or another link, removes nothing.
    for (const QByteArray &link : std::as_const(record.links)) {
        const QString shown = QFile::decodeName(link);
        QString error;
        if (dryRun) {
            const std::optional<QByteArray> target = readLinkUnder(link, policy, &error);
            if (target && targets.contains(*target)) {
                printLine(stdout, QStringLiteral("would remove %1").arg(shown));
            }
            continue;
        }
        LinkRemoval removal = LinkRemoval::Kept;
        for (const QByteArray &target : std::as_const(targets)) {
            removal = removeLinkUnder(link, target, policy, &error);
            if (removal != LinkRemoval::Kept) {
                break;
            }
        }
        switch (removal) {
        case LinkRemoval::Removed:
            printLine(stdout, QStringLiteral("removed %1").arg(shown));
            break;
        case LinkRemoval::NotThere:
            break;
        case LinkRemoval::Kept:
            warn(QStringLiteral("kept %1: it does not lead to our manifest").arg(shown));
            break;
        case LinkRemoval::Failed:
            warn(QStringLiteral("kept %1: %2").arg(shown, error));
            break;
        }
    }
    // Deepest first, so that a folder is empty by the time its turn comes;
    // one not empty holds something else now, and stays.
    QList<QByteArray> folders = record.folders;
    std::sort(folders.begin(), folders.end(), std::greater<>());
    for (const QByteArray &folder : std::as_const(folders)) {
        const QString shown = QFile::decodeName(folder);
        QString ignored;
        if (dryRun) {
            printLine(stdout, QStringLiteral("would remove the folder %1, where empty").arg(shown));
        } else if (folderThere(folder) && removeEmptyFolderUnder(folder, policy, &ignored)) {
            printLine(stdout, QStringLiteral("removed the folder %1").arg(shown));
        }
    }
    int status = 0;
    for (const QString &file : {recordOfLinks(installation), recordOfFolders(installation),
                                oldRecordOfLinks(installation), oldRecordOfFolders(installation)}) {
        QByteArray ignored;
        if (readFileUnder(bytes(file), 0, policy, &ignored) == WalkRead::Missing) {
            continue;
        }
        QString error;
        if (dryRun) {
            printLine(stdout, QStringLiteral("would remove %1").arg(file));
        } else if (!removeUnder(bytes(file), policy, &error)) {
            fail(QStringLiteral("cannot remove %1: %2").arg(file, error));
            status = 1;
        }
    }
    QString ignored;
    if (!dryRun) {
        removeEmptyFolderUnder(bytes(installation.state), policy, &ignored);
    }
    return status;
}

} // namespace

Installation::Installation(const QString &given)
    : prefix(given.isEmpty() ? QDir::cleanPath(QCoreApplication::applicationDirPath()
                                               + QStringLiteral("/" OSTREL_PREFIX_FROM_PROGRAM))
                             : QDir::cleanPath(given)),
      data(prefix + QStringLiteral("/" OSTREL_DATA_FROM_PREFIX)),
      host(prefix + QStringLiteral("/" OSTREL_HOST_FROM_PREFIX)),
      // A package's notes go where packages keep their state; any other
      // installation keeps them inside its prefix.
      state(prefix == QLatin1String("/usr") ? QStringLiteral("/var/lib/ostrel-browser-tunnel")
                                            : prefix + QStringLiteral("/state")),
      list(data + QStringLiteral("/system-manifest-links"))
{}

QString Installation::manifest(const QString &kind) const
{
    return data + u'/' + kind + u'/' + manifestName;
}

QString Installation::manifestTemplate(const QString &kind) const
{
    return data + QStringLiteral("/manifest-templates/") + kind + u'/' + manifestName;
}

bool writeManifestsFromTemplates(const Installation &installation, const PathPolicy &policy,
                                 bool dryRun)
{
    QList<QJsonObject> manifests;
    if (!manifestsFromTemplates(installation, policy, &manifests)) {
        return false;
    }
    for (qsizetype i = 0; i < manifests.size(); ++i) {
        const QString file = installation.manifest(kinds[i]);
        QString error;
        if (dryRun) {
            printLine(stdout, QStringLiteral("would write %1").arg(file));
        } else if (writeFileUnder(bytes(file), manifestText(manifests[i]), 0644, policy, &error)) {
            printLine(stdout, QStringLiteral("wrote %1").arg(file));
        } else {
            return fail(QStringLiteral("cannot write %1: %2").arg(file, error));
        }
    }
    return true;
}

int registerForAllUsers(const Installation &installation, bool unregister, bool dryRun)
{
    if (geteuid() != 0) {
        fail(QStringLiteral("--system needs root: it registers the host for every user"));
        return 1;
    }
    // Everything below the prefix is reached through it, and every browser
    // of every user would run what it leads to.
    if (const QString why = changeableUnder(bytes(installation.prefix), PathPolicy::rootAlone());
        !why.isEmpty()) {
        fail(QStringLiteral("the prefix %1 is not root's alone: %2").arg(installation.prefix, why));
        return 1;
    }
    const int status = unregister ? unlinkForAllUsers(installation, dryRun)
                                  : linkForAllUsers(installation, dryRun);
    std::fflush(stdout);
    return status;
}
