#include "doctor/browser_table.h"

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

#include <unistd.h>

namespace {

const QString manifestName = QStringLiteral(OSTREL_NATIVE_HOST_NAME ".json");

struct Entry
{
    QString name;
    bool firefox;
    QStringList executables; // installed when one is on PATH...
    // ...or one of these, which only the browser writes, exists. A folder
    // proves nothing: registering makes the per-user manifest folders.
    QStringList ownFiles;
    QStringList userFolders;   // per-user manifest folders
    QStringList systemFolders; // manifest folders for all users
    QString policyFolder;      // managed policies, JSON files; empty: none
};

// A managed policy folder, read as Chromium's own loader reads it
// (components/policy/core/common/config_dir_policy_loader.cc,
// ConfigDirPolicyLoader::LoadFromPath): every file in it whatever its name,
// ".json" or not, in lexicographic order of the path; each policy is taken
// from the last file that sets it, and a file that is not a JSON object is
// skipped. A value of the wrong type then counts as unset, as the policy's
// schema drops it. Chromium also takes JSON with comments and trailing
// commas, which Qt's parser refuses: such a file is skipped here.
Policies readPolicies(const QString &folder)
{
    Policies policies;
    if (folder.isEmpty()) {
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
        if (read == FileRead::Missing) {
            continue; // a dangling link: nothing the browser can read either
        }
        if (read != FileRead::Read) {
            policies.unread.append({path, read});
            continue;
        }
        const QJsonDocument document = QJsonDocument::fromJson(text);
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

ManifestPlace place(const QString &folder, bool perUser)
{
    const QString manifest = folder + QLatin1Char('/') + manifestName;
    return {folder, somethingAt(manifest) ? manifest : QString(), perUser};
}

// HOME as the doctor can name it. Qt cannot name a path that is not valid
// UTF-8 (its decoding replaces the bytes it cannot read), so such a HOME is
// entered and read as ".": the per-user folders are then shown relative to
// it.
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

QList<Entry> entries(const QString &root)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = homeFolder();
    QString config = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (config.isEmpty()) {
        config = home + QStringLiteral("/.config");
    }
    // Chrome and Chromium, and only they, put their profile folder under
    // CHROME_CONFIG_HOME where it is set, in place of XDG_CONFIG_HOME
    // (Chromium's docs/user_data_dir.md, "since M61").
    QString chromeConfig = environment.value(QStringLiteral("CHROME_CONFIG_HOME"));
    if (chromeConfig.isEmpty()) {
        chromeConfig = config;
    }
    const auto chromium = [&](const char *name, QStringList executables, const char *folder,
                              const char *system, const char *policies) {
        const bool chromesOwn = QLatin1String(name) == QLatin1String("chromium")
                                || QLatin1String(name).startsWith(QLatin1String("google-chrome"));
        const QString profile =
            (chromesOwn ? chromeConfig : config) + QLatin1Char('/') + QLatin1String(folder);
        return Entry{QLatin1String(name),
                     false,
                     executables,
                     // Every Chromium-family browser keeps its "Local State"
                     // at the top of its profile folder (Chromium's
                     // chrome/common/chrome_constants.cc, kLocalStateFilename).
                     {profile + QStringLiteral("/Local State")},
                     {profile + QStringLiteral("/NativeMessagingHosts")},
                     {root + QLatin1String(system)},
                     policies ? root + QLatin1String(policies) : QString()};
    };
    const char *chrome = "/etc/opt/chrome/native-messaging-hosts";
    const char *chromePolicies = "/etc/opt/chrome/policies/managed";
    const char *edge = "/etc/opt/edge/native-messaging-hosts";
    const char *edgePolicies = "/etc/opt/edge/policies/managed";
    const char *brave = "/etc/opt/brave/native-messaging-hosts";
    const char *bravePolicies = "/etc/brave/policies/managed";
    const char *vivaldi = "/etc/opt/vivaldi/native-messaging-hosts";
    QList<Entry> list{
        chromium("chromium", {QStringLiteral("chromium"), QStringLiteral("chromium-browser")},
                 "chromium", "/etc/chromium/native-messaging-hosts",
                 "/etc/chromium/policies/managed"),
        chromium("google-chrome",
                 {QStringLiteral("google-chrome"), QStringLiteral("google-chrome-stable")},
                 "google-chrome", chrome, chromePolicies),
        chromium("google-chrome-beta", {QStringLiteral("google-chrome-beta")}, "google-chrome-beta",
                 chrome, chromePolicies),
        chromium("google-chrome-unstable", {QStringLiteral("google-chrome-unstable")},
                 "google-chrome-unstable", chrome, chromePolicies),
        chromium("microsoft-edge",
                 {QStringLiteral("microsoft-edge"), QStringLiteral("microsoft-edge-stable")},
                 "microsoft-edge", edge, edgePolicies),
        chromium("microsoft-edge-beta", {QStringLiteral("microsoft-edge-beta")},
                 "microsoft-edge-beta", edge, edgePolicies),
        chromium("microsoft-edge-dev", {QStringLiteral("microsoft-edge-dev")}, "microsoft-edge-dev",
                 edge, edgePolicies),
        chromium("brave-browser", {QStringLiteral("brave-browser")}, "BraveSoftware/Brave-Browser",
                 brave, bravePolicies),
        chromium("brave-browser-beta", {QStringLiteral("brave-browser-beta")},
                 "BraveSoftware/Brave-Browser-Beta", brave, bravePolicies),
        chromium("brave-browser-nightly", {QStringLiteral("brave-browser-nightly")},
                 "BraveSoftware/Brave-Browser-Nightly", brave, bravePolicies),
        chromium("vivaldi", {QStringLiteral("vivaldi"), QStringLiteral("vivaldi-stable")},
                 "vivaldi", vivaldi, nullptr),
        chromium("vivaldi-snapshot", {QStringLiteral("vivaldi-snapshot")}, "vivaldi-snapshot",
                 vivaldi, nullptr),
        Entry{QStringLiteral("firefox"),
              true,
              {QStringLiteral("firefox"), QStringLiteral("firefox-esr")},
              // Firefox's profile service writes profiles.ini, and since
              // Firefox 67 installs.ini, in its profiles' folder.
              {home + QStringLiteral("/.mozilla/firefox/profiles.ini"),
               home + QStringLiteral("/.mozilla/firefox/installs.ini")},
              {home + QStringLiteral("/.mozilla/native-messaging-hosts")},
              {root + QStringLiteral("/usr/lib/mozilla/native-messaging-hosts"),
               root + QStringLiteral("/usr/lib64/mozilla/native-messaging-hosts")},
              QString()},
    };
    // A Flatpak browser sees only its own folder: no manifest for all users
    // and no policy of the system reaches it.
    const struct
    {
        const char *id;
        const char *folder;
        bool firefox;
    } flatpaks[] = {
        {"org.chromium.Chromium", "config/chromium/NativeMessagingHosts", false},
        {"com.google.Chrome", "config/google-chrome/NativeMessagingHosts", false},
        {"com.brave.Browser", "config/BraveSoftware/Brave-Browser/NativeMessagingHosts", false},
        {"com.microsoft.Edge", "config/microsoft-edge/NativeMessagingHosts", false},
        {"org.mozilla.firefox", ".mozilla/native-messaging-hosts", true},
    };
    for (const auto &flatpak : flatpaks) {
        const QString app = home + QStringLiteral("/.var/app/") + QLatin1String(flatpak.id);
        list.append({QStringLiteral("flatpak:") + QLatin1String(flatpak.id),
                     flatpak.firefox,
                     {},
                     // Flatpak makes the application's folder when it first
                     // runs it; registering writes there only once it exists.
                     {app},
                     {app + QLatin1Char('/') + QLatin1String(flatpak.folder)},
                     {},
                     QString()});
    }
    return list;
}

} // namespace

QList<BrowserLocations> knownBrowsers(const QString &root)
{
    QList<BrowserLocations> browsers;
    for (const Entry &entry : entries(root)) {
        BrowserLocations browser{
            entry.name, entry.firefox, false, {}, readPolicies(entry.policyFolder)};
        for (const QString &executable : entry.executables) {
            browser.installed |= !QStandardPaths::findExecutable(executable).isEmpty();
        }
        for (const QString &file : entry.ownFiles) {
            browser.installed |= somethingAt(file);
        }
        for (const QString &folder : entry.userFolders) {
            browser.places.append(place(folder, true));
        }
        for (const QString &folder : entry.systemFolders) {
            browser.places.append(place(folder, false));
        }
        browsers.append(browser);
    }
    return browsers;
}

bool relativeHostPathAllowed()
{
    return false;
}
