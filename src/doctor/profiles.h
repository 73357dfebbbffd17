#pragma once

#include "system/files.h"

#include <QList>
#include <QString>
#include <QStringList>

// The extensions a browser's profiles list that may use native messaging,
// read from the files the browser keeps them in: a Chromium family's Local
// State (profile.info_cache names its profile folders) and each profile's
// Preferences and Secure Preferences (extensions.settings); a Firefox
// family's profiles.ini and each profile's extensions.json. Only files of
// the account's own are read (readOwnFile), each of at most
// MaxReadFileLength bytes, and only so many of them.

// One extension a profile lists with the nativeMessaging permission.
struct ProfileExtension
{
    QString id;
    QString name;     // as its manifest gives it, which may be a __MSG_ key; may be empty
    QString profile;  // the profile folder that lists it
    QString unpacked; // Chromium: the folder an unpacked extension is loaded from; else empty
};

// A file the browser reads for its profiles that the doctor could not.
struct ProfileFileUnread
{
    QString path;
    FileRead read = FileRead::Unreadable;
    QString why; // where another account could change it: the place and account
};

struct ProfilesFound
{
    QStringList profiles; // the profile folders whose files were read
    QList<ProfileExtension> extensions;
    QList<ProfileFileUnread> unread;
};

// Each of `folders` (BrowserLocations::profileFolders) read as the browser
// family reads it. A file that is missing or not JSON lists nothing, as the
// browser then starts afresh; one that is there but cannot be read is noted.
ProfilesFound readProfiles(const QStringList &folders, bool firefox);
