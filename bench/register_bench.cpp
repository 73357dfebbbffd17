// Registration benchmark: times one register run over every row of the
// browser table (each browser installed, every Flatpak application
// present), and the unregister run after it, as medians over several runs,
// for each register program given: the one built here and, for a
// comparison, any other that takes the same options.
//
//   ostrel-register-bench [--runs N] NAME=PROGRAM...

#include "browser_rows.h"
#include "ostrel_names.h"

#include <QCoreApplication>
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
#include <cstdio>
#include <vector>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A home in which every browser of the table is installed, and manifests
// naming `host`; returns the environment to run in.
QProcessEnvironment prepare(const QTemporaryDir &work, const QString &host)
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
    }
    const QString name = QStringLiteral(OSTREL_NATIVE_HOST_NAME);
    for (const char *kind : {"chromium", "firefox"}) {
        QJsonObject manifest{{QStringLiteral("name"), name},
                             {QStringLiteral("description"), QStringLiteral("benchmark")},
                             {QStringLiteral("path"), host},
                             {QStringLiteral("type"), QStringLiteral("stdio")}};
        manifest.insert(QLatin1String(qstrcmp(kind, "firefox") == 0 ? "allowed_extensions"
                                                                     : "allowed_origins"),
                        QJsonArray());
        writeFile(work.filePath(QStringLiteral("manifests/%1/%2.json").arg(QLatin1String(kind), name)),
                  QJsonDocument(manifest).toJson());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), work.filePath(QStringLiteral("none")));
    for (const char *variable : {"SUDO_USER", "XDG_CONFIG_HOME", "CHROME_CONFIG_HOME"}) {
        environment.remove(QLatin1String(variable));
    }
    return environment;
}

// Milliseconds one run took; negative when it failed.
double timed(const QString &program, const QStringList &arguments,
             const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return ok ? ms : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    int runs = 20;
    if (arguments.size() >= 2 && arguments.first() == QLatin1String("--runs")) {
        runs = std::max(1, arguments.at(1).toInt());
        arguments = arguments.mid(2);
    }
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: ostrel-register-bench [--runs N] NAME=PROGRAM...\n");
        return 2;
    }
    QTemporaryDir work;
    const QProcessEnvironment environment =
        prepare(work, QStringLiteral(OSTREL_BENCH_HOST));
    const QStringList manifestDir{QStringLiteral("--manifest-dir"),
                                  work.filePath(QStringLiteral("manifests"))};
    std::printf("%-20s %14s %14s   (median of %d runs over %d rows of the table)\n", "program",
                "register ms", "unregister ms", runs, int(std::size(browserRows)));
    int status = 0;
    for (const QString &given : std::as_const(arguments)) {
        const QString name = given.section(u'=', 0, 0);
        const QString program = given.section(u'=', 1);
        std::vector<double> registering;
        std::vector<double> unregistering;
        for (int run = 0; run < runs; ++run) {
            registering.push_back(timed(program, manifestDir, environment));
            unregistering.push_back(
                timed(program, QStringList{QStringLiteral("--unregister")} + manifestDir,
                      environment));
        }
        if (*std::min_element(registering.begin(), registering.end()) < 0
            || *std::min_element(unregistering.begin(), unregistering.end()) < 0) {
            std::fprintf(stderr, "%s failed\n", qPrintable(name));
            status = 1;
            continue;
        }
        std::printf("%-20s %14.1f %14.1f\n", qPrintable(name), median(registering),
                    median(unregistering));
    }
    return status;
}
