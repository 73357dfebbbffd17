#pragma once

#include <QByteArray>
#include <QString>

// A running browser confined by AppArmor or SELinux starts only the
// programs its profile (or its domain) allows. The doctor cannot read a
// loaded profile's rules: it reads each browser process's label, says
// whether that confines it, and names what the administrator must allow.
//
// Everything is read under a root folder ("" for the system's own), as
// the doctor's --root reads the system's other files: the label from
// ROOT/proc/PID/attr, the modules in use from ROOT/sys, the profiles from
// ROOT/etc/apparmor.d.

enum class SecurityModule
{
    None,
    AppArmor,
    SELinux,
};

// What a label means for starting the host.
enum class Confined
{
    No,          // unconfined, or a profile in its own unconfined mode
    Enforced,    // a profile or domain that refuses what it does not allow
    Complaining, // AppArmor's complain mode, SELinux permissive: logs, refuses nothing
    BySnap,      // a snap's profile, snapd's own: the snap's way of starting hosts applies
};

struct Confinement
{
    SecurityModule module = SecurityModule::None;
    Confined state = Confined::No;
    QString label;   // as the process shows it, without its newline
    QString profile; // AppArmor: the profile's name; SELinux: the domain (type)
};

// The verdict on one label as /proc/PID/attr shows it. An SELinux
// context is told from an AppArmor label by its form (user:role:type,
// no mode); `selinuxEnforcing` says whether the system enforces SELinux.
Confinement judgeLabel(const QByteArray &text, bool selinuxEnforcing);

// The module in use, as ROOT/sys shows it: SELinux where selinuxfs is
// there, else AppArmor where securityfs lists it; None for neither.
SecurityModule moduleInUse(const QString &root);
bool selinuxEnforcing(const QString &root);

// The confinement of process `pid`, read bounded; false, with why in
// `why`, where no label could be read (no module gives one, or /proc
// hides it).
bool readConfinement(const QString &root, qint64 pid, Confinement *confinement, QString *why);

// The AppArmor profile file that declares `profile`, and the local
// include it reads, as paths on the system (without ROOT): found among
// ROOT/etc/apparmor.d's files, else named as profiles usually are (the
// program's path, its slashes dots).
struct ProfileFiles
{
    QString file;
    QString local;
    bool found = false;
};
ProfileFiles profileFiles(const QString &root, const QString &profile);

QString moduleName(SecurityModule module);
