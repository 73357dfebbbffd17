#include "register/registration.h"

#include "browsers/browser_table.h"
#include "browsers/flatpak_rights.h"
#include "browsers/manifest.h"
#include "ostrel_names.h"
#include "register/installation.h"
#include "register/steps.h"
#include "system/account.h"
#include "system/files.h"
#include "system/local_accounts.h"
#include "system/mounts.h"
#include "system/path_walk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QSet>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString hostName = QStringLiteral(OSTREL_NATIVE_HOST_NAME);
const QString manifestName = hostName + QStringLiteral(".json");
const QString wrapperName = QStringLiteral("ostrel-browser-tunnel-host");

// The folders registering made, so that unregistering takes away exactly
// those, once empty. NUL-separated: a folder's name may hold a line feed.
QString madeFoldersRecord(const QString &home)
{
    return home + QStringLiteral("/.local/share/ostrel-browser-tunnel/created-folders");
}

QString installedManifestDir()
{
    return Installation().data;
}

// The record can be long, but not without bound.
constexpr qint64 MaxRecordLength = 16 * MaxReadFileLength;

// A manifest read under `policy`: one to hand out with the acting
// account's policy, as what root for itself copies must be root's alone;
// one a browser reads with anyone's, as what it says is judged.
ManifestRead readManifestThrough(const PathPolicy &policy, const QString &path, QString *error)
{
    QByteArray text;
    const WalkRead read =
        readFileUnder(QFile::encodeName(path), MaxReadFileLength, policy, &text, error);
    return manifestFrom(fileReadOf(read), text);
}

// The host a set of manifests to hand out names: empty where they cannot be
// read or name none.
QString hostNamedIn(const PathPolicy &checking, const QString &manifestDir)
{
    QString ignored;
    const ManifestRead read = readManifestThrough(
        checking, manifestDir + QStringLiteral("/chromium/") + manifestName, &ignored);
    return read.valid ? read.manifest.value(QLatin1String("path")).toString() : QString();
}

// --- Registering ---------------------------------------------------------

struct Sources
{
    QJsonObject chromium;
    QJsonObject firefox;
    QString host;
};

Step writeManifestStep(const QString &folder, const QJsonObject &manifest,
                       bool needsPrevious = false)
{
    return {step::Write{folder + QLatin1Char('/') + manifestName, manifestText(manifest), 0644},
            needsPrevious};
}

// Through the proxy, the host is found and started outside the sandbox as
// an unconfined browser would: no wrapper and no right to run other
// programs are needed.
void planProxyWrites(const BrowserLocations &browser, const QJsonObject &source,
                     const QString &systemRoot, QList<Step> &steps)
{
    steps.append(writeManifestStep(browser.proxyUserFolder, source));
    steps.append(sayStep(QStringLiteral("%1 starts hosts through xdg-native-messaging-proxy, "
                                        "which reads\n  %2: it needs no right to run "
                                        "programs outside its sandbox")
                             .arg(browser.flatpak, browser.proxyUserFolder),
                         true));
    // But it must be let ask the proxy.
    const FlatpakRights rights = readFlatpakRights(browser.flatpak, systemRoot);
    if (rights.found && rights.unread.isEmpty()
        && !rights.rights.mayTalkTo(QLatin1String(nativeMessagingProxyBusName))) {
        steps.append(sayStep(QStringLiteral("  It may not ask the proxy yet; to let it:\n  "
                                            "flatpak override --user --talk-name=%2 %1")
                                 .arg(browser.flatpak, QLatin1String(nativeMessagingProxyBusName)),
                             true));
    }
}

// The right flatpak-spawn needs, read as the doctor reads it: one the
// browser has already is neither asked for nor granted again.
void planSpawnRight(const BrowserLocations &browser, const RegisterOptions &options,
                    QList<Step> &steps)
{
    const QString &id = browser.flatpak;
    const FlatpakRights rights = readFlatpakRights(id, options.systemRoot);
    const bool allowed = rights.found && rights.unread.isEmpty()
                         && rights.rights.mayTalkTo(QLatin1String(flatpakBusName));
    steps.append(sayStep(
        allowed ? QStringLiteral("%1 may already run programs outside its sandbox (it may talk "
                                 "to %2)")
                      .arg(id, QLatin1String(flatpakBusName))
                : QStringLiteral("%1 may start the host only once allowed to run programs outside "
                                 "its sandbox,\n  which lets it run any program as you, not only "
                                 "this host:\n  flatpak override --user --talk-name=%2 %1")
                      .arg(id, QLatin1String(flatpakBusName))));
    if (browser.proxyVersion) {
        steps.append(sayStep(QStringLiteral("  Installing xdg-native-messaging-proxy, and "
                                            "registering again, spares it that right.")));
    }
    if (options.allowFlatpakSpawn && !allowed) {
        steps.append({step::AllowFlatpakSpawn{id, options.flatpak}});
    }
}

// Without the proxy the browser runs the host outside its sandbox through
// flatpak-spawn, from a small wrapper in a folder the sandbox sees at the
// same path, which the manifest names.
void planWrapperWrites(const BrowserLocations &browser, const QJsonObject &source,
                       const Sources &sources, const RegisterOptions &options, const QString &home,
                       QList<Step> &steps)
{
    const QString &id = browser.flatpak;
    const QString wrapper = flatpakWrapperFolder(home, id) + QLatin1Char('/') + wrapperName;
    if (!QDir::isAbsolutePath(wrapper)) {
        steps.append(failStep(QStringLiteral("%1: the home folder is not valid UTF-8, so a "
                                             "manifest cannot name the wrapper in it")
                                  .arg(id)));
        return;
    }
    steps.append({step::Write{wrapper, wrapperText(sources.host), 0755}});
    QJsonObject manifest = source;
    manifest.insert(QStringLiteral("path"), wrapper);
    steps.append(writeManifestStep(browser.userFolder, manifest, true));
    planSpawnRight(browser, options, steps);
}

// Why the browser would not read a manifest written in its per-user folder,
// where a policy settles that: nothing is written for it then.
QString hiddenByPolicy(const BrowserLocations &browser)
{
    if (policiesBlockHost(browser.policies)) {
        return QStringLiteral("wrote nothing for %1: a policy blocks %2 "
                              "(NativeMessagingBlocklist), so it starts it from no folder; ask "
                              "the administrator to allow it (NativeMessagingAllowlist)")
            .arg(browser.name, hostName);
    }
    if (!browser.policies.userLevelHosts) {
        return QStringLiteral("wrote nothing for %1: a policy turns off per-user hosts "
                              "(NativeMessagingUserLevelHosts), so it would not read %2; install "
                              "the host for all users (the package, or the tarball's install.sh "
                              "--system)")
            .arg(browser.name, browser.userFolder);
    }
    return {};
}

// What a snap that starts no host outside it will not do, said before
// anything is written: nothing is written for it.
void planSnapRefusals(const QList<BrowserLocations> &browsers, QList<Step> &steps)
{
    for (const BrowserLocations &browser : browsers) {
        if (browser.installed && browser.startsNoHosts) {
            steps.append({step::Warn{
                QStringLiteral("wrote nothing for %1: Chromium from Snap cannot start native "
                               "messaging hosts outside its snap; use Chrome or Chromium from a "
                               ".deb package, or the Flatpak org.chromium.Chromium, and register "
                               "again")
                    .arg(browser.name)}});
        }
    }
}

// A snap that asks the WebExtensions portal reads the ordinary folder,
// which another row writes as well; it needs the user's permission once.
void planPortalNote(const BrowserLocations &browser, QList<Step> &steps)
{
    steps.append(sayStep(
        QStringLiteral("%1 starts the host through the WebExtensions portal once you allow it:\n"
                       "  answer Allow when Firefox asks, or run\n"
                       "  flatpak permission-set webextensions %2 snap.%3 yes")
            .arg(browser.name, hostName, browser.snap)));
}

// The manifest for each browser the account has (only --folder, where it
// is given), and for a Flatpak one or a snap what it needs besides.
void planWrites(const Sources &sources, const RegisterOptions &options, QList<Step> &steps)
{
    if (!options.folder.isEmpty()) {
        steps.append(writeManifestStep(options.folder, options.folderIsFirefox ? sources.firefox
                                                                               : sources.chromium));
        return;
    }
    const QString home = homeFolder();
    const QList<BrowserLocations> browsers = knownBrowsers(options.systemRoot);
    planSnapRefusals(browsers, steps);
    QSet<QString> written; // folders several rows read are written once
    for (const BrowserLocations &browser : browsers) {
        if ((!browser.always && !browser.installed) || browser.startsNoHosts) {
            continue;
        }
        if (const QString hidden = hiddenByPolicy(browser); !hidden.isEmpty()) {
            steps.append({step::Warn{hidden}});
            continue;
        }
        const QJsonObject &source = browser.firefox ? sources.firefox : sources.chromium;
        if (browser.flatpak.isEmpty()) {
            if (!written.contains(browser.userFolder)) {
                steps.append(writeManifestStep(browser.userFolder, source));
                written.insert(browser.userFolder);
            }
            if (!browser.snap.isEmpty()) {
                planPortalNote(browser, steps);
            }
        } else if (browser.proxyVersion && browser.proxyInstalled) {
            planProxyWrites(browser, source, options.systemRoot, steps);
        } else {
            planWrapperWrites(browser, source, sources, options, home, steps);
        }
    }
}

// --- Unregistering ---------------------------------------------------------

// Removes the manifest at `file` where it is ours: our name, naming one of
// `ours` (our host as installed, as the given manifests name it, or our
// wrapper).
void planManifestRemoval(const PathPolicy &reading, const QString &file, const QStringList &ours,
                         QList<Step> &steps)
{
    if (!somethingAt(file)) {
        return;
    }
    const ManifestRead read = readManifestThrough(reading, file, nullptr);
    if (read.read == FileRead::Missing || read.read == FileRead::NotRegular) {
        steps.append(sayStep(QStringLiteral("kept %1: it is not a regular file").arg(file)));
        return;
    }
    if (read.read != FileRead::Read) {
        steps.append(failStep(QStringLiteral("cannot read %1").arg(file)));
        return;
    }
    const QString name = read.manifest.value(QLatin1String("name")).toString();
    const QString path = read.manifest.value(QLatin1String("path")).toString();
    if (name != hostName) {
        steps.append(
            sayStep(QStringLiteral("kept %1: it names another host, not %2").arg(file, hostName)));
    } else if (!path.isEmpty() && ours.contains(path)) {
        steps.append({step::Remove{file}});
    } else {
        steps.append(sayStep(QStringLiteral("kept %1: it names another program").arg(file)));
    }
}

void planWrapperRemoval(const PathPolicy &reading, const QString &file, QList<Step> &steps)
{
    if (!somethingAt(file)) {
        return;
    }
    QByteArray text;
    if (readFileUnder(QFile::encodeName(file), 4096, reading, &text) == WalkRead::Read
        && isOurWrapper(text)) {
        steps.append({step::Remove{file}});
    } else {
        steps.append(sayStep(QStringLiteral("kept %1: it is not our wrapper").arg(file)));
    }
}

// The files a browser reads are read with anyone's rule, as the browser
// would; what they say decides whether they are ours.
void planRemovals(const RegisterOptions &options, const PathPolicy &checking, QList<Step> &steps)
{
    const PathPolicy reading = PathPolicy::anyone();
    QStringList ours;
    for (const QString &dir : {installedManifestDir(), options.manifestDir}) {
        const QString host = dir.isEmpty() ? QString() : hostNamedIn(checking, dir);
        if (!host.isEmpty()) {
            ours.append(host);
        }
    }
    if (!options.folder.isEmpty()) {
        planManifestRemoval(reading, options.folder + QLatin1Char('/') + manifestName, ours, steps);
        return;
    }
    const QString home = homeFolder();
    QSet<QString> seen; // a folder several rows share is looked at once
    for (const BrowserLocations &browser : knownBrowsers(QString())) {
        QStringList allowed = ours;
        QStringList manifests{browser.userFolder + QLatin1Char('/') + manifestName};
        QString wrapper;
        if (!browser.flatpak.isEmpty()) {
            wrapper = flatpakWrapperFolder(home, browser.flatpak) + QLatin1Char('/') + wrapperName;
            allowed.append(wrapper);
            if (!browser.proxyUserFolder.isEmpty()) {
                manifests.append(browser.proxyUserFolder + QLatin1Char('/') + manifestName);
            }
        }
        for (const QString &manifest : manifests) {
            if (!seen.contains(manifest)) {
                seen.insert(manifest);
                planManifestRemoval(reading, manifest, allowed, steps);
            }
        }
        if (!wrapper.isEmpty() && !seen.contains(wrapper)) {
            seen.insert(wrapper);
            planWrapperRemoval(reading, wrapper, steps);
        }
    }
}

// The record of the folders registering made, and those folders, deepest
// first, to be taken away where they are empty.
void planForgetMadeFolders(const PathPolicy &checking, QList<Step> &steps)
{
    const QString record = madeFoldersRecord(homeFolder());
    QByteArray text;
    QString error;
    const WalkRead read =
        readFileUnder(QFile::encodeName(record), MaxRecordLength, checking, &text, &error);
    if (read == WalkRead::Missing) {
        return;
    }
    if (read != WalkRead::Read) {
        steps.append(failStep(QStringLiteral("cannot read %1: %2").arg(record, error)));
        return;
    }
    // The record first: its own folders are among those it names.
    steps.append({step::Remove{record}});
    // The last made first, by what the record says alone: a folder named with
    // "." or "..", or not from "/", is none that registering made.
    const QList<QByteArray> folders = text.split('\0');
    for (auto folder = folders.crbegin(); folder != folders.crend(); ++folder) {
        if (plainPath(*folder)) {
            steps.append({step::RemoveFolder{QFile::decodeName(*folder)}});
        } else if (!folder->isEmpty()) {
            steps.append({step::Warn{QStringLiteral("kept %1: the record names it, but "
                                                    "registering makes no such folder")
                                         .arg(QFile::decodeName(*folder))}});
        }
    }
}

// What registering wrote for the account, where it is found to be ours;
// then the record of the folders it made, and those folders.
void planUnregistration(const RegisterOptions &options, const PathPolicy &checking, Plan &plan)
{
    planRemovals(options, checking, plan.steps);
    bool removes = false;
    for (const Step &step : plan.steps) {
        removes |= std::holds_alternative<step::Remove>(step.action);
    }
    if (!removes) {
        plan.steps.append(sayStep(QStringLiteral("%1 was not registered for %2")
                                      .arg(hostName, accountNameOf(geteuid()))));
    }
    planForgetMadeFolders(checking, plan.steps);
}

// The manifests to hand out, read from `dir` into sources; why they cannot
// be used instead, where they cannot.
QString readSources(const QString &dir, const PathPolicy &checking, Sources &sources)
{
    for (const auto &[kind, manifest] : {std::pair{QStringLiteral("chromium"), &sources.chromium},
                                         std::pair{QStringLiteral("firefox"), &sources.firefox}}) {
        const QString file = dir + QLatin1Char('/') + kind + QLatin1Char('/') + manifestName;
        QString why;
        const ManifestRead read = readManifestThrough(checking, file, &why);
        if (read.read == FileRead::Missing) {
            return QStringLiteral("%1 is missing: the host is not installed").arg(file);
        }
        if (read.read != FileRead::Read) {
            return QStringLiteral("cannot use %1: %2").arg(file, why);
        }
        if (!read.valid) {
            return QStringLiteral("%1 is not a manifest: reinstall the host").arg(file);
        }
        *manifest = read.manifest;
    }
    sources.host = sources.chromium.value(QLatin1String("path")).toString();
    return {};
}

// Each host named must be a program that only the account (root for
// itself: root alone) could have put there: why one is not, where one is
// not.
QString checkHostsNamed(const Sources &sources, const QString &dir, const PathPolicy &checking)
{
    for (const QJsonObject *manifest : {&sources.chromium, &sources.firefox}) {
        const QString host = manifest->value(QLatin1String("path")).toString();
        QString why;
        if (host.isEmpty() || !QDir::isAbsolutePath(host)) {
            return QStringLiteral("the host named in %1 is not installed").arg(dir);
        }
        const UniqueFd program = openProgramUnder(QFile::encodeName(host), checking, &why);
        if (!program.valid()) {
            return QStringLiteral("the host %1 cannot be registered: %2").arg(host, why);
        }
        if (const QString mount = noexecMountOf(program.get()); !mount.isEmpty()) {
            return QStringLiteral("the host %1 lies on %2, mounted noexec, where no browser can "
                                  "start it: install it where programs may run (the package, "
                                  "or the tarball's install.sh --system)")
                .arg(host, mount);
        }
    }
    return {};
}

// Why the account cannot write `path` where a folder on the way below its
// home is another account's: an earlier run through sudo (of a browser, or
// of this program) leaves such folders, owned by root. The highest of them
// is named, with the command that gives it back; empty where the account
// can write there, or is root.
QString foreignFolderOnTheWay(const QString &path, const QString &home)
{
    const uid_t account = geteuid();
    if (account == 0 || !QDir::isAbsolutePath(home)) {
        return {};
    }
    QString deepest = QFileInfo(path).path();
    while (deepest.startsWith(home + u'/') && !QFileInfo::exists(deepest)) {
        deepest = QFileInfo(deepest).path();
    }
    const QByteArray there = QFile::encodeName(deepest);
    if (!deepest.startsWith(home + u'/')
        || faccessat(AT_FDCWD, there.constData(), W_OK, AT_EACCESS) == 0) {
        return {};
    }
    QString folder = home;
    for (const QString &name : deepest.mid(home.size() + 1).split(u'/')) {
        folder += u'/' + name;
        struct stat info;
        if (lstat(QFile::encodeName(folder).constData(), &info) == 0 && info.st_uid != account) {
            const QString me = accountNameOf(account);
            return QStringLiteral("cannot write %1: %2 belongs to %3, not to %4 (an earlier "
                                  "run through sudo may have made it); give it back with\n"
                                  "  sudo chown -R %4: %2")
                .arg(path, folder, accountNameOf(info.st_uid), me);
        }
    }
    return {};
}

// Each write into a folder that is another's fails before anything is
// done, with what to do instead, in place of a bare "Permission denied".
void checkWritesAreTheAccounts(QList<Step> &steps)
{
    const QString home = homeFolder();
    for (Step &step : steps) {
        if (const auto *write = std::get_if<step::Write>(&step.action)) {
            if (const QString why = foreignFolderOnTheWay(write->path, home); !why.isEmpty()) {
                step = Step{step::Fail{why}, step.needsPrevious};
            }
        }
    }
}

} // namespace

Plan planRegistration(const RegisterOptions &options)
{
    Plan plan;
    plan.record.folders = madeFoldersRecord(homeFolder());
    // Everything the plan reads for the account it acts for, each place
    // checked as it is read.
    const PathPolicy checking = PathPolicy::actingAccount();
    if (options.unregister) {
        planUnregistration(options, checking, plan);
        return plan;
    }
    const QString dir =
        options.manifestDir.isEmpty() ? installedManifestDir() : options.manifestDir;
    Sources sources;
    plan.refusal = readSources(dir, checking, sources);
    if (plan.refusal.isEmpty()) {
        plan.refusal = checkHostsNamed(sources, dir, checking);
    }
    if (plan.refusal.isEmpty()) {
        planWrites(sources, options, plan.steps);
        checkWritesAreTheAccounts(plan.steps);
    }
    return plan;
}
