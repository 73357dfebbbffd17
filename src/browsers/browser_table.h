#pragma once

#include "ostrel_names.h"
#include "system/files.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Where each browser of the project's table looks for native messaging
// hosts, in the order it looks, as the platform's own files find them:
// folders on Linux (browser_table_linux.cpp), registry keys on Windows
// (browser_table_win.cpp). The doctor reads it to check a setup, and
// registration to write one: both find the same places the same way.

// One place a browser reads, and the manifest it leads to, if any.
struct ManifestPlace
{
    QString read;     // the folder or registry key looked at
    QString manifest; // the manifest file found there; empty: none
    bool perUser = false;
};

// The policies that decide whether the host is used at all, each as the
// browser settles it.
struct Policies
{
    QStringList blocklist;
    QStringList allowlist;
    bool userLevelHosts = true;
    // Policy files that could not be read, and why.
    QList<QPair<QString, FileRead>> unread;
    // The policy folder, where it is there but cannot be listed: what it
    // holds is not known.
    QString unreadFolder;
};

// Whether the policies keep the browser from starting the host at all,
// wherever it is registered: blocked by name or by "*", and not allowed.
inline bool policiesBlockHost(const Policies &policies)
{
    const QString host = QStringLiteral(OSTREL_NATIVE_HOST_NAME);
    return (policies.blocklist.contains(QStringLiteral("*")) || policies.blocklist.contains(host))
           && !policies.allowlist.contains(host);
}

struct BrowserLocations
{
    QString name; // as the report names it: "google-chrome", "flatpak:<id>"
    bool firefox = false;
    bool installed = false;
    QList<ManifestPlace> places;
    Policies policies;
    QStringList programs; // its programs, as started from PATH
    // What starts its hosts for it, where not the browser itself: a Flatpak
    // application's broker outside its sandbox.
    QString startsHostsThrough;

    // What registering for this account needs besides (Linux).
    bool always = false;       // registered even before it is installed
    QString userFolder;        // its own per-user folder
    QString flatpak;           // a Flatpak application's id; empty: none
    QString proxyUserFolder;   // where the proxy would read for it; empty: none
    bool proxyVersion = false; // a version that starts hosts through the proxy
    bool proxyInstalled = false;

    // A snap's name; empty: none. Where it starts no host outside its snap,
    // nothing it reads is of use.
    QString snap;
    bool startsNoHosts = false;
    // Where it starts hosts through the WebExtensions portal: the program
    // of xdg-desktop-portal looked at, whether that serves the portal, and
    // the permission store's table of the portal.
    QString portalProgram;
    bool portalPresent = false;
    QString permissionTable;

    // Where its profiles may be, each a folder that would hold a Chromium
    // family's Local State or a Firefox family's profiles.ini: the folders
    // of those it writes, and those its per-user folder lies in.
    QStringList profileFolders;
};

// The profile folders a browser reading `manifestFolder` as its own per-user
// folder keeps, as far as the folder tells: the Chromium family's
// NativeMessagingHosts lies in its user data folder, which holds Local
// State; the Firefox family's native-messaging-hosts lies in the folder
// that holds profiles.ini, or beside "firefox", which does.
inline QStringList profileFoldersBeside(const QString &manifestFolder, bool firefox)
{
    const qsizetype slash = manifestFolder.lastIndexOf(u'/');
    if (slash <= 0) {
        return {};
    }
    const QString parent = manifestFolder.left(slash);
    if (!firefox && manifestFolder.mid(slash + 1) == QLatin1String("NativeMessagingHosts")) {
        return {parent};
    }
    if (firefox && manifestFolder.mid(slash + 1) == QLatin1String("native-messaging-hosts")) {
        return {parent, parent + QStringLiteral("/firefox")};
    }
    return {};
}

// The fixed table of the platform. On Linux the folders for all users and
// the policies are read under `root` ("" for the system's own); HOME,
// XDG_CONFIG_HOME and CHROME_CONFIG_HOME come from the environment.
QList<BrowserLocations> knownBrowsers(const QString &root);

// What of an environment decides a browser's per-user folder: HOME,
// XDG_CONFIG_HOME and CHROME_CONFIG_HOME, each empty where unset (as the
// browsers take an empty one).
struct UserEnvironment
{
    QString home;
    QString configHome;
    QString chromeConfigHome;
};

// The per-user manifest folder the table gives the browser `name` in
// `environment`, computed as knownBrowsers computes it from this process's
// own (the Flatpak rows' included): for a browser started with another
// environment. Empty where the table has no such browser, and on Windows.
QString userFolderIn(const QString &name, const UserEnvironment &environment);

// HOME as the programs can name it. Qt cannot name a path that is not
// valid UTF-8 (its decoding replaces the bytes it cannot read), so such a
// HOME is entered and named "." (Unix): the per-user folders are then
// relative to it, and cannot be named in a manifest.
QString homeFolder();

// The folder where a Flatpak application's wrapper of ours lives: one the
// sandbox sees at the same path.
QString flatpakWrapperFolder(const QString &home, const QString &id);

// Whether a manifest may name its host relative to itself (Windows).
bool relativeHostPathAllowed();
