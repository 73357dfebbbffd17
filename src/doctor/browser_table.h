#pragma once

#include <QString>
#include <QStringList>

// Where each browser the doctor knows looks for native messaging hosts on
// Linux, in the order it looks: its per-user folders, then the folders for
// all users. Paths for all users are under `root` ("" for the system's own).
struct BrowserLocations
{
    QString name;              // as the report names it: "google-chrome", "flatpak:<id>"
    bool firefox = false;      // Firefox's manifest form, launch and lack of policies
    QStringList executables;   // installed when one is on PATH...
    QString profileFolder;     // ...or this folder exists
    QStringList userFolders;   // per-user manifest folders
    QStringList systemFolders; // manifest folders for all users
    QString policyFolder;      // managed policies, JSON files; empty: none
};

// The fixed table: every channel of the Chromium family and Firefox, then
// the Flatpak browsers. HOME and XDG_CONFIG_HOME come from the environment.
QList<BrowserLocations> linuxBrowsers(const QString &root);
