#pragma once

#include "doctor/report.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Why a browser cannot reach the host: the doctor looks at every browser of
// a fixed table the way that browser looks for the host (manifests, the
// host they name, the policies that decide whether it is used) and at the
// Ostrel Client, and names each problem with what to do about it. The host
// itself stays silent; this is where the explaining happens.

struct DoctorOptions
{
    // The folders for all users, the policies and the hosts they name are
    // read under this folder ("" for the system's own); HOME,
    // XDG_CONFIG_HOME and TMPDIR come from the environment.
    QString root;
    // The extensions that must be allowed to start the host.
    QStringList chromiumExtensionIds;
    QStringList firefoxExtensionIds;
    // Whether they were named (--extension-id): an installed extension of
    // a profile that they leave out is then taken to talk to another host.
    bool extensionIdsGiven = false;
    // Where set, only this manifest folder is checked, as a browser of the
    // given kind reads it: one started with its own folder.
    QString folder;
    bool folderIsFirefox = false;
    // How that folder is named in the report, where that is not `folder`
    // itself: one whose name is not valid UTF-8 is reached through its
    // descriptor (openFolder) and shown escaped.
    QString folderShown;
    QString shownFolder() const { return folderShown.isEmpty() ? folder : folderShown; }
    // Whether the Ostrel Client is examined; without it the report has no
    // client and only the browsers decide the verdict.
    bool checkClient = true;
};

// Every browser, and the Ostrel Client unless checkClient is false.
DoctorReport examine(const DoctorOptions &options);

// `options.folder` for the folder --folder names: `name`, as Qt decoded
// it, and `bytes`, as it was given (Unix; empty elsewhere). A name that is
// not valid UTF-8, which Qt cannot name, is opened now, as the account the
// doctor acts for, reached through that descriptor, and shown escaped.
// False, with the reason, where it cannot be opened.
bool useFolder(DoctorOptions &options, const QString &name, const QByteArray &bytes,
               QString *error);

// A name the system gave as bytes: valid UTF-8 as it is, and each byte
// that is not as \xHH.
QString readableName(const QByteArray &bytes);
