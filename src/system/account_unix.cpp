#include "system/account.h"

#include "system/local_accounts.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The account root took on, whose environment the programs started get.
struct TakenOn
{
    QByteArray name;
    QByteArray home;
};
std::optional<TakenOn> takenOn;

// What a browser passes that matters to the programs it starts, kept as it
// is; everything else is dropped.
constexpr const char *passedOn[] = {"TMPDIR", "LANG"};
// The system's own programs: root's alone on any system fit to run root's.
constexpr char systemPath[] = "/usr/local/bin:/usr/bin:/bin";

} // namespace

bool takeOnAccount(QString *error)
{
    if (geteuid() != 0) {
        return true; // anyone else can only act for themselves
    }
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray name;
    QByteArray home;
    const QByteArray sudoUser = qgetenv("SUDO_USER");
    const bool throughSudo = !sudoUser.isEmpty() && sudoUser != "root";
    if (throughSudo) {
        // sudo leaves root's HOME (or the user's, by its settings): the
        // account database says where the user's setup is.
        const std::optional<LocalAccount> entry = localAccountByName(sudoUser);
        if (!entry) {
            *error = QStringLiteral("SUDO_USER is %1, who is no local user of this system")
                         .arg(QString::fromLocal8Bit(sudoUser));
            return false;
        }
        uid = entry->uid;
        gid = entry->gid;
        name = entry->name;
        home = entry->home;
    } else {
        // su -p and doas keep the user's HOME. Whose it is decides, read
        // through links: a root-owned link to a user's folder is the user's.
        home = qgetenv("HOME");
        struct stat info;
        if (home.isEmpty() || stat(home.constData(), &info) != 0 || info.st_uid == 0) {
            return true; // root's own setup
        }
        uid = info.st_uid;
        const std::optional<LocalAccount> entry = localAccountById(uid);
        gid = entry ? entry->gid : info.st_gid;
        name = entry ? entry->name : QByteArray();
    }
    if (uid == 0) {
        return true;
    }

    const std::vector<gid_t> groups =
        name.isEmpty() ? std::vector<gid_t>{gid} : localGroupsOf(name, gid);
    // Group rights first, while root may still change them; then the user,
    // which cannot be undone. Checked, so that no failure leaves root's
    // rights in place.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0
        || setuid(0) == 0) {
        *error = QStringLiteral("cannot act as %1: %2")
                     .arg(accountNameOf(uid), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    takenOn = TakenOn{name, home};
    qputenv("HOME", home);
    if (!name.isEmpty()) {
        qputenv("USER", name);
        qputenv("LOGNAME", name);
    }
    qunsetenv("SUDO_USER");
    if (throughSudo) {
        // What sudo kept of root's environment describes root's setup.
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("CHROME_CONFIG_HOME");
    }
    // Root's working folder may be closed to the account now.
    if (chdir(home.constData()) != 0 && chdir("/") != 0) {
        *error = QStringLiteral("cannot enter any folder as %1").arg(accountNameOf(uid));
        return false;
    }
    return true;
}

bool actingAsAdministrator()
{
    return geteuid() == 0;
}

QProcessEnvironment environmentForPrograms()
{
    return takenOn ? environmentAsAccount(takenOn->name, takenOn->home)
                   : QProcessEnvironment::systemEnvironment();
}

QProcessEnvironment environmentAsAccount(const QByteArray &name, const QByteArray &home)
{
    // Taken from this process's own, so that what is kept keeps its bytes.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : environment.keys()) {
        const auto same = [&variable](const char *kept) { return variable == QLatin1String(kept); };
        if (std::none_of(std::begin(passedOn), std::end(passedOn), same)) {
            environment.remove(variable);
        }
    }
    environment.insert(QStringLiteral("PATH"), QLatin1String(systemPath));
    environment.insert(QStringLiteral("HOME"), QFile::decodeName(home));
    if (!name.isEmpty()) {
        environment.insert(QStringLiteral("USER"), QString::fromLocal8Bit(name));
        environment.insert(QStringLiteral("LOGNAME"), QString::fromLocal8Bit(name));
    }
    return environment;
}
