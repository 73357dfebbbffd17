#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// Whose setup a program run by the administrator examines or changes.
// Run by root for someone else (through sudo: SUDO_USER; with another
// account's HOME, as su -p and doas leave it: the owner of that HOME,
// links resolved), it becomes that account for good: supplementary groups,
// group and user, in that order and checked; HOME from the account
// database where sudo was used; no XDG_CONFIG_HOME, CHROME_CONFIG_HOME,
// XDG_DATA_HOME or FLATPAK_USER_DIR of root's; the working folder the
// account's home. Everything after it then runs with the account's rights
// alone, so that no link of the account's can lead root's reads or writes
// anywhere. Returns false, with the reason, when the account cannot be
// taken on. Anyone but root, and root for itself, stays as it is.
// (Windows: each account runs its own.)
bool takeOnAccount(QString *error);

// Whether the program still runs as the system's administrator, for its
// own setup: what it runs or writes must then be root's alone.
bool actingAsAdministrator();

// The environment of the programs this one starts as the account it acts
// for: where root took one on (takeOnAccount), environmentAsAccount of that
// account, never root's own; otherwise this process's own, which is then
// the account's.
QProcessEnvironment environmentForPrograms();

#ifndef Q_OS_WIN
// The environment of a program that root starts as an account, built from
// a short list, as a browser's would matter to it: TMPDIR (where the host
// looks for the client's endpoint) and LANG as this process has them, a
// fixed PATH of the system's own folders, and the account's own HOME, USER
// and LOGNAME (no USER or LOGNAME where `name` is empty: an account the
// account database does not know). Nothing else of root's: the account can
// read the environment of its own processes.
QProcessEnvironment environmentAsAccount(const QByteArray &name, const QByteArray &home);
#endif
