#include "register/installation.h"

#include "browsers/manifest.h"
#include "ostrel_names.h"
#include "register/registration.h"
#include "register/steps.h"
#include "system/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

RecordFiles recordOf(const Installation &installation)
{
    // Earlier versions' text records: "LINK TARGET" lines, and a folder a line.
    return {installation.state + QStringLiteral("/made-links"),
            installation.state + QStringLiteral("/made-folders"),
            installation.state + QStringLiteral("/created-links"),
            installation.state + QStringLiteral("/created-folders")};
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
QString unfitForAll(const Installation &installation, const QList<QJsonObject> &fromTemplates)
{
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        const QString file = installation.manifest(kinds[i]);
        QJsonObject manifest;
        if (i < fromTemplates.size()) {
            manifest = fromTemplates[i];
        } else {
            QByteArray text;
            QString error;
            const WalkRead read = readFileUnder(bytes(file), MaxReadFileLength,
                                                PathPolicy::rootAlone(), &text, &error);
            if (read != WalkRead::Read) {
                return QStringLiteral("cannot use %1: %2").arg(file, error);
            }
            const ManifestRead parsed = manifestFrom(FileRead::Read, text);
            if (!parsed.valid) {
                return QStringLiteral("%1 is not a manifest: reinstall the host").arg(file);
            }
            manifest = parsed.manifest;
        }
        const QString host = manifest.value(QLatin1String("path")).toString();
        QString error;
        if (!QDir::isAbsolutePath(host)
            || !openProgramUnder(bytes(host), PathPolicy::rootAlone(), &error).valid()) {
            return QStringLiteral("the host %1 that %2 names cannot be registered for all "
                                  "users: %3")
                .arg(host, file, error);
        }
    }
    return {};
}

// The manifests written from templates, or none where there are no
// templates; the reason where they cannot be had.
QString manifestsFromTemplates(const Installation &installation, const PathPolicy &policy,
                               QList<QJsonObject> *manifests)
{
    manifests->clear();
    for (const QString &kind : kinds) {
        const QString file = installation.manifestTemplate(kind);
        QByteArray text;
        QString error;
        const WalkRead read = readFileUnder(bytes(file), MaxReadFileLength, policy, &text, &error);
        if (read == WalkRead::Missing && manifests->isEmpty()) {
            return {}; // an installation with its manifests ready
        }
        if (read != WalkRead::Read) {
            return QStringLiteral("cannot use %1: %2").arg(file, error);
        }
        const ManifestRead parsed = manifestFrom(FileRead::Read, text);
        if (!parsed.valid) {
            return QStringLiteral("%1 is not a manifest template").arg(file);
        }
        QJsonObject manifest = parsed.manifest;
        manifest.insert(QStringLiteral("path"), installation.host);
        manifests->append(manifest);
    }
    return {};
}

// The installation's list: "KIND FOLDER" lines, the folder all after the
// first space, spaces and all; nothing where there is no list. The
// reason where it cannot be read.
QString readList(const Installation &installation, QList<std::pair<QByteArray, QByteArray>> *lines)
{
    QByteArray list;
    QString error;
    switch (readFileUnder(bytes(installation.list), MaxRecordLength, PathPolicy::rootAlone(), &list,
                          &error)) {
    case WalkRead::Read:
        break;
    case WalkRead::Missing:
        return {};
    case WalkRead::NotRegular:
    case WalkRead::TooLarge:
    case WalkRead::Unreadable:
    case WalkRead::Refused:
        return QStringLiteral("cannot read %1: %2").arg(installation.list, error);
    }
    for (const QByteArray &line : list.split('\n')) {
        if (!line.trimmed().isEmpty()) {
            const qsizetype space = line.indexOf(' ');
            lines->append({line.left(space), space < 0 ? QByteArray() : line.mid(space + 1)});
        }
    }
    return {};
}

// The folder that must be there for a Firefox-family line to be linked:
// /usr/lib for /usr/lib/mozilla/..., where the system has its own; a kin's
// own folder (/usr/lib/librewolf) where that browser is there.
QByteArray firefoxTop(const QByteArray &folder)
{
    QByteArray above = folder.left(folder.lastIndexOf('/'));
    if (above.endsWith("/mozilla")) {
        above = above.left(above.lastIndexOf('/'));
    }
    return above;
}

// The step for one line of the list: a link where nothing is yet, or
// nothing; a warning where the line or the place will not do.
std::optional<Step> linkStep(const Installation &installation, const QByteArray &kind,
                             const QByteArray &folder)
{
    const std::optional<QByteArray> target = targetFor(installation, kind);
    if (!target || !plainPath(folder)) {
        return Step{step::Warn{
            QStringLiteral("skipped the line \"%1\" of %2: not KIND FOLDER")
                .arg(QFile::decodeName(kind + ' ' + folder).trimmed(), installation.list)}};
    }
    const QByteArray link = folder + '/' + bytes(manifestName);
    if (kind == "firefox" && !folderThere(firefoxTop(folder))) {
        return std::nullopt;
    }
    // What is there already, an administrator's own manifest or link above
    // all, is left alone and never noted.
    QString error;
    if (somethingAt(link, &error)) {
        return std::nullopt;
    }
    if (!error.isEmpty()) {
        return Step{
            step::Warn{QStringLiteral("skipped %1: %2").arg(QFile::decodeName(link), error)}};
    }
    return Step{step::Link{QFile::decodeName(link), *target}};
}

Plan planLinks(const Installation &installation)
{
    Plan plan;
    plan.record = recordOf(installation);
    QList<QJsonObject> fromTemplates;
    plan.refusal = manifestsFromTemplates(installation, PathPolicy::rootAlone(), &fromTemplates);
    if (plan.refusal.isEmpty()) {
        plan.refusal = unfitForAll(installation, fromTemplates);
    }
    QList<std::pair<QByteArray, QByteArray>> lines;
    if (plan.refusal.isEmpty()) {
        plan.refusal = readList(installation, &lines);
    }
    // The record is read as the run will read it: one that cannot be had
    // is said by the dry run too.
    Made record;
    if (plan.refusal.isEmpty()) {
        readRecord(plan.record, &record, &plan.refusal);
    }
    if (!plan.refusal.isEmpty()) {
        return plan;
    }
    // The links lead to these manifests: none is made where they are not.
    for (qsizetype i = 0; i < fromTemplates.size(); ++i) {
        plan.steps.append(
            {step::Write{installation.manifest(kinds[i]), manifestText(fromTemplates[i]), 0644},
             false, true});
    }
    for (const auto &[kind, folder] : std::as_const(lines)) {
        if (const std::optional<Step> link = linkStep(installation, kind, folder)) {
            plan.steps.append(*link);
        }
    }
    return plan;
}

// A folder of the list, as registering for all users may make it: the
// folders from `folder` up to, not including, `top`, which must be there
// already (empty: any that is missing).
struct MakeablePlace
{
    QByteArray folder;
    QByteArray top;
};

QList<MakeablePlace> makeablePlaces(const Installation &installation,
                                    const QList<std::pair<QByteArray, QByteArray>> &lines,
                                    const RecordFiles &files)
{
    const auto folderOf = [](const QString &file) {
        return bytes(file.left(file.lastIndexOf(u'/')));
    };
    QList<MakeablePlace> places{{folderOf(files.links), {}}, {folderOf(files.folders), {}}};
    for (const auto &[kind, folder] : lines) {
        if (!targetFor(installation, kind) || !plainPath(folder)) {
            continue; // never linked
        }
        // Nothing at or above the system's own top folder (/etc) is made.
        const QByteArray top =
            kind == "firefox" ? firefoxTop(folder) : folder.left(folder.indexOf('/', 1));
        places.append({folder, top});
        // Made through a link of root's on the way (/etc/opt leading to
        // /var/opt, say), the folders are noted where they were made. The
        // names are only compared here, never acted through.
        const QString resolved = QFileInfo(QFile::decodeName(folder)).canonicalFilePath();
        const QString resolvedTop = QFileInfo(QFile::decodeName(top)).canonicalFilePath();
        if (!resolved.isEmpty() && (top.isEmpty() || !resolvedTop.isEmpty())) {
            places.append({bytes(resolved), bytes(resolvedTop)});
        }
    }
    return places;
}

// What of the record the registration for all users could have made: a
// link of our manifest's name in a folder of the list, and a folder on
// the way to one (or to the record) that may have been missing. Whatever
// else a record names (edited by hand, or damaged) is named and kept.
bool couldHaveMade(const QByteArray &path, bool link, const QList<MakeablePlace> &places)
{
    return std::any_of(places.cbegin(), places.cend(), [&](const MakeablePlace &place) {
        if (link) {
            return path == place.folder + '/' + bytes(manifestName);
        }
        const bool onTheWay =
            place.folder == path || place.folder.startsWith(QByteArray(path + '/'));
        return onTheWay && path.size() > 1
               && (place.top.isEmpty() || path.startsWith(QByteArray(place.top + '/')));
    });
}

// Whatever the record says, only a link that leads to our manifest goes:
// a record naming /etc/passwd, or another link, removes nothing. The
// executor removes it only while it still does.
std::optional<Step> unlinkStep(const QByteArray &link, const QList<QByteArray> &targets)
{
    QString error;
    const std::optional<QByteArray> target = readLinkUnder(link, PathPolicy::rootAlone(), &error);
    const QString shown = QFile::decodeName(link);
    if (target && targets.contains(*target)) {
        return Step{step::Unlink{shown, targets}};
    }
    if (target) {
        return Step{
            step::Warn{QStringLiteral("kept %1: it does not lead to our manifest").arg(shown)}};
    }
    QString ignored;
    if (!somethingAt(link, &ignored) && ignored.isEmpty()) {
        return std::nullopt; // gone already
    }
    return Step{step::Warn{QStringLiteral("kept %1: %2").arg(shown, error)}};
}

QString keptAsNotOurs(const QByteArray &path)
{
    return QStringLiteral("kept %1: the record names it, but registering for all users makes no "
                          "such place")
        .arg(QFile::decodeName(path));
}

// The links of the record that registering could have made, each while it
// still leads to our manifest; whether one of them cannot be examined now.
bool planRecordedLinks(const Installation &installation, const Made &record,
                       const QList<MakeablePlace> &places, Plan &plan)
{
    QList<QByteArray> targets;
    for (const QString &kind : kinds) {
        targets.append(bytes(installation.manifest(kind)));
    }
    bool unexamined = false;
    for (const QByteArray &link : record.links) {
        if (!couldHaveMade(link, true, places)) {
            plan.steps.append({step::Warn{keptAsNotOurs(link)}});
        } else if (std::optional<Step> unlink = unlinkStep(link, targets)) {
            unexamined |= std::holds_alternative<step::Warn>(unlink->action)
                          && !std::get<step::Warn>(unlink->action)
                                  .text.endsWith(QLatin1String("does not lead to our manifest"));
            plan.steps.append(*unlink);
        }
    }
    return unexamined;
}

Plan planUnlinks(const Installation &installation)
{
    Plan plan;
    const RecordFiles files = recordOf(installation);
    Made record;
    QList<std::pair<QByteArray, QByteArray>> lines;
    if (!readRecord(files, &record, &plan.refusal)
        || !(plan.refusal = readList(installation, &lines)).isEmpty()) {
        return plan;
    }
    const QList<MakeablePlace> places = makeablePlaces(installation, lines, files);
    // A link of ours that cannot be examined now keeps the record: a later
    // run, once the place is root's alone again, still removes it.
    if (planRecordedLinks(installation, record, places, plan)) {
        plan.steps.append({step::Warn{QStringLiteral("kept the record in %1, as a link it names "
                                                     "could not be examined: run this again "
                                                     "once it can")
                                          .arg(installation.state)}});
    } else {
        // The record's own files, then the folders it names.
        for (const QString &file : {files.links, files.folders, files.oldLinks, files.oldFolders}) {
            QByteArray ignored;
            if (readFileUnder(bytes(file), 0, PathPolicy::rootAlone(), &ignored)
                != WalkRead::Missing) {
                plan.steps.append({step::Remove{file}});
            }
        }
    }
    // Deepest first, so that a folder is empty by the time its turn comes;
    // one not empty holds something else now, and stays.
    QList<QByteArray> folders = record.folders;
    if (!folders.contains(bytes(installation.state))) {
        folders.append(bytes(installation.state));
    }
    std::sort(folders.begin(), folders.end(), std::greater<>());
    for (const QByteArray &folder : std::as_const(folders)) {
        plan.steps.append(couldHaveMade(folder, false, places)
                              ? Step{step::RemoveFolder{QFile::decodeName(folder)}}
                              : Step{step::Warn{keptAsNotOurs(folder)}});
    }
    return plan;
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

QList<Step> manifestsFromTemplatesSteps(const Installation &installation, const PathPolicy &policy,
                                        QString *refusal)
{
    QList<QJsonObject> manifests;
    *refusal = manifestsFromTemplates(installation, policy, &manifests);
    QList<Step> steps;
    for (qsizetype i = 0; refusal->isEmpty() && i < manifests.size(); ++i) {
        steps.append(
            {step::Write{installation.manifest(kinds[i]), manifestText(manifests[i]), 0644}});
    }
    return steps;
}

Plan planForAllUsers(const Installation &installation, bool unregister)
{
    if (geteuid() != 0) {
        Plan plan;
        plan.refusal = QStringLiteral("--system needs root: it registers the host for every user");
        return plan;
    }
    // Everything below the prefix is reached through it, and every browser
    // of every user would run what it leads to.
    if (const QString why = changeableUnder(bytes(installation.prefix), PathPolicy::rootAlone());
        !why.isEmpty()) {
        Plan plan;
        plan.refusal =
            QStringLiteral("the prefix %1 is not root's alone: %2").arg(installation.prefix, why);
        return plan;
    }
    return unregister ? planUnlinks(installation) : planLinks(installation);
}
