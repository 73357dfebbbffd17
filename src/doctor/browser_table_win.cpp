#include "doctor/browser_table.h"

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
Policies readPolicies(const char *policyKey)
{
    Policies policies;
    if (!policyKey) {
        return policies;
    }
    for (const char *hive : {"HKCU", "HKLM"}) {
        QSettings settings(hiveName(hive) + QLatin1Char('\\') + QLatin1String(policyKey),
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
    // One entry per key the browsers read. Brave and Vivaldi read Chrome's.
    const struct
    {
        const char *name;
        const char *key;
        const char *ownFile; // under %LOCALAPPDATA%, or %APPDATA% for Firefox
        const char *policies;
        bool firefox;
    } table[] = {
        {"google-chrome", "Software\\Google\\Chrome", "Google/Chrome/User Data/Local State",
         "Software\\Policies\\Google\\Chrome", false},
        {"chromium", "Software\\Chromium", "Chromium/User Data/Local State",
         "Software\\Policies\\Chromium", false},
        {"microsoft-edge", "Software\\Microsoft\\Edge", "Microsoft/Edge/User Data/Local State",
         "Software\\Policies\\Microsoft\\Edge", false},
        {"firefox", "Software\\Mozilla", "Mozilla/Firefox/profiles.ini", nullptr, true},
    };
    // The views each reads, in its order: Chrome and Edge the 32-bit view
    // before the 64-bit one in each hive; Firefox HKCU's 64-bit view, then
    // HKLM's 32-bit and 64-bit ones.
    const QList<QPair<const char *, int>> chromiumOrder{
        {"HKCU", 32}, {"HKCU", 64}, {"HKLM", 32}, {"HKLM", 64}};
    const QList<QPair<const char *, int>> firefoxOrder{{"HKCU", 64}, {"HKLM", 32}, {"HKLM", 64}};

    const QString localAppData = qEnvironmentVariable("LOCALAPPDATA");
    const QString appData = qEnvironmentVariable("APPDATA");
    QList<BrowserLocations> browsers;
    for (const auto &entry : table) {
        BrowserLocations browser{
            QLatin1String(entry.name), entry.firefox, false, {}, readPolicies(entry.policies)};
        // A file only the browser writes: a Chromium-family browser's
        // "Local State" (chrome/common/chrome_constants.cc), Firefox's
        // profiles.ini.
        const QString ownFile = (entry.firefox ? appData : localAppData) + QLatin1Char('/')
                                + QLatin1String(entry.ownFile);
        browser.installed = !localAppData.isEmpty() && QFileInfo::exists(ownFile);
        for (const auto &[hive, bits] : entry.firefox ? firefoxOrder : chromiumOrder) {
            const QString key = hiveName(hive) + QLatin1Char('\\') + QLatin1String(entry.key);
            browser.installed = browser.installed || browserKeyExists(key, bits);
            const QString hostKey = key + QStringLiteral("\\NativeMessagingHosts\\") + hostName;
            QSettings settings(hostKey, view(bits));
            const QString manifest =
                QDir::fromNativeSeparators(settings.value(QStringLiteral("Default")).toString());
            browser.places.append({QStringLiteral("%1\\%2\\NativeMessagingHosts\\%3 (%4-bit view)")
                                       .arg(QLatin1String(hive), QLatin1String(entry.key), hostName)
                                       .arg(bits),
                                   manifest, QLatin1String(hive) == QLatin1String("HKCU")});
        }
        browsers.append(browser);
    }
    return browsers;
}

bool relativeHostPathAllowed()
{
    return true;
}
