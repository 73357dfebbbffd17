#pragma once

#include <QString>

// Whose setup a program run by the administrator examines or changes.
// Run by root for someone else (through sudo: SUDO_USER; with another
// account's HOME, as su -p and doas leave it: the owner of that HOME,
// links resolved), it becomes that account for good: supplementary groups,
// group and user, in that order and checked; HOME from the account
// database where sudo was used; no XDG_CONFIG_HOME or CHROME_CONFIG_HOME of
// root's; the working folder the account's home. Everything after it then
// runs with the account's rights alone, so that no link of the account's
// can lead root's reads or writes anywhere. Returns false, with the
// reason, when the account cannot be taken on. Anyone but root, and root
// for itself, stays as it is. (Windows: each account runs its own.)
bool takeOnAccount(QString *error);

// Whether the program still runs as the system's administrator, for its
// own setup: what it runs or writes must then be root's alone.
bool actingAsAdministrator();
