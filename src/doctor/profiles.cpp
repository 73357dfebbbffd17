#include "doctor/profiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

namespace {

// Bounds on what one browser's files can make the doctor read: each file
// is at most MaxReadFileLength, and only so many profiles, and manifests of
// unpacked extensions, are read.
constexpr int MaxProfiles = 32;
constexpr int MaxUnpackedManifests = 32;

// Chromium's extensions::mojom::ManifestLocation, as Preferences stores it
// (extensions/common/mojom/manifest.mojom): an unpacked extension is loaded
// from a folder of the user's, a component one is the browser's own.
constexpr int LocationUnpacked = 4;
constexpr int LocationComponent = 5;
constexpr int LocationCommandLine = 8; // --load-extension, unpacked too
constexpr int LocationExternalComponent = 10;

const QString nativeMessaging = QStringLiteral("nativeMessaging");

// A JSON file the browser keeps, read where it is the account's own. One
// that is missing, or not a JSON object, holds nothing; one that is there
// but not read is noted.
QJsonObject readJson(const QString &path, ProfilesFound &found, bool *read = nullptr)
{
    QByteArray text;
    QString why;
    const FileRead outcome = readOwnFile(path, MaxReadFileLength, &text, &why);
    if (read) {
        *read = outcome == FileRead::Read;
    }
    if (outcome != FileRead::Read) {
        if (outcome != FileRead::Missing) {
            found.unread.append({path, outcome, why});
        }
        return {};
    }
    return QJsonDocument::fromJson(text).object();
}

// A name that is one entry of its folder, as a profile's must be: no
// other folder can be reached through it.
bool plainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0));
}

// Whether a list of permissions holds nativeMessaging: as a name, or as
// the key of a permission with arguments.
bool listsNativeMessaging(const QJsonValue &permissions)
{
    for (const QJsonValue &entry : permissions.toArray()) {
        if (entry.toString() == nativeMessaging || entry.toObject().contains(nativeMessaging)) {
            return true;
        }
    }
    return false;
}

// --- The Chromium family -----------------------------------------------------

// The profile folders Local State lists (profile.info_cache, keyed by the
// folder's name), or "Default" where it lists none.
QStringList chromiumProfiles(const QString &folder, ProfilesFound &found)
{
    const QJsonObject cache = readJson(folder + QStringLiteral("/Local State"), found)
                                  .value(QLatin1String("profile"))
                                  .toObject()
                                  .value(QLatin1String("info_cache"))
                                  .toObject();
    QStringList names;
    for (const QString &name : cache.keys()) {
        if (plainName(name) && names.size() < MaxProfiles) {
            names.append(name);
        }
    }
    return names.isEmpty() ? QStringList{QStringLiteral("Default")} : names;
}

// extensions.settings of both of a profile's files, each extension's
// entries merged: Secure Preferences holds what Chromium protects.
QMap<QString, QJsonObject> chromiumSettings(const QString &profile, ProfilesFound &found)
{
    static const QRegularExpression id(QStringLiteral("^[a-p]{32}$"));
    QMap<QString, QJsonObject> settings;
    bool anyRead = false;
    for (const char *file : {"Preferences", "Secure Preferences"}) {
        bool read = false;
        const QJsonObject listed = readJson(profile + u'/' + QLatin1String(file), found, &read)
                                       .value(QLatin1String("extensions"))
                                       .toObject()
                                       .value(QLatin1String("settings"))
                                       .toObject();
        anyRead = anyRead || read;
        for (auto entry = listed.begin(); entry != listed.end(); ++entry) {
            if (!id.match(entry.key()).hasMatch()) {
                continue;
            }
            QJsonObject &merged = settings[entry.key()];
            const QJsonObject more = entry.value().toObject();
            for (auto field = more.begin(); field != more.end(); ++field) {
                merged.insert(field.key(), field.value());
            }
        }
    }
    if (anyRead) {
        found.profiles.append(profile);
    }
    return settings;
}

// One extension's entry: whether it asks for native messaging, by the
// manifest Chromium keeps of it or the permissions it granted, and for an
// unpacked one (whose manifest Chromium does not keep) by its own
// manifest.json.
void chromiumExtension(const QString &id, const QJsonObject &entry, const QString &profile,
                       ProfilesFound &found, int &unpackedRead)
{
    const int location = entry.value(QLatin1String("location")).toInt();
    if (location == LocationComponent || location == LocationExternalComponent) {
        return;
    }
    QJsonObject manifest = entry.value(QLatin1String("manifest")).toObject();
    const QString path = entry.value(QLatin1String("path")).toString();
    const bool unpacked = (location == LocationUnpacked || location == LocationCommandLine)
                          && QDir::isAbsolutePath(path);
    if (unpacked && manifest.isEmpty() && unpackedRead < MaxUnpackedManifests) {
        ++unpackedRead;
        manifest = readJson(QDir(path).filePath(QStringLiteral("manifest.json")), found);
    }
    const bool asks =
        listsNativeMessaging(manifest.value(QLatin1String("permissions")))
        || listsNativeMessaging(
            entry.value(QLatin1String("active_permissions")).toObject().value(QLatin1String("api")))
        || listsNativeMessaging(entry.value(QLatin1String("granted_permissions"))
                                    .toObject()
                                    .value(QLatin1String("api")));
    if (asks) {
        found.extensions.append({id, manifest.value(QLatin1String("name")).toString(), profile,
                                 unpacked ? QDir::cleanPath(path) : QString()});
    }
}

void readChromium(const QString &folder, ProfilesFound &found, int &unpackedRead)
{
    for (const QString &name : chromiumProfiles(folder, found)) {
        const QString profile = folder + u'/' + name;
        if (!QFileInfo(profile).isDir()) {
            continue; // listed, and gone since
        }
        const QMap<QString, QJsonObject> settings = chromiumSettings(profile, found);
        for (auto entry = settings.begin(); entry != settings.end(); ++entry) {
            chromiumExtension(entry.key(), entry.value(), profile, found, unpackedRead);
        }
    }
}

// --- The Firefox family ------------------------------------------------------

// The profile folders profiles.ini lists: each [Profile<n>] section's
// Path, relative to the file's folder unless IsRelative is 0.
QStringList firefoxProfiles(const QString &folder, ProfilesFound &found)
{
    QByteArray text;
    QString why;
    const QString ini = folder + QStringLiteral("/profiles.ini");
    const FileRead read = readOwnFile(ini, MaxReadFileLength, &text, &why);
    if (read != FileRead::Read) {
        if (read != FileRead::Missing) {
            found.unread.append({ini, read, why});
        }
        return {};
    }
    QStringList profiles;
    QString path;
    bool relative = true;
    bool inProfile = false;
    const auto take = [&] {
        if (inProfile && !path.isEmpty() && profiles.size() < MaxProfiles) {
            const bool plain = !path.split(u'/').contains(QStringLiteral(".."));
            if (relative && plain && QDir::isRelativePath(path)) {
                profiles.append(QDir::cleanPath(folder + u'/' + path));
            } else if (!relative && QDir::isAbsolutePath(path)) {
                profiles.append(QDir::cleanPath(path));
            }
        }
        path.clear();
        relative = true;
    };
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            take();
            inProfile = line.startsWith(QLatin1String("[Profile"));
        } else if (line.startsWith(QLatin1String("Path="))) {
            path = QDir::fromNativeSeparators(line.mid(5));
        } else if (line.startsWith(QLatin1String("IsRelative="))) {
            relative = line.mid(11) != QLatin1String("0");
        }
    }
    take();
    profiles.removeDuplicates();
    return profiles;
}

// The add-ons extensions.json lists that were granted nativeMessaging,
// leaving out the browser's own (its built-in and system locations).
void readFirefoxProfile(const QString &profile, ProfilesFound &found)
{
    bool read = false;
    const QJsonArray addons = readJson(profile + QStringLiteral("/extensions.json"), found, &read)
                                  .value(QLatin1String("addons"))
                                  .toArray();
    if (read) {
        found.profiles.append(profile);
    }
    for (const QJsonValue &value : addons) {
        const QJsonObject addon = value.toObject();
        const QString id = addon.value(QLatin1String("id")).toString();
        const QString location = addon.value(QLatin1String("location")).toString();
        if (id.isEmpty()
            || addon.value(QLatin1String("type")).toString() != QLatin1String("extension")
            || location.startsWith(QLatin1String("app-system"))
            || location.startsWith(QLatin1String("app-builtin"))) {
            continue;
        }
        if (listsNativeMessaging(addon.value(QLatin1String("userPermissions"))
                                     .toObject()
                                     .value(QLatin1String("permissions")))) {
            const QString name = addon.value(QLatin1String("defaultLocale"))
                                     .toObject()
                                     .value(QLatin1String("name"))
                                     .toString();
            found.extensions.append({id, name, profile, {}});
        }
    }
}

} // namespace

ProfilesFound readProfiles(const QStringList &folders, bool firefox)
{
    ProfilesFound found;
    int unpackedRead = 0;
    for (const QString &folder : folders) {
        if (!QFileInfo(folder).isDir()) {
            continue;
        }
        if (!firefox) {
            readChromium(folder, found, unpackedRead);
            continue;
        }
        for (const QString &profile : firefoxProfiles(folder, found)) {
            readFirefoxProfile(profile, found);
        }
    }
    return found;
}
