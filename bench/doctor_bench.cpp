// Doctor benchmark: times one doctor run over every row of the browser
// table (each browser installed, every Flatpak application present, the
// host registered for each by the register program), as the median over
// several runs, for each doctor given: the one built here and, for a
// comparison, any other that takes the same options. Each run starts the
// host once for each way of starting it, and examines every manifest.
//
//   ostrel-doctor-bench [--runs N] REGISTER NAME=DOCTOR...

#include "bench_home.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace BenchHome;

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
    // The manifests allow no extension, which the doctor names: status 1
    // is a report, 2 a failure.
    const QStringList options{QStringLiteral("--json"), QStringLiteral("--no-client")};
    std::printf("%-20s %14s   (median of %d runs over %d rows of the table)\n", "program",
                "doctor ms", runs, int(std::size(browserRows)));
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
