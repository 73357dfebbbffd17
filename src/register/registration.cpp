#include "register/registration.h"

#include "browsers/account.h"
#include "browsers/browser_table.h"
#include "browsers/files.h"
#include "browsers/manifest.h"
#include "ostrel_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                           + QStringLiteral(OSTREL_MANIFESTS_FROM_PROGRAM));
}

// The host a set of manifests to hand out names: empty where they cannot be
// read or name none.
QString hostNamedIn(const QString &manifestDir)
{
    const ManifestRead read =
        readManifest(manifestDir + QStringLiteral("/chromium/") + manifestName);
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
            steps.append({Step::Kind::AllowFlatpakSpawn, id, {}, 0, {}, false});
        }
    }
}

// --- Unregistering ---------------------------------------------------------

// Removes the manifest at `file` where it is ours: our name, naming one of
// `ours` (our host as installed, as the given manifests name it, or our
// wrapper).
void planManifestRemoval(const QString &file, const QStringList &ours, QList<Step> &steps)
{
    if (!somethingAt(file)) {
        return;
    }
    const ManifestRead read = readManifest(file);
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

void planWrapperRemoval(const QString &file, QList<Step> &steps)
{
    if (!somethingAt(file)) {
        return;
    }
    QByteArray text;
    if (readBoundedFile(file, 4096, &text) == FileRead::Read && isOurWrapper(text)) {
        steps.append({Step::Kind::Remove, file, {}, 0, {}, false});
    } else {
        steps.append(sayStep(QStringLiteral("kept %1: it is not our wrapper").arg(file)));
    }
}

void planRemovals(const RegisterOptions &options, QList<Step> &steps)
{
    QStringList ours;
    for (const QString &dir : {installedManifestDir(), options.manifestDir}) {
        const QString host = dir.isEmpty() ? QString() : hostNamedIn(dir);
        if (!host.isEmpty()) {
            ours.append(host);
        }
    }
    if (!options.folder.isEmpty()) {
        planManifestRemoval(options.folder + QLatin1Char('/') + manifestName, ours, steps);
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
                planManifestRemoval(manifest, allowed, steps);
            }
        }
        if (!wrapper.isEmpty() && !seen.contains(wrapper)) {
            seen.insert(wrapper);
            planWrapperRemoval(wrapper, steps);
        }
    }
}

// --- Carrying out ----------------------------------------------------------

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Makes `dir` and every folder missing above it, each with mode 0755;
// appends those it made to `made`, the highest first.
bool makeFolders(const QString &dir, QStringList &made, QString *error)
{
    QStringList missing;
    QString folder = QDir::cleanPath(dir);
    struct stat status;
    while (lstat(QFile::encodeName(folder).constData(), &status) != 0) {
        if (errno != ENOENT) {
            *error = QStringLiteral("%1: %2").arg(folder, errnoText());
            return false;
        }
        missing.prepend(folder);
        const QString above = QFileInfo(folder).path();
        if (above == folder) {
            break;
        }
        folder = above;
    }
    if (missing.value(0) != folder
        && (stat(QFile::encodeName(folder).constData(), &status) != 0
            || !S_ISDIR(status.st_mode))) {
        *error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    for (const QString &path : missing) {
        if (mkdir(QFile::encodeName(path).constData(), 0755) != 0) {
            *error = QStringLiteral("cannot make %1: %2").arg(path, errnoText());
            return false;
        }
        made.append(path);
    }
    return true;
}

// Writes one file of the plan. Root for itself writes only where root alone
// has a say: a folder another account can change could lead the write
// anywhere.
bool write(const Step &step, QStringList &made, QString *error)
{
    const QString folder = QFileInfo(step.path).path();
    if (!makeFolders(folder, made, error)) {
        return false;
    }
    if (actingAsAdministrator()) {
        const QString changeable = changeableByOthers(folder);
        if (!changeable.isEmpty()) {
            *error = changeable + QStringLiteral(", and root writes only where root alone may");
            return false;
        }
    }
    return replaceFile(step.path, step.content, step.mode, error);
}

// Appends the folders made to the record, in one step, noting the folders
// made for the record itself as well.
bool noteMadeFolders(QStringList made, QString *error)
{
    if (made.isEmpty()) {
        return true;
    }
    const QString record = madeFoldersRecord(homeFolder());
    if (!makeFolders(QFileInfo(record).path(), made, error)) {
        return false;
    }
    QByteArray text;
    readBoundedFile(record, 16 * MaxReadFileLength, &text);
    for (const QString &folder : made) {
        text += QFile::encodeName(folder) + '\0';
    }
    Step note{Step::Kind::Write, record, text, 0644, {}, false};
    QStringList none;
    return write(note, none, error);
}

// Takes away the folders registering made and noted, deepest first, where
// they are empty now.
void forgetMadeFolders()
{
    const QString record = madeFoldersRecord(homeFolder());
    QByteArray text;
    if (readBoundedFile(record, 16 * MaxReadFileLength, &text) != FileRead::Read) {
        return;
    }
    QFile::remove(record);
    QList<QByteArray> folders = text.split('\0');
    for (auto folder = folders.crbegin(); folder != folders.crend(); ++folder) {
        if (!folder->isEmpty()) {
            rmdir(folder->constData());
        }
    }
}

} // namespace

Plan planRegistration(const RegisterOptions &options)
{
    Plan plan;
    if (options.unregister) {
        planRemovals(options, plan.steps);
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
        plan.steps.append({Step::Kind::ForgetMadeFolders, {}, {}, 0, {}, false});
        return plan;
    }

    const QString dir =
        options.manifestDir.isEmpty() ? installedManifestDir() : options.manifestDir;
    Sources sources;
    for (const auto &[kind, manifest] : {std::pair{QStringLiteral("chromium"), &sources.chromium},
                                         std::pair{QStringLiteral("firefox"), &sources.firefox}}) {
        const QString file = dir + QLatin1Char('/') + kind + QLatin1Char('/') + manifestName;
        const ManifestRead read = readManifest(file);
        if (read.read != FileRead::Read) {
            plan.refusal = QStringLiteral("%1 is missing: the host is not installed").arg(file);
            return plan;
        }
        if (!read.valid) {
            plan.refusal = QStringLiteral("%1 is not a manifest: reinstall the host").arg(file);
            return plan;
        }
        *manifest = read.manifest;
    }
    sources.host = sources.chromium.value(QLatin1String("path")).toString();
    const QFileInfo host(sources.host);
    if (sources.host.isEmpty() || !host.isAbsolute() || !host.isFile() || !host.isExecutable()) {
        plan.refusal =
            QStringLiteral("the host %1 is not installed")
                .arg(sources.host.isEmpty() ? QStringLiteral("named in ") + dir : sources.host);
        return plan;
    }
    planWrites(sources, options, plan.steps);
    return plan;
}

int carryOut(const Plan &plan, bool dryRun)
{
    int status = 0;
    bool previousDone = true;
    QStringList made;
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
            } else if ((done = write(step, made, &error))) {
                printLine(stdout, QStringLiteral("wrote %1").arg(step.path));
            } else {
                printLine(stderr,
                          QStringLiteral("failed: cannot write %1: %2").arg(step.path, error));
            }
            break;
        case Step::Kind::Remove:
            if (dryRun) {
                printLine(stdout, QStringLiteral("would remove %1").arg(step.path));
            } else if ((done = unlink(QFile::encodeName(step.path).constData()) == 0)) {
                printLine(stdout, QStringLiteral("removed %1").arg(step.path));
            } else {
                printLine(
                    stderr,
                    QStringLiteral("failed: cannot remove %1: %2").arg(step.path, errnoText()));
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
            if (dryRun) {
                printLine(stdout, QStringLiteral("would run flatpak ") + arguments.join(u' '));
            } else if ((done = QProcess::execute(QStringLiteral("flatpak"), arguments) == 0)) {
                printLine(stdout, QStringLiteral("  (done)"));
            } else {
                printLine(stderr, QStringLiteral("failed: flatpak override for ") + step.path);
            }
            break;
        }
        case Step::Kind::ForgetMadeFolders:
            if (!dryRun) {
                forgetMadeFolders();
            }
            break;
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
    if (!dryRun && !noteMadeFolders(made, &error)) {
        printLine(stderr, QStringLiteral("failed: cannot note the folders made in %1: %2")
                              .arg(madeFoldersRecord(homeFolder()), error));
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
