#pragma once

// What the benchmarks of whole programs over the browser table share: a
// home in which every browser of the table is installed, and the timing of
// one run.

#include "browser_rows.h"
#include "ostrel_names.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace BenchHome {

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A home in which every browser of the table is installed, and manifests
// naming `host`; returns the environment to run in.
inline QProcessEnvironment prepare(const QTemporaryDir &work, const QString &host)
{
    const QString home = work.filePath(QStringLiteral("home"));
    const QString bin = work.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    for (const BrowserRow &row : browserRows) {
        for (const QString &program :
             QString::fromUtf8(row.programs).split(u';', Qt::SkipEmptyParts)) {
            writeFile(bin + u'/' + program, "#!/bin/sh\n");
            QFile::setPermissions(bin + u'/' + program, QFile::ReadOwner | QFile::ExeOwner);
        }
        if (*row.flatpak) {
            QDir().mkpath(home + QStringLiteral("/.var/app/") + QLatin1String(row.flatpak));
        }
        // A snap of the Firefox family is there where its own profiles are
        // (a snap of the Chromium family only under /snap, which is left
        // alone).
        const QString snap = QString::fromUtf8(row.snap).section(u';', 0, 0);
        if (!snap.isEmpty() && row.firefox) {
            writeFile(home + QStringLiteral("/snap/") + snap
                          + QStringLiteral("/common/.mozilla/firefox/profiles.ini"),
                      {});
        }
    }
    const QString name = QStringLiteral(OSTREL_NATIVE_HOST_NAME);
    for (const char *kind : {"chromium", "firefox"}) {
        QJsonObject manifest{{QStringLiteral("name"), name},
                             {QStringLiteral("description"), QStringLiteral("benchmark")},
                             {QStringLiteral("path"), host},
                             {QStringLiteral("type"), QStringLiteral("stdio")}};
        manifest.insert(
            QLatin1String(qstrcmp(kind, "firefox") == 0 ? "allowed_extensions" : "allowed_origins"),
            QJsonArray());
        writeFile(
            work.filePath(QStringLiteral("manifests/%1/%2.json").arg(QLatin1String(kind), name)),
            QJsonDocument(manifest).toJson());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), work.filePath(QStringLiteral("none")));
    for (const char *variable :
         {"SUDO_USER", "XDG_CONFIG_HOME", "CHROME_CONFIG_HOME", "XDG_DATA_HOME"}) {
        environment.remove(QLatin1String(variable));
    }
    return environment;
}

// Milliseconds one run took; negative when it failed or ended with a
// status above `highestStatus`.
inline double timed(const QString &program, const QStringList &arguments,
                    const QProcessEnvironment &environment, int highestStatus = 0)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() <= highestStatus;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return ok ? ms : -1;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A leading "--runs N", taken off the arguments; 20 without it.
inline int takeRuns(QStringList &arguments)
{
    if (arguments.size() >= 2 && arguments.first() == QLatin1String("--runs")) {
        const int runs = std::max(1, arguments.at(1).toInt());
        arguments = arguments.mid(2);
        return runs;
    }
    return 20;
}

} // namespace BenchHome
