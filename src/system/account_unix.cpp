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

// su -p and doas keep the user's HOME. Whose it is decides, read through
// links: a root-owned link to a user's folder is the user's. Uid 0 where
// it is root's own setup.
LocalAccount ownerOfHome()
{
    LocalAccount account;
    account.home = qgetenv("HOME");
    struct stat info;
    if (account.home.isEmpty() || stat(account.home.constData(), &info) != 0 || info.st_uid == 0) {
        return account;
    }
    account.uid = info.st_uid;
    const std::optional<LocalAccount> entry = localAccountById(account.uid);
    account.gid = entry ? entry->gid : info.st_gid;
    account.name = entry ? entry->name : QByteArray();
    return account;
}

// Group rights first, while root may still change them; then the user,
// which cannot be undone. Checked, so that no failure leaves root's rights
// in place.
bool becomeAccount(const LocalAccount &account, QString *error)
{
    const std::vector<gid_t> groups = account.name.isEmpty()
                                          ? std::vector<gid_t>{account.gid}
                                          : localGroupsOf(account.name, account.gid);
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(account.gid) != 0
        || setuid(account.uid) != 0 || setuid(0) == 0) {
        *error = QStringLiteral("cannot act as %1: %2")
                     .arg(accountNameOf(account.uid), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// The account's own HOME and names, and nothing of root's that described
// root's setup.
void takeOnEnvironment(const LocalAccount &account, bool throughSudo)
{
    qputenv("HOME", account.home);
    if (!account.name.isEmpty()) {
        qputenv("USER", account.name);
        qputenv("LOGNAME", account.name);
    }
    qunsetenv("SUDO_USER");
    if (throughSudo) {
        // What sudo kept of root's environment describes root's setup:
        // its folders, and the Flatpak installation of its own.
        for (const char *variable :
             {"XDG_CONFIG_HOME", "CHROME_CONFIG_HOME", "XDG_DATA_HOME", "FLATPAK_USER_DIR"}) {
            qunsetenv(variable);
        }
    }
}

} // namespace

bool takeOnAccount(QString *error)
{
    if (geteuid() != 0) {
        return true; // anyone else can only act for themselves
    }
    const QByteArray sudoUser = qgetenv("SUDO_USER");
    const bool throughSudo = !sudoUser.isEmpty() && sudoUser != "root";
    LocalAccount account;
    if (throughSudo) {
        // sudo leaves root's HOME (or the user's, by its settings): the
        // account database says where the user's setup is.
        const std::optional<LocalAccount> entry = localAccountByName(sudoUser);
        if (!entry) {
            *error = QStringLiteral("SUDO_USER is %1, who is no local user of this system")
                         .arg(QString::fromLocal8Bit(sudoUser));
            return false;
        }
        account = *entry;
    } else {
        account = ownerOfHome();
    }
    if (account.uid == 0) {
        return true; // root's own setup
    }
    if (!becomeAccount(account, error)) {
        return false;
    }
    takenOn = TakenOn{account.name, account.home};
    takeOnEnvironment(account, throughSudo);
    // Root's working folder may be closed to the account now.
    if (chdir(account.home.constData()) != 0 && chdir("/") != 0) {
        *error = QStringLiteral("cannot enter any folder as %1").arg(accountNameOf(account.uid));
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
