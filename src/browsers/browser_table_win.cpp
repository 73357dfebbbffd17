#include "browsers/browser_table.h"

#include "browser_rows.h"
#include "ostrel_names.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString hostName = QStringLiteral(OSTREL_NATIVE_HOST_NAME);

QString hiveName(const char *hive)
{
    return QLatin1String(hive) == QLatin1String("HKCU") ? QStringLiteral("HKEY_CURRENT_USER")
                                                        : QStringLiteral("HKEY_LOCAL_MACHINE");
}

QSettings::Format view(int bits)
{
    return bits == 32 ? QSettings::Registry32Format : QSettings::Registry64Format;
}

// Whether the browser itself wrote under its key: anything but the
// NativeMessagingHosts key, which registering a host makes.
bool browserKeyExists(const QString &key, int bits)
{
    QSettings settings(key, view(bits));
    QStringList groups = settings.childGroups();
    groups.removeAll(QStringLiteral("NativeMessagingHosts"));
    return !settings.childKeys().isEmpty() || !groups.isEmpty();
}

// A list policy: a key whose values, named 1, 2, ..., are the entries.
QStringList listPolicy(QSettings &settings, const QString &name)
{
    QStringList entries;
    settings.beginGroup(name);
    for (const QString &key : settings.childKeys()) {
        entries.append(settings.value(key).toString());
    }
    settings.endGroup();
    return entries;
}

// Under Software\Policies, a policy set in HKLM wins over the same policy
// in HKCU, each policy on its own (Chromium's
// components/policy/core/common/policy_loader_win.cc loads both scopes, and
// the machine's has the higher priority). A list policy is set once its key
// exists, even empty.
Policies readPolicies(const QString &policyKey)
{
    Policies policies;
    if (policyKey.isEmpty()) {
        return policies;
    }
    for (const char *hive : {"HKCU", "HKLM"}) {
        QSettings settings(hiveName(hive) + QLatin1Char('\\') + policyKey,
                           QSettings::Registry64Format);
        const QStringList lists = settings.childGroups();
        if (lists.contains(QStringLiteral("NativeMessagingBlocklist"))) {
            policies.blocklist = listPolicy(settings, QStringLiteral("NativeMessagingBlocklist"));
        }
        if (lists.contains(QStringLiteral("NativeMessagingAllowlist"))) {
            policies.allowlist = listPolicy(settings, QStringLiteral("NativeMessagingAllowlist"));
        }
        const QVariant userLevel = settings.value(QStringLiteral("NativeMessagingUserLevelHosts"));
        if (userLevel.isValid()) {
            policies.userLevelHosts = userLevel.toInt() != 0;
        }
    }
    return policies;
}

} // namespace

QList<BrowserLocations> knownBrowsers(const QString &)
{
    // The views each reads, in its order: Chrome and Edge the 32-bit view
    // before the 64-bit one in each hive; Firefox HKCU's 64-bit view, then
    // HKLM's 32-bit and 64-bit ones.
    const QList<QPair<const char *, int>> chromiumOrder{
        {"HKCU", 32}, {"HKCU", 64}, {"HKLM", 32}, {"HKLM", 64}};
    const QList<QPair<const char *, int>> firefoxOrder{{"HKCU", 64}, {"HKLM", 32}, {"HKLM", 64}};

    const QString localAppData = qEnvironmentVariable("LOCALAPPDATA");
    const QString appData = qEnvironmentVariable("APPDATA");
    // Registry keys in the table are written with "/", under Software.
    const auto key = [](const char *path) -> QString {
        if (!path[0]) {
            return {};
        }
        QString under = QString::fromUtf8(path);
        under.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return QStringLiteral("Software\\") + under;
    };
    QList<BrowserLocations> browsers;
    for (const BrowserRow &row : browserRows) {
        if (!row.windowsKey[0]) {
            continue; // one row per key the browsers read
        }
        const QString browserKey = key(row.windowsKey);
        BrowserLocations browser;
        browser.name = QString::fromUtf8(row.name);
        browser.firefox = row.firefox;
        browser.policies = readPolicies(key(row.windowsPolicyKey));
        // A file only the browser writes, under %LOCALAPPDATA% or %APPDATA%.
        QString ownFile = QString::fromUtf8(row.windowsInstalled);
        for (const auto &[name, value] : {qMakePair(QStringLiteral("%LOCALAPPDATA%"), localAppData),
                                          qMakePair(QStringLiteral("%APPDATA%"), appData)}) {
            if (ownFile.startsWith(name)) {
                ownFile = value.isEmpty() ? QString() : QString(value + ownFile.mid(name.size()));
            }
        }
        browser.installed = !ownFile.isEmpty() && QFileInfo::exists(ownFile);
        if (!ownFile.isEmpty()) {
            // Its Local State or profiles.ini: the folder of its profiles.
            browser.profileFolders = {QFileInfo(ownFile).path()};
        }
        for (const auto &[hive, bits] : row.firefox ? firefoxOrder : chromiumOrder) {
            const QString fullKey = hiveName(hive) + QLatin1Char('\\') + browserKey;
            browser.installed = browser.installed || browserKeyExists(fullKey, bits);
            const QString hostKey = fullKey + QStringLiteral("\\NativeMessagingHosts\\") + hostName;
            QSettings settings(hostKey, view(bits));
            const QString manifest =
                QDir::fromNativeSeparators(settings.value(QStringLiteral("Default")).toString());
            browser.places.append({QStringLiteral("%1\\%2\\NativeMessagingHosts\\%3 (%4-bit view)")
                                       .arg(QLatin1String(hive), browserKey, hostName)
                                       .arg(bits),
                                   manifest, QLatin1String(hive) == QLatin1String("HKCU")});
        }
        browsers.append(browser);
    }
    return browsers;
}

QString userFolderIn(const QString &, const UserEnvironment &)
{
    return {}; // the registry's keys follow no environment
}

bool relativeHostPathAllowed()
{
    return true;
}

QString homeFolder()
{
    return QDir::homePath();
}

QString flatpakWrapperFolder(const QString &, const QString &)
{
    return {}; // Flatpak is Linux's
}
