// Registration benchmark: times one register run over every row of the
// browser table (each browser installed, every Flatpak application
// present), and the unregister run after it, as medians over several runs,
// for each register program given: the one built here and, for a
// comparison, any other that takes the same options.
//
//   ostrel-register-bench [--runs N] NAME=PROGRAM...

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
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: ostrel-register-bench [--runs N] NAME=PROGRAM...\n");
        return 2;
    }
    QTemporaryDir work;
    const QProcessEnvironment environment = prepare(work, QStringLiteral(OSTREL_BENCH_HOST));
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
            unregistering.push_back(timed(
                program, QStringList{QStringLiteral("--unregister")} + manifestDir, environment));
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
