#include "register/registration.h"

#include "browsers/account.h"
#include "browsers/browser_table.h"
#include "browsers/files.h"
#include "browsers/manifest.h"
#include "ostrel_names.h"
#include "register/installation.h"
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

// A manifest read through `walker`: one to hand out with the acting
// account's policy, as what root for itself copies must be root's alone;
// one a browser reads with anyone's, as what it says is judged.
ManifestRead readManifestThrough(PathWalker &walker, const QString &path, QString *error)
{
    ManifestRead result;
    QByteArray text;
    switch (walker.readFile(QFile::encodeName(path), MaxReadFileLength, &text, error)) {
    case WalkRead::Read:
        result.read = FileRead::Read;
        break;
    case WalkRead::Missing:
        result.read = FileRead::Missing;
        return result;
    case WalkRead::NotRegular:
        result.read = FileRead::NotRegular;
        return result;
    case WalkRead::TooLarge:
        result.read = FileRead::TooLarge;
        return result;
    case WalkRead::Unreadable:
    case WalkRead::Refused:
        result.read = FileRead::Unreadable;
        return result;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    result.valid = parseError.error == QJsonParseError::NoError && document.isObject();
    result.manifest = document.object();
    return result;
}

// The host a set of manifests to hand out names: empty where they cannot be
// read or name none.
QString hostNamedIn(PathWalker &checking, const QString &manifestDir)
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

void planWrites(const Sources &sources, const RegisterOptions &options, QList<Step> &steps)
{
    const auto writeManifest = [&steps](const QString &folder, QJsonObject manifest,
                                        bool needsPrevious = false) {
        steps.append({Step::Kind::Write,
                      folder + QLatin1Char('/') + manifestName,
                      manifestText(manifest),
                      0644,
                      {},
                      needsPrevious});
    };
    if (!options.folder.isEmpty()) {
        writeManifest(options.folder, options.folderIsFirefox ? sources.firefox : sources.chromium);
        return;
    }
    const QString home = homeFolder();
    for (const BrowserLocations &browser : knownBrowsers(QString())) {
        if (!browser.always && !browser.installed) {
            continue;
        }
        const QJsonObject &source = browser.firefox ? sources.firefox : sources.chromium;
        if (browser.flatpak.isEmpty()) {
            writeManifest(browser.userFolder, source);
            continue;
        }
        const QString &id = browser.flatpak;
        // Through the proxy, the host is found and started outside the
        // sandbox as an unconfined browser would: no wrapper and no right to
        // run other programs are needed.
        if (browser.proxyVersion && browser.proxyInstalled) {
            writeManifest(browser.proxyUserFolder, source);
            steps.append(
                sayStep(QStringLiteral("%1 starts hosts through xdg-native-messaging-proxy, "
                                       "which reads\n  %2: it needs no right to run "
                                       "programs outside its sandbox")
                            .arg(id, browser.proxyUserFolder),
                        true));
            continue;
        }
        // Otherwise the browser runs the host outside its sandbox through
        // flatpak-spawn, from a small wrapper in a folder the sandbox sees at
        // the same path, which the manifest names.
        const QString wrapper = flatpakWrapperFolder(home, id) + QLatin1Char('/') + wrapperName;
        if (!QDir::isAbsolutePath(wrapper)) {
            steps.append(failStep(QStringLiteral("%1: the home folder is not valid UTF-8, so a "
                                                 "manifest cannot name the wrapper in it")
                                      .arg(id)));
            continue;
        }
        steps.append({Step::Kind::Write, wrapper, wrapperText(sources.host), 0755, {}, false});
        QJsonObject manifest = source;
        manifest.insert(QStringLiteral("path"), wrapper);
        writeManifest(browser.userFolder, manifest, true);
        steps.append(
            sayStep(QStringLiteral(
                        "%1 may start the host only once allowed to run programs outside its "
                        "sandbox,\n  which lets it run any program as you, not only this "
                        "host:\n  flatpak override --user --talk-name=org.freedesktop.Flatpak %1")
                        .arg(id)));
        if (browser.proxyVersion) {
            steps.append(sayStep(QStringLiteral("  Installing xdg-native-messaging-proxy, and "
                                                "registering again, spares it that right.")));
        }
        if (options.allowFlatpakSpawn) {
            steps.append({Step::Kind::AllowFlatpakSpawn, id, {}, 0, options.flatpak, false});
        }
    }
}

// --- Unregistering ---------------------------------------------------------

// Removes the manifest at `file` where it is ours: our name, naming one of
// `ours` (our host as installed, as the given manifests name it, or our
// wrapper).
void planManifestRemoval(PathWalker &reading, const QString &file, const QStringList &ours,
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
        steps.append({Step::Kind::Remove, file, {}, 0, {}, false});
    } else {
        steps.append(sayStep(QStringLiteral("kept %1: it names another program").arg(file)));
    }
}

void planWrapperRemoval(PathWalker &reading, const QString &file, QList<Step> &steps)
{
    if (!somethingAt(file)) {
        return;
    }
    QByteArray text;
    if (reading.readFile(QFile::encodeName(file), 4096, &text) == WalkRead::Read
        && isOurWrapper(text)) {
        steps.append({Step::Kind::Remove, file, {}, 0, {}, false});
    } else {
        steps.append(sayStep(QStringLiteral("kept %1: it is not our wrapper").arg(file)));
    }
}

// The files a browser reads are read with anyone's rule, as the browser
// would; what they say decides whether they are ours.
void planRemovals(const RegisterOptions &options, PathWalker &checking, QList<Step> &steps)
{
    PathWalker reading(PathPolicy::anyone());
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

// --- Carrying out ----------------------------------------------------------

// Writes one file of the plan, making the folders missing above it, each
// checked before anything is made in it; those made are noted in `made`.
// Root for itself writes only where root alone has a say: a folder another
// account can change could lead the write anywhere.
bool write(PathWalker &walker, const Step &step, MadeFolders &made, QString *error)
{
    if (!walker.writeFile(QFile::encodeName(step.path), step.content, step.mode, error, &made)) {
        if (walker.policy().account == 0
            && !walker.changeable(QFile::encodeName(step.path)).isEmpty()) {
            *error += QStringLiteral(", and root writes only where root alone may");
        }
        return false;
    }
    return true;
}

// Appends the folders made to the record, in one step, noting the folders
// made for the record itself as well.
bool noteMadeFolders(PathWalker &walker, MadeFolders made, QString *error)
{
    if (made.isEmpty()) {
        return true;
    }
    const QByteArray record = QFile::encodeName(madeFoldersRecord(homeFolder()));
    if (!walker.makeFolders(record.left(record.lastIndexOf('/')), 0755, &made, error)) {
        return false;
    }
    QByteArray text;
    const WalkRead read = walker.readFile(record, MaxRecordLength, &text, error);
    if (read != WalkRead::Read && read != WalkRead::Missing) {
        return false;
    }
    for (const QByteArray &folder : std::as_const(made)) {
        text += folder + '\0';
    }
    return walker.writeFile(record, text, 0644, error);
}

// The record of the folders registering made, and those folders, deepest
// first, to be taken away where they are empty.
void planForgetMadeFolders(PathWalker &checking, QList<Step> &steps)
{
    const QString record = madeFoldersRecord(homeFolder());
    QByteArray text;
    QString error;
    const WalkRead read =
        checking.readFile(QFile::encodeName(record), MaxRecordLength, &text, &error);
    if (read == WalkRead::Missing) {
        return;
    }
    if (read != WalkRead::Read) {
        steps.append(failStep(QStringLiteral("cannot read %1: %2").arg(record, error)));
        return;
    }
    // The record first: its own folders are among those it names.
    steps.append({Step::Kind::Remove, record, {}, 0, {}, false});
    const QList<QByteArray> folders = text.split('\0');
    for (auto folder = folders.crbegin(); folder != folders.crend(); ++folder) {
        if (!folder->isEmpty()) {
            steps.append(
                {Step::Kind::RemoveFolder, QFile::decodeName(*folder), *folder, 0, {}, false});
        }
    }
}

// Runs `program` to its end as the account acted for, its output the
// register program's own: its exit status, or -1 where it did not start or
// crashed. Run by root for another account, it gets that account's
// environment, never root's: flatpak override --user needs HOME alone (it
// writes below ~/.local/share/flatpak), no session bus or runtime folder.
int runAsAccount(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setProcessEnvironment(environmentForPrograms());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.error() == QProcess::FailedToStart) {
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

Plan planRegistration(const RegisterOptions &options)
{
    Plan plan;
    // Everything the plan reads for the account it acts for, through one
    // walker: the folders on the way are checked once.
    PathWalker checking(PathPolicy::actingAccount());
    if (options.unregister) {
        planRemovals(options, checking, plan.steps);
        bool removes = false;
        for (const Step &step : plan.steps) {
            removes |= step.kind == Step::Kind::Remove;
        }
        if (!removes) {
            const QByteArray user = qgetenv("USER");
            plan.steps.append(
                sayStep(QStringLiteral("%1 was not registered for %2")
                            .arg(hostName, user.isEmpty() ? QStringLiteral("uid %1").arg(geteuid())
                                                          : QString::fromLocal8Bit(user))));
        }
        planForgetMadeFolders(checking, plan.steps);
        return plan;
    }

    const QString dir =
        options.manifestDir.isEmpty() ? installedManifestDir() : options.manifestDir;
    Sources sources;
    for (const auto &[kind, manifest] : {std::pair{QStringLiteral("chromium"), &sources.chromium},
                                         std::pair{QStringLiteral("firefox"), &sources.firefox}}) {
        const QString file = dir + QLatin1Char('/') + kind + QLatin1Char('/') + manifestName;
        QString why;
        const ManifestRead read = readManifestThrough(checking, file, &why);
        if (read.read == FileRead::Missing) {
            plan.refusal = QStringLiteral("%1 is missing: the host is not installed").arg(file);
            return plan;
        }
        if (read.read != FileRead::Read) {
            plan.refusal = QStringLiteral("cannot use %1: %2").arg(file, why);
            return plan;
        }
        if (!read.valid) {
            plan.refusal = QStringLiteral("%1 is not a manifest: reinstall the host").arg(file);
            return plan;
        }
        *manifest = read.manifest;
    }
    sources.host = sources.chromium.value(QLatin1String("path")).toString();
    // Each host named must be a program that only the account (root for
    // itself: root alone) could have put there.
    for (const QJsonObject *manifest : {&sources.chromium, &sources.firefox}) {
        const QString host = manifest->value(QLatin1String("path")).toString();
        QString why;
        if (host.isEmpty() || !QDir::isAbsolutePath(host)) {
            plan.refusal = QStringLiteral("the host named in %1 is not installed").arg(dir);
            return plan;
        }
        if (!checking.openProgram(QFile::encodeName(host), &why).valid()) {
            plan.refusal = QStringLiteral("the host %1 cannot be registered: %2").arg(host, why);
            return plan;
        }
    }
    planWrites(sources, options, plan.steps);
    return plan;
}

int carryOut(const Plan &plan, bool dryRun)
{
    int status = 0;
    bool previousDone = true;
    MadeFolders made;
    // Every step goes through one walker, so that each folder on the way
    // is checked once for the whole run; it lives no longer than the run,
    // and the run stays with the account it began as.
    PathWalker walker(PathPolicy::actingAccount());
    for (const Step &step : plan.steps) {
        if (step.needsPrevious && !previousDone) {
            continue; // stays not done, for any step that needs this one
        }
        bool done = true;
        QString error;
        switch (step.kind) {
        case Step::Kind::Write:
            if (dryRun) {
                printLine(stdout, QStringLiteral("would write %1").arg(step.path));
            } else if ((done = write(walker, step, made, &error))) {
                printLine(stdout, QStringLiteral("wrote %1").arg(step.path));
            } else {
                printLine(stderr,
                          QStringLiteral("failed: cannot write %1: %2").arg(step.path, error));
            }
            break;
        case Step::Kind::Remove:
            if (dryRun) {
                printLine(stdout, QStringLiteral("would remove %1").arg(step.path));
            } else if ((done = walker.remove(QFile::encodeName(step.path), &error))) {
                printLine(stdout, QStringLiteral("removed %1").arg(step.path));
            } else {
                printLine(stderr,
                          QStringLiteral("failed: cannot remove %1: %2").arg(step.path, error));
            }
            break;
        case Step::Kind::RemoveFolder:
            // Where it is not empty, something else lives there now: kept.
            if (dryRun) {
                printLine(stdout,
                          QStringLiteral("would remove the folder %1, where empty").arg(step.path));
            } else if (walker.removeEmptyFolder(step.content, &error)) {
                printLine(stdout, QStringLiteral("removed the folder %1").arg(step.path));
            }
            break;
        case Step::Kind::Say:
        case Step::Kind::Fail:
            done = speak(step);
            break;
        case Step::Kind::AllowFlatpakSpawn: {
            const QStringList arguments{QStringLiteral("override"), QStringLiteral("--user"),
                                        QStringLiteral("--talk-name=org.freedesktop.Flatpak"),
                                        step.path};
            // By the path found and checked before anything was done: a
            // second search of PATH could find another program.
            if (dryRun) {
                printLine(stdout, QStringLiteral("would run flatpak ") + arguments.join(u' '));
            } else if ((done = !step.text.isEmpty() && runAsAccount(step.text, arguments) == 0)) {
                printLine(stdout, QStringLiteral("  (done)"));
            } else {
                printLine(stderr, QStringLiteral("failed: flatpak override for ") + step.path);
            }
            break;
        }
        case Step::Kind::SetKey:
        case Step::Kind::RemoveKey:
            break; // Windows's alone (registration_win.cpp)
        }
        if (!done) {
            status = 1;
        }
        previousDone = done;
    }
    QString error;
    if (!dryRun && !noteMadeFolders(walker, made, &error)) {
        printLine(stderr, QStringLiteral("failed: cannot note the folders made in %1: %2")
                              .arg(madeFoldersRecord(homeFolder()), error));
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
