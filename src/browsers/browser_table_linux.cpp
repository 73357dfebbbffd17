#include "browsers/browser_table.h"

#include "browser_rows.h"
#include "ostrel_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>

#include <unistd.h>

namespace {

const QString manifestName = QStringLiteral(OSTREL_NATIVE_HOST_NAME ".json");

struct Entry
{
    QString name;
    bool firefox = false;
    QStringList executables; // installed when one is on PATH...
    // ...or one of these, which only the browser writes, exists. A folder
    // proves nothing: registering makes the per-user manifest folders.
    QStringList ownFiles;
    QStringList userFolders;   // per-user manifest folders
    QStringList systemFolders; // manifest folders for all users
    QString policyFolder;      // managed policies, JSON files; empty: none
    // Where it starts hosts through xdg-native-messaging-proxy: the folders
    // the proxy reads, per-user ones first. Empty: it starts them itself.
    QStringList proxyUserFolders;
    QStringList proxySystemFolders;
    bool always = false;
    QString flatpak;
    bool proxyVersion = false;
    bool proxyInstalled = false;
    QString snap;
    bool snapInstalled = false;
    bool snapPortal = false;
    QString portalProgram;
    bool portalPresent = false;
    QString permissionTable;
};

QStringList split(const char *list)
{
    return QString::fromUtf8(list).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// JSON as Chromium's reader takes it for policy files, made plain JSON:
// "//" and "/* */" comments, and a comma before "]" or "}", are dropped
// outside strings. Anything else is left as it is, for the parser to judge.
QByteArray withoutCommentsAndTrailingCommas(const QByteArray &text)
{
    QByteArray plain;
    plain.reserve(text.size());
    qsizetype pendingComma = -1; // a comma kept back until what follows is known
    const auto flushComma = [&] {
        if (pendingComma >= 0) {
            plain.insert(pendingComma, ',');
            pendingComma = -1;
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '"') {
            flushComma();
            // A string whole, escapes included.
            const qsizetype start = i++;
            while (i < text.size() && text.at(i) != '"') {
                i += text.at(i) == '\\' ? 2 : 1;
            }
            plain.append(text.mid(start, i - start + 1));
        } else if (c == '/' && i + 1 < text.size() && text.at(i + 1) == '/') {
            while (i < text.size() && text.at(i) != '\n') {
                ++i;
            }
            plain.append('\n');
        } else if (c == '/' && i + 1 < text.size() && text.at(i + 1) == '*') {
            const qsizetype end = text.indexOf("*/", i + 2);
            i = end < 0 ? text.size() : end + 1;
            plain.append(' ');
        } else if (c == ',') {
            flushComma();
            pendingComma = plain.size();
        } else if (c == ']' || c == '}') {
            pendingComma = -1; // a trailing comma: dropped
            plain.append(c);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            plain.append(c);
        } else {
            flushComma();
            plain.append(c);
        }
    }
    flushComma();
    return plain;
}

// A managed policy folder, read as Chromium's own loader reads it
// (components/policy/core/common/config_dir_policy_loader.cc,
// ConfigDirPolicyLoader::LoadFromPath): every file in it whatever its name,
// ".json" or not, in lexicographic order of the path; each policy is taken
// from the last file that sets it, and a file that is not a JSON object is
// skipped. A value of the wrong type then counts as unset, as the policy's
// schema drops it. Chromium's reader takes comments and trailing commas,
// which administrators write often: they are taken out before Qt's parser,
// which refuses both, reads the file.
Policies readPolicies(const QString &folder)
{
    Policies policies;
    if (folder.isEmpty()) {
        return policies;
    }
    const QFileInfo info(folder);
    if (info.isDir() && !(info.isReadable() && info.isExecutable())) {
        policies.unreadFolder = folder;
        return policies;
    }
    const QDir dir(folder);
    QList<QByteArray> files;
    for (const QString &file : dir.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        files.append(QFile::encodeName(dir.filePath(file)));
    }
    std::sort(files.begin(), files.end()); // byte order, as Chromium's paths compare
    QJsonObject merged;
    for (const QByteArray &file : files) {
        const QString path = QFile::decodeName(file);
        QByteArray text;
        const FileRead read = readBoundedFile(path, MaxReadFileLength, &text);
        // A dangling link is named too: what the administrator meant it to
        // say is not known.
        if (read != FileRead::Read) {
            policies.unread.append({path, read});
            continue;
        }
        const QJsonDocument document =
            QJsonDocument::fromJson(withoutCommentsAndTrailingCommas(text));
        const QJsonObject policy = document.object();
        for (auto entry = policy.begin(); entry != policy.end(); ++entry) {
            merged.insert(entry.key(), entry.value());
        }
    }
    const auto list = [&merged](const char *name) {
        QStringList entries;
        for (const QJsonValue &entry : merged.value(QLatin1String(name)).toArray()) {
            if (entry.isString()) {
                entries.append(entry.toString());
            }
        }
        return entries;
    };
    policies.blocklist = list("NativeMessagingBlocklist");
    policies.allowlist = list("NativeMessagingAllowlist");
    const QJsonValue userLevel = merged.value(QLatin1String("NativeMessagingUserLevelHosts"));
    if (userLevel.isBool()) {
        policies.userLevelHosts = userLevel.toBool();
    }
    return policies;
}

// Whether xdg-native-messaging-proxy is installed for this session: its
// D-Bus service is among those the session bus starts, in dbus-1/services
// of XDG_DATA_HOME and of each of XDG_DATA_DIRS.
bool proxyInstalled(const QProcessEnvironment &environment, const QString &home,
                    const QString &root)
{
    QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (dataHome.isEmpty()) {
        dataHome = home + QStringLiteral("/.local/share");
    }
    QStringList dataDirs = environment.value(QStringLiteral("XDG_DATA_DIRS"))
                               .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dataDirs.isEmpty()) {
        dataDirs = {root + QStringLiteral("/usr/local/share"), root + QStringLiteral("/usr/share")};
    }
    for (const QString &dir : QStringList{dataHome} + dataDirs) {
        const QString service = dir + QStringLiteral("/dbus-1/services/")
                                + QLatin1String(nativeMessagingProxyService)
                                + QStringLiteral(".service");
        if (QFileInfo(service).isFile()) {
            return true;
        }
    }
    return false;
}

// The major version of the installed Flatpak application `id`, from the
// "Version=" line of `file` within its files (the account's installation
// first, then the system's); 0 where there is none.
int flatpakMajorVersion(const QString &home, const QString &root, const QString &id,
                        const QString &file)
{
    const QStringList installations{home + QStringLiteral("/.local/share/flatpak"),
                                    root + QStringLiteral("/var/lib/flatpak")};
    for (const QString &installation : installations) {
        QByteArray text;
        if (readBoundedFile(installation + QStringLiteral("/app/") + id
                                + QStringLiteral("/current/active/files/") + file,
                            65536, &text)
            != FileRead::Read) {
            continue;
        }
        for (const QByteArray &line : text.split('\n')) {
            if (line.startsWith("Version=")) {
                qsizetype digits = 8;
                while (digits < line.size() && digits < 8 + 6
                       && std::isdigit(uchar(line.at(digits)))) {
                    ++digits;
                }
                return line.mid(8, digits - 8).toInt();
            }
        }
    }
    return 0;
}

// The program of xdg-desktop-portal, which serves the WebExtensions portal
// where it names the portal's interface: the portal is built into it, and
// no file of its own shows it. Read whole, within bounds; it is no
// program of the account's, and is not run.
const QString portalProgram = QStringLiteral("/usr/libexec/xdg-desktop-portal");
constexpr char webExtensionsInterface[] = "org.freedesktop.portal.WebExtensions";
constexpr qint64 MaxPortalProgramLength = 16 * MaxReadFileLength;

bool servesWebExtensions(const QString &program)
{
    QByteArray text;
    return readBoundedFile(program, MaxPortalProgramLength, &text) == FileRead::Read
           && text.contains(webExtensionsInterface);
}

// The permission store keeps each portal's table as a file of its own in
// $XDG_DATA_HOME/flatpak/db, made when the first permission is set.
QString permissionTable(const QProcessEnvironment &environment, const QString &home,
                        const QString &table)
{
    QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (dataHome.isEmpty()) {
        dataHome = home + QStringLiteral("/.local/share");
    }
    return dataHome + QStringLiteral("/flatpak/db/") + table;
}

ManifestPlace place(const QString &folder, bool perUser)
{
    const QString manifest = folder + QLatin1Char('/') + manifestName;
    return {folder, somethingAt(manifest) ? manifest : QString(), perUser};
}

// What the paths of the table begin with, and what each stands for.
using Bases = QList<QPair<QLatin1String, QString>>;

// What the rows are read with: the account's folders, and the root the
// folders for all users are under.
struct RowContext
{
    QProcessEnvironment environment;
    QString home;
    QString root;
    Bases bases;
};

// What each beginning of the table's paths stands for in `environment`.
Bases basesIn(const UserEnvironment &environment)
{
    const QString config = environment.configHome.isEmpty()
                               ? environment.home + QStringLiteral("/.config")
                               : environment.configHome;
    const QString chromeConfig =
        environment.chromeConfigHome.isEmpty() ? config : environment.chromeConfigHome;
    return {
        {QLatin1String("$HOME"), environment.home},
        {QLatin1String("$XDG_CONFIG_HOME"), config},
        {QLatin1String("$CHROME_CONFIG_HOME"), chromeConfig},
    };
}

// This process's own, HOME as homeFolder names it.
UserEnvironment ownUserEnvironment(const QProcessEnvironment &environment)
{
    return {homeFolder(), environment.value(QStringLiteral("XDG_CONFIG_HOME")),
            environment.value(QStringLiteral("CHROME_CONFIG_HOME"))};
}

RowContext rowContext(const QString &root)
{
    RowContext context{QProcessEnvironment::systemEnvironment(), {}, root, {}};
    const UserEnvironment own = ownUserEnvironment(context.environment);
    context.home = own.home;
    context.bases = basesIn(own);
    return context;
}

// A path of the table with its beginning filled in.
QString expand(const QString &path, const Bases &bases)
{
    for (const auto &[base, value] : bases) {
        if (path.startsWith(base)) {
            return value + path.mid(base.size());
        }
    }
    return path;
}

// Whether the row's browser starts hosts through the proxy, and the
// folders the proxy reads for it.
void readProxy(const BrowserRow &row, const RowContext &context, const Bases &bases, Entry &entry)
{
    const QStringList proxySince = split(row.proxySince);
    if (proxySince.size() != 2) {
        return;
    }
    entry.proxyVersion = flatpakMajorVersion(context.home, context.root, QLatin1String(row.flatpak),
                                             proxySince.at(1))
                         >= proxySince.at(0).toInt();
    entry.proxyInstalled = proxyInstalled(context.environment, context.home, context.root);
    for (const QString &folder : split(row.proxyFolders)) {
        if (folder.startsWith(QLatin1Char('$'))) {
            entry.proxyUserFolders.append(expand(folder, bases));
        } else {
            entry.proxySystemFolders.append(context.root + folder);
        }
    }
}

// The bases with the row's own: its Flatpak application's folder.
Bases rowBases(const BrowserRow &row, const Bases &common, const QString &home)
{
    Bases bases = common;
    bases.append({QLatin1String("$FLATPAK_APP"),
                  home + QStringLiteral("/.var/app/") + QLatin1String(row.flatpak)});
    return bases;
}

// A snap's name, whether it is installed, and how it starts hosts: through
// the portal, whether that is there and where its permissions are kept.
void readSnap(const BrowserRow &row, const RowContext &context, Entry &entry)
{
    const QStringList snap = split(row.snap);
    if (snap.size() != 2) {
        return;
    }
    entry.snap = snap.at(0);
    entry.snapInstalled = somethingAt(context.root + QStringLiteral("/snap/") + entry.snap
                                      + QStringLiteral("/current"));
    entry.snapPortal = snap.at(1) == QLatin1String("portal");
    const QString profiles = context.home + QStringLiteral("/snap/") + entry.snap
                             + QStringLiteral("/common/.mozilla/firefox/profiles.ini");
    if (entry.firefox) {
        // Where the snap's own Firefox keeps its profiles.
        entry.ownFiles.append(profiles);
    }
    // The portal is looked for only where the snap is there (a running
    // program of it lies in /snap/<name>): its program is read whole.
    if (entry.snapPortal
        && (somethingAt(context.root + QStringLiteral("/snap/") + entry.snap)
            || somethingAt(profiles))) {
        entry.portalProgram = context.root + portalProgram;
        entry.portalPresent = servesWebExtensions(entry.portalProgram);
        entry.permissionTable =
            permissionTable(context.environment, context.home, QStringLiteral("webextensions"));
    }
}

Entry entryOf(const BrowserRow &row, const RowContext &context)
{
    const Bases bases = rowBases(row, context.bases, context.home);
    Entry entry;
    entry.name = QString::fromUtf8(row.name);
    entry.firefox = row.firefox;
    entry.executables = split(row.programs);
    entry.always = row.always;
    entry.flatpak = QString::fromUtf8(row.flatpak);
    for (const QString &file : split(row.installed)) {
        entry.ownFiles.append(expand(file, bases));
    }
    entry.userFolders.append(expand(QString::fromUtf8(row.userFolder), bases));
    for (const QString &folder : split(row.systemFolders)) {
        entry.systemFolders.append(context.root + folder);
    }
    if (*row.policyFolder) {
        entry.policyFolder = context.root + QString::fromUtf8(row.policyFolder);
    }
    readProxy(row, context, bases, entry);
    readSnap(row, context, entry);
    return entry;
}

QStringList profileFolders(const Entry &entry)
{
    QStringList folders;
    for (const QString &file : entry.ownFiles) {
        const QFileInfo info(file);
        if (info.fileName() == QLatin1String("Local State")
            || info.fileName() == QLatin1String("profiles.ini")
            || info.fileName() == QLatin1String("installs.ini")) {
            folders.append(info.path());
        }
    }
    for (const QString &folder : entry.userFolders) {
        folders += profileFoldersBeside(folder, entry.firefox);
    }
    folders.removeDuplicates();
    return folders;
}

// The folders of PATH but /snap/bin, whose programs are snaps' launchers:
// a snap's Chromium there is the snap's row's, not Chromium's.
QStringList pathOutsideSnaps(const QString &root)
{
    const QString launchers = QDir::cleanPath(root + QStringLiteral("/snap/bin"));
    QStringList folders;
    for (const QString &folder :
         qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::cleanPath(folder) != launchers) {
            folders.append(folder);
        }
    }
    return folders;
}

bool onPath(const QString &program, const QStringList &path)
{
    return !path.isEmpty() && !QStandardPaths::findExecutable(program, path).isEmpty();
}

// What a snap's row needs besides.
void fillSnap(const Entry &entry, BrowserLocations &browser)
{
    browser.installed |= entry.snapInstalled;
    browser.snap = entry.snap;
    browser.startsNoHosts = !entry.snap.isEmpty() && !entry.snapPortal;
    browser.portalProgram = entry.portalProgram;
    browser.portalPresent = entry.portalPresent;
    browser.permissionTable = entry.permissionTable;
    if (entry.snapPortal) {
        browser.startsHostsThrough = QStringLiteral("xdg-desktop-portal");
    }
}

QList<Entry> entries(const QString &root)
{
    const RowContext context = rowContext(root);
    QList<Entry> list;
    for (const BrowserRow &row : browserRows) {
        list.append(entryOf(row, context));
    }
    return list;
}

} // namespace

QList<BrowserLocations> knownBrowsers(const QString &root)
{
    const QStringList path = pathOutsideSnaps(root);
    QList<BrowserLocations> browsers;
    for (const Entry &entry : entries(root)) {
        BrowserLocations browser;
        browser.name = entry.name;
        browser.firefox = entry.firefox;
        browser.policies = readPolicies(entry.policyFolder);
        browser.programs = entry.executables;
        for (const QString &executable : entry.executables) {
            browser.installed |= onPath(executable, path);
        }
        for (const QString &file : entry.ownFiles) {
            browser.installed |= somethingAt(file);
        }
        fillSnap(entry, browser);
        browser.always = entry.always;
        browser.userFolder = entry.userFolders.value(0);
        browser.flatpak = entry.flatpak;
        browser.proxyUserFolder = entry.proxyUserFolders.value(0);
        browser.proxyVersion = entry.proxyVersion;
        browser.proxyInstalled = entry.proxyInstalled;
        const bool proxy = entry.proxyVersion && entry.proxyInstalled;
        if (proxy) {
            browser.startsHostsThrough = QStringLiteral("xdg-native-messaging-proxy");
        }
        for (const QString &folder : proxy ? entry.proxyUserFolders : entry.userFolders) {
            browser.places.append(place(folder, true));
        }
        for (const QString &folder : proxy ? entry.proxySystemFolders : entry.systemFolders) {
            browser.places.append(place(folder, false));
        }
        browser.profileFolders = profileFolders(entry);
        browsers.append(browser);
    }
    return browsers;
}

QString userFolderIn(const QString &name, const UserEnvironment &environment)
{
    for (const BrowserRow &row : browserRows) {
        if (name == QLatin1String(row.name)) {
            return expand(QString::fromUtf8(row.userFolder),
                          rowBases(row, basesIn(environment), environment.home));
        }
    }
    return {};
}

QString homeFolder()
{
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        home = QFile::encodeName(QDir::homePath());
    }
    const QString decoded = QFile::decodeName(home);
    if (QFile::encodeName(decoded) == home) {
        return decoded;
    }
    return chdir(home.constData()) == 0 ? QStringLiteral(".") : decoded;
}

QString flatpakWrapperFolder(const QString &home, const QString &id)
{
    return home + QStringLiteral("/.var/app/") + id + QStringLiteral("/data/ostrel-browser-tunnel");
}

bool relativeHostPathAllowed()
{
    return false;
}
