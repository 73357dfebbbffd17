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

namespace {

const QString manifestName = QStringLiteral(OSTREL_NATIVE_HOST_NAME ".json");

struct Entry
{
    QString name;
    bool firefox;
    QStringList executables;   // installed when one is on PATH...
    QString profileFolder;     // ...or this folder exists
    QStringList userFolders;   // per-user manifest folders
    QStringList systemFolders; // manifest folders for all users
    QString policyFolder;      // managed policies, JSON files; empty: none
};

Policies readPolicies(const QString &folder)
{
    Policies policies;
    if (folder.isEmpty()) {
        return policies;
    }
    const QDir dir(folder);
    for (const QString &file : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile input(dir.filePath(file));
        if (!input.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QJsonObject policy = QJsonDocument::fromJson(input.readAll()).object();
        for (const QJsonValue &entry :
             policy.value(QLatin1String("NativeMessagingBlocklist")).toArray()) {
            policies.blocklist.append(entry.toString());
        }
        for (const QJsonValue &entry :
             policy.value(QLatin1String("NativeMessagingAllowlist")).toArray()) {
            policies.allowlist.append(entry.toString());
        }
        const QJsonValue userLevel = policy.value(QLatin1String("NativeMessagingUserLevelHosts"));
        if (userLevel.isBool()) {
            policies.userLevelHosts = userLevel.toBool();
        }
    }
    return policies;
}

ManifestPlace place(const QString &folder, bool perUser)
{
    const QString manifest = folder + QLatin1Char('/') + manifestName;
    const QFileInfo info(manifest);
    return {folder, info.exists() || info.isSymLink() ? manifest : QString(), perUser};
}

QList<Entry> entries(const QString &root)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = environment.value(QStringLiteral("HOME"), QDir::homePath());
    QString config = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (config.isEmpty()) {
        config = home + QStringLiteral("/.config");
    }
    const auto chromium = [&](const char *name, QStringList executables, const char *folder,
                              const char *system, const char *policies) {
        const QString profile = config + QLatin1Char('/') + QLatin1String(folder);
        return Entry{QLatin1String(name),
                     false,
                     executables,
                     profile,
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
              home + QStringLiteral("/.mozilla"),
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
                     app,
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
        browser.installed |= QFileInfo(entry.profileFolder).isDir();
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
