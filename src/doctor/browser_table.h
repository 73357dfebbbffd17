#pragma once

#include "doctor/platform.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Where each browser the doctor knows looks for native messaging hosts, in
// the order it looks, as the platform's own files find them: folders on
// Linux (browser_table_linux.cpp), registry keys on Windows
// (browser_table_win.cpp).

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
};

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
};

// The fixed table of the platform. On Linux the folders for all users and
// the policies are read under `root` ("" for the system's own); HOME and
// XDG_CONFIG_HOME come from the environment.
QList<BrowserLocations> knownBrowsers(const QString &root);

// Whether a manifest may name its host relative to itself (Windows).
bool relativeHostPathAllowed();
