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
    // The programs take turns, run by run, so that the machine getting
    // busier or quieter weighs on all alike.
    const qsizetype count = arguments.size();
    std::vector<std::vector<double>> registering(static_cast<size_t>(count));
    std::vector<std::vector<double>> unregistering(static_cast<size_t>(count));
    for (int run = 0; run < runs; ++run) {
        for (qsizetype i = 0; i < count; ++i) {
            const QString program = arguments.at(i).section(u'=', 1);
            registering[size_t(i)].push_back(timed(program, manifestDir, environment));
            unregistering[size_t(i)].push_back(timed(
                program, QStringList{QStringLiteral("--unregister")} + manifestDir, environment));
        }
    }
    int status = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const QString name = arguments.at(i).section(u'=', 0, 0);
        const std::vector<double> &done = registering[size_t(i)];
        const std::vector<double> &undone = unregistering[size_t(i)];
        if (*std::min_element(done.begin(), done.end()) < 0
            || *std::min_element(undone.begin(), undone.end()) < 0) {
            std::fprintf(stderr, "%s failed\n", qPrintable(name));
            status = 1;
            continue;
        }
        std::printf("%-20s %14.1f %14.1f\n", qPrintable(name), median(done), median(undone));
    }
    return status;
}
