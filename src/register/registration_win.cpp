#include "register/registration.h"

#include "register/steps.h"

#include "browser_rows.h"
#include "browsers/manifest.h"
#include "ostrel_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <cstdio>

// On Windows each browser finds a host through the default value of a key
// under HKEY_CURRENT_USER\Software\<browser>\NativeMessagingHosts, which
// names the manifest. Registering points those keys at the manifests
// installed beside this program (or given with --manifest-dir), which name
// the host beside them; nothing else is written.

namespace {

const QString hostName = QStringLiteral(OSTREL_NATIVE_HOST_NAME);

// Every key of the table the browsers read, each once, with whether it
// takes the Firefox manifest.
QList<std::pair<QString, bool>> browserKeys()
{
    QList<std::pair<QString, bool>> keys;
    for (const BrowserRow &row : browserRows) {
        if (!row.windowsKey[0]) {
            continue;
        }
        QString key = QString::fromUtf8(row.windowsKey);
        key.replace(QLatin1Char('/'), QLatin1Char('\\'));
        const std::pair<QString, bool> entry{QStringLiteral("HKEY_CURRENT_USER\\Software\\") + key
                                                 + QStringLiteral("\\NativeMessagingHosts\\")
                                                 + hostName,
                                             row.firefox};
        if (!keys.contains(entry)) {
            keys.append(entry);
        }
    }
    return keys;
}

// The manifest of one family to register: beside this program, or in the
// given folder's chromium/ or firefox/.
QString sourceManifest(const QString &manifestDir, bool firefox)
{
    const QLatin1String kind(firefox ? "firefox" : "chromium");
    if (manifestDir.isEmpty()) {
        return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                                        + hostName + QLatin1Char('.') + kind
                                        + QStringLiteral(".json"));
    }
    return QDir::toNativeSeparators(manifestDir + QLatin1Char('/') + kind + QLatin1Char('/')
                                    + hostName + QStringLiteral(".json"));
}

} // namespace

Plan planRegistration(const RegisterOptions &options)
{
    Plan plan;
    const QList<std::pair<QString, bool>> keys = browserKeys();
    if (options.unregister) {
        // Only keys that lead to our manifests, installed or given.
        QStringList ours;
        for (const QString &dir : {QString(), options.manifestDir}) {
            for (const bool firefox : {false, true}) {
                ours.append(sourceManifest(dir, firefox));
            }
        }
        bool removes = false;
        for (const auto &[key, firefox] : keys) {
            const QString value = keyValue(key);
            if (value.isEmpty()) {
                continue;
            }
            if (ours.contains(QDir::toNativeSeparators(value), Qt::CaseInsensitive)) {
                plan.steps.append({step::RemoveKey{key}});
                removes = true;
            } else {
                plan.steps.append(
                    sayStep(QStringLiteral("kept %1: it leads to %2, not ours").arg(key, value)));
            }
        }
        if (!removes) {
            plan.steps.append(sayStep(QStringLiteral("%1 was not registered for %2")
                                          .arg(hostName, qEnvironmentVariable("USERNAME"))));
        }
        return plan;
    }
    for (const bool firefox : {false, true}) {
        const QString manifest = sourceManifest(options.manifestDir, firefox);
        const ManifestRead read = readManifest(manifest);
        if (read.read != FileRead::Read || !read.valid) {
            plan.refusal = QStringLiteral("%1 is missing: the host is not installed").arg(manifest);
            return plan;
        }
        const QString named = read.manifest.value(QLatin1String("path")).toString();
        // Windows' browsers look for a relative one beside the manifest.
        const QFileInfo host(QFileInfo(manifest).dir(), named);
        if (named.isEmpty() || !host.isFile()) {
            plan.refusal = QStringLiteral("the host %1 is not installed")
                               .arg(QDir::toNativeSeparators(host.filePath()));
            return plan;
        }
    }
    for (const auto &[key, firefox] : keys) {
        plan.steps.append({step::SetKey{key, sourceManifest(options.manifestDir, firefox)}});
    }
    return plan;
}
