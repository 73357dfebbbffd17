#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include <sys/types.h>

// The system's local accounts and groups, read from /etc/passwd and
// /etc/group as they stand. No NSS module is loaded, so that a fully static
// program finds them the same on every system, whatever C library built
// it. An account only a directory service knows (LDAP, SSSD) is not found:
// it is named by its number.

struct LocalAccount
{
    QByteArray name;
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray home;
};

std::optional<LocalAccount> localAccountById(uid_t uid);
std::optional<LocalAccount> localAccountByName(const QByteArray &name);

// A group's name; empty where /etc/group has none.
QByteArray localGroupName(gid_t gid);

// How reports name an account or a group: its name, or "uid N" ("gid N")
// where the local files have none.
QString accountNameOf(uid_t uid);
QString groupNameOf(gid_t gid);

// `primary`, then every group that /etc/group lists `name` as a member of.
std::vector<gid_t> localGroupsOf(const QByteArray &name, gid_t primary);

// Whether `gid` is the account `uid`'s own group and nobody else's: its
// primary group, which no other account has as its primary group and
// /etc/group lists no other member of. Where each user has such a group,
// its folders are often group-writable (umask 002) without anyone else
// being able to write to them.
bool localGroupPrivateTo(gid_t gid, uid_t uid);

// The same over the text of a passwd or group file: the seam the tests use.
std::optional<LocalAccount> findAccount(const QByteArray &passwd, const std::optional<uid_t> &uid,
                                        const QByteArray &name = {});
QByteArray findGroupName(const QByteArray &group, gid_t gid);
std::vector<gid_t> findGroupsOf(const QByteArray &group, const QByteArray &name, gid_t primary);
bool findGroupPrivateTo(const QByteArray &passwd, const QByteArray &group, gid_t gid, uid_t uid);
