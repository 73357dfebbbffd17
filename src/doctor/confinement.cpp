#include "doctor/confinement.h"

#include "doctor/doctor.h"
#include "system/account.h"
#include "system/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

// A label is a profile's name and its mode, or a context: short. One
// larger than this is not one.
constexpr qint64 LabelLimit = 4096;
// A profile file of the system's is a few kilobytes; the folder holds a
// few hundred. What is looked through for one profile is bounded as a
// whole too, however the folder is filled.
constexpr qint64 ProfileFileLimit = 256 * 1024;
constexpr int ProfileFilesRead = 2000;
constexpr qint64 ProfileBytesRead = 16 * 1024 * 1024;

// Each AppArmor mode, as the label shows it in parentheses, and what it
// means for the host. A mode not listed refuses, as far as the doctor
// knows: it cannot say otherwise.
constexpr std::pair<QLatin1String, Confined> appArmorModes[] = {
    {QLatin1String("enforce"), Confined::Enforced},
    {QLatin1String("complain"), Confined::Complaining},
    // A profile with flags=(unconfined), as distributions now ship for
    // browsers only to grant them user namespaces: it refuses nothing.
    {QLatin1String("unconfined"), Confined::No},
    {QLatin1String("kill"), Confined::Enforced},
    {QLatin1String("prompt"), Confined::Enforced},
    {QLatin1String("mixed"), Confined::Enforced},
};

// The SELinux domains that confine nothing.
constexpr QLatin1String unconfinedDomains[] = {
    QLatin1String("unconfined_t"),
    QLatin1String("unconfined_service_t"),
};

// The profile whose file holds the rules for a label: the first of a
// stack (a//&b), without its hat or child (a//hat), out of its namespace
// (:ns:a, :ns://a).
QString profileOf(QString name)
{
    if (name.startsWith(u':')) {
        const qsizetype end = name.indexOf(u':', 1);
        name = end < 0 ? QString() : name.mid(end + 1);
        while (name.startsWith(QLatin1String("//"))) {
            name = name.mid(2);
        }
    }
    const qsizetype stacked = name.indexOf(QLatin1String("//&"));
    if (stacked >= 0) {
        name.truncate(stacked);
    }
    const qsizetype child = name.indexOf(QLatin1String("//"));
    if (child > 0) {
        name.truncate(child);
    }
    return name;
}

Confinement judgeAppArmor(const QString &label)
{
    Confinement confinement{SecurityModule::AppArmor, Confined::Enforced, label, {}};
    if (label == QLatin1String("unconfined")) {
        confinement.state = Confined::No;
        return confinement;
    }
    QString name = label;
    const qsizetype open = label.lastIndexOf(QLatin1String(" ("));
    if (open > 0 && label.endsWith(u')')) {
        const QString mode = label.mid(open + 2, label.size() - open - 3);
        name = label.left(open);
        for (const auto &[shown, state] : appArmorModes) {
            if (mode == shown) {
                confinement.state = state;
            }
        }
    }
    confinement.profile = profileOf(name);
    if (confinement.state != Confined::No
        && confinement.profile.startsWith(QLatin1String("snap."))) {
        confinement.state = Confined::BySnap;
    }
    return confinement;
}

Confinement judgeSelinux(const QString &context, bool enforcing)
{
    // user:role:type[:level]
    const QString type = context.section(u':', 2, 2);
    Confinement confinement{SecurityModule::SELinux,
                            enforcing ? Confined::Enforced : Confined::Complaining, context, type};
    for (const QLatin1String &unconfined : unconfinedDomains) {
        if (type == unconfined) {
            confinement.state = Confined::No;
        }
    }
    return confinement;
}

QString labelText(QByteArray text)
{
    while (text.endsWith('\n') || text.endsWith('\0')) {
        text.chop(1);
    }
    return readableName(text);
}

bool isSelinuxContext(const QString &label)
{
    return !label.contains(u' ') && label.count(u':') >= 2;
}

// Whether a line of a profile file declares `profile`: "profile NAME ..."
// or "NAME ...", up to its flags or its brace.
bool declares(QStringView line, const QString &profile)
{
    line = line.trimmed();
    if (line.startsWith(QLatin1String("profile "))) {
        line = line.mid(8).trimmed();
    }
    if (!line.startsWith(profile)) {
        return false;
    }
    const QStringView rest = line.mid(profile.size());
    return rest.isEmpty() || rest.front() == u' ' || rest.front() == u'\t' || rest.front() == u'{';
}

// The local include that a profile file reads: include <local/X>, with
// "#include" or "include if exists" as well.
QString localInclude(const QString &text)
{
    static const QRegularExpression include(
        QStringLiteral(R"(^\s*#?include\s+(?:if\s+exists\s+)?<local/([^>\s]+)>)"),
        QRegularExpression::MultilineOption);
    return include.match(text).captured(1);
}

// A file of the kernel's under `root`, or of the image --root names. Root
// takes an image's only where no other account could have changed it: a
// link of another account's to a file only root may read would otherwise
// show that file in the report, as a label.
FileRead readUnder(const QString &root, const QString &path, qint64 limit, QByteArray *text)
{
    if (root.isEmpty() || !actingAsAdministrator()) {
        return readBoundedFile(path, limit, text);
    }
    QString changeable;
    const FileRead read = readBoundedFileJudged(path, limit, text, &changeable);
    if (!changeable.isEmpty()) {
        text->clear();
        return FileRead::Unreadable;
    }
    return read;
}

} // namespace

Confinement judgeLabel(const QByteArray &text, bool selinuxEnforcing)
{
    const QString label = labelText(text);
    return isSelinuxContext(label) ? judgeSelinux(label, selinuxEnforcing) : judgeAppArmor(label);
}

SecurityModule moduleInUse(const QString &root)
{
    if (QFileInfo::exists(root + QStringLiteral("/sys/fs/selinux/enforce"))) {
        return SecurityModule::SELinux;
    }
    if (QFileInfo(root + QStringLiteral("/sys/kernel/security/apparmor")).isDir()) {
        return SecurityModule::AppArmor;
    }
    return SecurityModule::None;
}

bool selinuxEnforcing(const QString &root)
{
    QByteArray enforce;
    return readUnder(root, root + QStringLiteral("/sys/fs/selinux/enforce"), 16, &enforce)
               == FileRead::Read
           && enforce.trimmed() == "1";
}

bool readConfinement(const QString &root, qint64 pid, Confinement *confinement, QString *why)
{
    const QString attr = root + QStringLiteral("/proc/%1/attr").arg(pid);
    QByteArray text;
    // Newer kernels give AppArmor a file of its own, whichever module
    // holds "current".
    if (readUnder(root, attr + QStringLiteral("/apparmor/current"), LabelLimit, &text)
            == FileRead::Read
        && !labelText(text).isEmpty()) {
        *confinement = judgeAppArmor(labelText(text));
        return true;
    }
    const FileRead read = readUnder(root, attr + QStringLiteral("/current"), LabelLimit, &text);
    if (read == FileRead::Read && !labelText(text).isEmpty()) {
        *confinement = judgeLabel(text, selinuxEnforcing(root));
        return true;
    }
    *why = read == FileRead::TooLarge ? QStringLiteral("%1 is larger than 4 KiB")
                                      : QStringLiteral("%1 cannot be read");
    *why = why->arg(attr.mid(root.size()) + QStringLiteral("/current"));
    return false;
}

ProfileFiles profileFiles(const QString &root, const QString &profile)
{
    const QString folder = QStringLiteral("/etc/apparmor.d");
    const QDir profiles(root + folder);
    QStringList names;
    QDirIterator entries(profiles.path(), QDir::Files | QDir::NoDotAndDotDot);
    while (entries.hasNext() && names.size() < ProfileFilesRead) {
        names.append(entries.nextFileInfo().fileName());
    }
    names.sort();
    qint64 budget = ProfileBytesRead;
    for (const QString &name : std::as_const(names)) {
        QByteArray bytes;
        if (budget <= 0) {
            break;
        }
        if (readUnder(root, profiles.filePath(name), std::min(ProfileFileLimit, budget), &bytes)
            != FileRead::Read) {
            continue;
        }
        budget -= bytes.size();
        const QString text = QString::fromUtf8(bytes);
        bool found = false;
        for (const QStringView line : QStringView(text).split(u'\n')) {
            if (declares(line, profile)) {
                found = true;
                break;
            }
        }
        if (found) {
            const QString local = localInclude(text);
            return {folder + u'/' + name,
                    folder + QStringLiteral("/local/") + (local.isEmpty() ? name : local), true};
        }
    }
    // Profiles are named after the program they confine: /usr/bin/foo in
    // usr.bin.foo.
    QString usual = profile;
    while (usual.startsWith(u'/')) {
        usual.remove(0, 1);
    }
    usual.replace(u'/', u'.');
    return {folder + u'/' + usual, folder + QStringLiteral("/local/") + usual, false};
}

QString moduleName(SecurityModule module)
{
    switch (module) {
    case SecurityModule::AppArmor:
        return QStringLiteral("AppArmor");
    case SecurityModule::SELinux:
        return QStringLiteral("SELinux");
    case SecurityModule::None:
        break;
    }
    return QStringLiteral("no security module");
}
