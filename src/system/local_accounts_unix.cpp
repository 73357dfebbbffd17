#include "system/local_accounts.h"

#include <QFile>

#include <algorithm>

namespace {

// Larger account files than this are no local account files.
constexpr qint64 MaxAccountFileLength = 16 * 1024 * 1024;

QByteArray readAccountFile(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.read(MaxAccountFileLength) : QByteArray();
}

// A decimal id of the whole field, or nothing.
std::optional<qulonglong> number(const QByteArray &field)
{
    if (field.isEmpty()
        || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = field.toULongLong(&ok);
    return ok && value <= 0xFFFFFFFEu ? std::optional<qulonglong>(value) : std::nullopt;
}

} // namespace

// passwd(5): name:password:uid:gid:gecos:home:shell. Lines of another form
// (NIS's "+" entries, blank lines) are passed over.
std::optional<LocalAccount> findAccount(const QByteArray &passwd, const std::optional<uid_t> &uid,
                                        const QByteArray &name)
{
    for (const QByteArray &line : passwd.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() != 7 || fields.at(0).isEmpty() || fields.at(0).startsWith('+')
            || fields.at(0).startsWith('-')) {
            continue;
        }
        const std::optional<qulonglong> id = number(fields.at(2));
        const std::optional<qulonglong> group = number(fields.at(3));
        if (!id || !group) {
            continue;
        }
        if ((uid && uid_t(*id) == *uid) || (!uid && fields.at(0) == name)) {
            return LocalAccount{fields.at(0), uid_t(*id), gid_t(*group), fields.at(5)};
        }
    }
    return std::nullopt;
}

// group(5): name:password:gid:member,member...
QByteArray findGroupName(const QByteArray &group, gid_t gid)
{
    for (const QByteArray &line : group.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() != 4 || fields.at(0).isEmpty()) {
            continue;
        }
        const std::optional<qulonglong> id = number(fields.at(2));
        if (id && gid_t(*id) == gid) {
            return fields.at(0);
        }
    }
    return {};
}

std::vector<gid_t> findGroupsOf(const QByteArray &group, const QByteArray &name, gid_t primary)
{
    std::vector<gid_t> groups{primary};
    for (const QByteArray &line : group.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        const std::optional<qulonglong> id =
            fields.size() == 4 ? number(fields.at(2)) : std::nullopt;
        if (!id) {
            continue;
        }
        const gid_t gid = gid_t(*id);
        if (fields.at(3).split(',').contains(name)
            && std::find(groups.begin(), groups.end(), gid) == groups.end()) {
            groups.push_back(gid);
        }
    }
    return groups;
}

bool findGroupPrivateTo(const QByteArray &passwd, const QByteArray &group, gid_t gid, uid_t uid)
{
    const std::optional<LocalAccount> account = findAccount(passwd, uid);
    if (!account || account->gid != gid) {
        return false;
    }
    for (const QByteArray &line : passwd.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() != 7) {
            continue;
        }
        const std::optional<qulonglong> id = number(fields.at(2));
        const std::optional<qulonglong> primary = number(fields.at(3));
        if (id && primary && uid_t(*id) != uid && gid_t(*primary) == gid) {
            return false; // another account's primary group too
        }
    }
    for (const QByteArray &line : group.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        const std::optional<qulonglong> id =
            fields.size() == 4 ? number(fields.at(2)) : std::nullopt;
        if (!id || gid_t(*id) != gid) {
            continue;
        }
        for (const QByteArray &member : fields.at(3).split(',')) {
            if (!member.isEmpty() && member != account->name) {
                return false;
            }
        }
    }
    return true;
}

std::optional<LocalAccount> localAccountById(uid_t uid)
{
    return findAccount(readAccountFile("/etc/passwd"), uid);
}

std::optional<LocalAccount> localAccountByName(const QByteArray &name)
{
    return name.isEmpty() ? std::nullopt
                          : findAccount(readAccountFile("/etc/passwd"), std::nullopt, name);
}

QByteArray localGroupName(gid_t gid)
{
    return findGroupName(readAccountFile("/etc/group"), gid);
}

std::vector<gid_t> localGroupsOf(const QByteArray &name, gid_t primary)
{
    return findGroupsOf(readAccountFile("/etc/group"), name, primary);
}

bool localGroupPrivateTo(gid_t gid, uid_t uid)
{
    return findGroupPrivateTo(readAccountFile("/etc/passwd"), readAccountFile("/etc/group"), gid,
                              uid);
}

QString accountNameOf(uid_t uid)
{
    const std::optional<LocalAccount> entry = localAccountById(uid);
    return entry ? QString::fromLocal8Bit(entry->name) : QStringLiteral("uid %1").arg(uid);
}

QString groupNameOf(gid_t gid)
{
    const QByteArray name = localGroupName(gid);
    return !name.isEmpty() ? QString::fromLocal8Bit(name) : QStringLiteral("gid %1").arg(gid);
}
