// Doctor benchmark: times one doctor run over every row of the browser
// table (each browser installed, every Flatpak application present, the
// host registered for each by the register program), as the median over
// several runs, for each doctor given: the one built here and, for a
// comparison, any other that takes the same options. Each run starts the
// host once for each way of starting it, and examines every manifest,
// while a browser runs beside it, as the user's usually does: a stand-in
// with the first row's program name that only waits, whose environment
// the doctor then reads too.
//
//   ostrel-doctor-bench [--runs N] REGISTER NAME=DOCTOR...

#include "bench_home.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace BenchHome;

namespace {

// The stand-in browser, started in `work` with `environment`; false where
// it did not start.
bool startBrowser(QProcess &browser, const QTemporaryDir &work,
                  const QProcessEnvironment &environment)
{
    const QString program = work.filePath(QStringLiteral("running/"))
                            + QString::fromUtf8(browserRows[0].programs).section(u';', 0, 0);
    browser.setProcessEnvironment(environment);
    if (!QDir().mkpath(QFileInfo(program).path())
        || !QFile::copy(QStringLiteral("/bin/sleep"), program)) {
        return false;
    }
    browser.start(program, {QStringLiteral("3600")});
    return browser.waitForStarted();
}

// Whether the doctor's report has the stand-in's browser running, so that
// the figure is the one with a browser running.
bool seesBrowserRunning(const QString &doctor, const QStringList &options,
                        const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(doctor, options);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    const QJsonArray browsers = QJsonDocument::fromJson(process.readAllStandardOutput())
                                    .object()
                                    .value(QLatin1String("browsers"))
                                    .toArray();
    return std::any_of(browsers.begin(), browsers.end(), [](const QJsonValue &entry) {
        const QJsonObject browser = entry.toObject();
        return browser.value(QLatin1String("browser")).toString()
                   == QLatin1String(browserRows[0].name)
               && browser.value(QLatin1String("running")).toBool();
    });
}

// The same for each NAME=DOCTOR, saying which one did not.
bool eachSeesBrowserRunning(const QStringList &doctors, const QStringList &options,
                            const QProcessEnvironment &environment)
{
    for (const QString &doctor : doctors) {
        if (!seesBrowserRunning(doctor.section(u'=', 1), options, environment)) {
            std::fprintf(stderr, "%s did not see the stand-in browser running\n",
                         qPrintable(doctor.section(u'=', 0, 0)));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const int runs = takeRuns(arguments);
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: ostrel-doctor-bench [--runs N] REGISTER NAME=DOCTOR...\n");
        return 2;
    }
    QTemporaryDir work;
    const QProcessEnvironment environment = prepare(work, QStringLiteral(OSTREL_BENCH_HOST));
    const QStringList manifestDir{QStringLiteral("--manifest-dir"),
                                  work.filePath(QStringLiteral("manifests"))};
    if (timed(arguments.takeFirst(), manifestDir, environment) < 0) {
        std::fprintf(stderr, "registering failed\n");
        return 1;
    }
    QProcess browser;
    const auto stop = qScopeGuard([&browser] {
        browser.kill();
        browser.waitForFinished();
    });
    if (!startBrowser(browser, work, environment)) {
        std::fprintf(stderr, "the stand-in browser did not start\n");
        return 1;
    }
    // The manifests allow no extension, which the doctor names: status 1
    // is a report, 2 a failure.
    const QStringList options{QStringLiteral("--json"), QStringLiteral("--no-client")};
    if (!eachSeesBrowserRunning(arguments, options, environment)) {
        return 1;
    }
    std::printf("%-20s %14s   (median of %d runs over %d rows of the table, %s running)\n",
                "program", "doctor ms", runs, int(std::size(browserRows)), browserRows[0].name);
    // The doctors take turns, run by run, so that the machine getting
    // busier or quieter weighs on all alike.
    const qsizetype count = arguments.size();
    std::vector<std::vector<double>> times(static_cast<size_t>(count));
    for (int run = 0; run < runs; ++run) {
        for (qsizetype i = 0; i < count; ++i) {
            times[size_t(i)].push_back(
                timed(arguments.at(i).section(u'=', 1), options, environment, 1));
        }
    }
    int status = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const QString name = arguments.at(i).section(u'=', 0, 0);
        const std::vector<double> &taken = times[size_t(i)];
        if (*std::min_element(taken.begin(), taken.end()) < 0) {
            std::fprintf(stderr, "%s failed\n", qPrintable(name));
            status = 1;
            continue;
        }
        std::printf("%-20s %14.1f\n", qPrintable(name), median(taken));
    }
    return status;
}
