#pragma once

#include "register/plan.h"

#include <QString>

// Registering the host with the browsers of one account: the native
// messaging manifest written in each browser's per-user folder (Windows:
// the key under HKEY_CURRENT_USER each reads, leading to a manifest of the
// manifests installed beside the program), for every browser of the table
// the account has; or, when
// unregistering, taken away again: only what registering wrote.
//
// Everything is worked out first, as a plan (register/plan.h), and only
// then carried out.

struct RegisterOptions
{
    bool unregister = false;
    // Lets Flatpak browsers that need the wrapper run programs outside
    // their sandbox (flatpak override).
    bool allowFlatpakSpawn = false;
    // The flatpak program that does it, found once on PATH and then run by
    // that path alone; empty where there is none.
    QString flatpak;
    // The manifests to hand out: DIR/chromium and DIR/firefox. Empty: the
    // installed ones (registration.cpp, registration_win.cpp say where).
    QString manifestDir;
    // Only this folder, as a browser of the given kind reads it; empty:
    // every browser of the table.
    QString folder;
    bool folderIsFirefox = false;
    // Where the system's own folders and policies are read: "" for the
    // system's own (a test's fake system otherwise).
    QString systemRoot;
};

// Works out what registering or unregistering would do for the account the
// program now acts for (after takeOnAccount), reading but writing nothing.
Plan planRegistration(const RegisterOptions &options);
