#include "register/registration.h"

#include "browser_rows.h"
#include "browsers/manifest.h"
#include "ostrel_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <cstdio>
#include <string>

#include <windows.h>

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

// The key's path under HKEY_CURRENT_USER, as the registry functions take it.
std::wstring subkey(const QString &key)
{
    return key.section(QLatin1Char('\\'), 1).toStdWString();
}

// The key's default value; empty where there is none. Read with the
// registry's own functions: QSettings would make the key it reads.
QString keyValue(const QString &key)
{
    wchar_t value[4096];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, subkey(key).c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &size)
        != ERROR_SUCCESS) {
        return {};
    }
    return QString::fromWCharArray(value);
}

bool setKeyValue(const QString &key, const QString &value)
{
    const std::wstring text = value.toStdWString();
    return RegSetKeyValueW(HKEY_CURRENT_USER, subkey(key).c_str(), nullptr, REG_SZ, text.c_str(),
                           DWORD((text.size() + 1) * sizeof(wchar_t)))
           == ERROR_SUCCESS;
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
                plan.steps.append({Step::Kind::RemoveKey, key, {}, 0, {}, false});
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
        plan.steps.append(
            {Step::Kind::SetKey, key, {}, 0, sourceManifest(options.manifestDir, firefox), false});
    }
    return plan;
}

int carryOut(const Plan &plan, bool dryRun)
{
    int status = 0;
    for (const Step &step : plan.steps) {
        switch (step.kind) {
        case Step::Kind::SetKey: {
            if (dryRun) {
                printLine(stdout, QStringLiteral("would write %1").arg(step.path));
                break;
            }
            if (setKeyValue(step.path, step.text)) {
                printLine(stdout, QStringLiteral("wrote %1").arg(step.path));
            } else {
                printLine(stderr, QStringLiteral("failed: cannot write %1").arg(step.path));
                status = 1;
            }
            break;
        }
        case Step::Kind::RemoveKey: {
            if (dryRun) {
                printLine(stdout, QStringLiteral("would remove %1").arg(step.path));
                break;
            }
            // The key itself, as registering made it: QSettings would leave
            // it behind empty.
            const LSTATUS deleted = RegDeleteKeyW(HKEY_CURRENT_USER, subkey(step.path).c_str());
            if (deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND) {
                printLine(stdout, QStringLiteral("removed %1").arg(step.path));
            } else {
                printLine(stderr, QStringLiteral("failed: cannot remove %1").arg(step.path));
                status = 1;
            }
            break;
        }
        case Step::Kind::Say:
        case Step::Kind::Fail:
            status = speak(step) ? status : 1;
            break;
        case Step::Kind::Write:
        case Step::Kind::Remove:
        case Step::Kind::AllowFlatpakSpawn:
        case Step::Kind::RemoveFolder:
            break; // none is planned here
        }
    }
    std::fflush(stdout);
    return status;
}
