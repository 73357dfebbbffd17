// Whole-process benchmark driver. Starts each program as a browser starts a
// native messaging host and measures, as medians over several runs:
//   cold    one "ping": from the start of the process to its exit
//   pings   many "ping" requests through one process
//   1MiB    one request of 1 MiB
// with the peak resident memory of each (and for cold starts the page
// faults), and each figure's ratio to the first program given, the floor.
// The programs take turns run by run, so that a machine that gets busier or
// quieter meanwhile weighs on all of them alike. With --wait it also
// measures the CPU time a program uses while it waits on the client
// application for one status request (the caller provides a client that
// never answers). With --full-queue it measures only the CPU time a host
// uses over its wall time while it waits out the connect limit of "hello",
// a status and a start (the caller provides a client whose accept queue
// stays full); the aim is 5% or less.
//
//   ostrel-process-bench [--runs N] [--cold-runs N] [--pings N] [--csv FILE] [--wait]
//                        [--full-queue] NAME=PROGRAM...

#include "protocol/native_messaging.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Program
{
    std::string name;
    std::string path;
};

struct Sample
{
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
    double pageFaults = 0;
    bool ok = false;
};

std::string frame(const std::string &body)
{
    return encodeNativeMessage(QByteArray::fromStdString(body)).toStdString();
}

std::string pingOfSize(size_t size)
{
    const std::string head = R"({"id":"1","command":"ping","padding":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool readExactly(int fd, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

double peakResidentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// Runs `program` once, feeding it `input` and reading `responses` frames.
Sample run(const std::string &program, const std::string &input, size_t responses)
{
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);

    const auto start = std::chrono::steady_clock::now();
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return {};
    }

    // Standard input stays open until the last response is in: the peak
    // memory is read from the live process, since the parent's own size
    // leaks into the rusage of a spawned child.
    std::thread writer([&] { writeAll(toChild[1], input.data(), input.size()); });
    bool ok = true;
    std::vector<char> body;
    for (size_t i = 0; i < responses && ok; ++i) {
        uint32_t length = 0;
        ok = readExactly(fromChild[0], reinterpret_cast<char *>(&length), 4);
        body.resize(length);
        ok = ok && readExactly(fromChild[0], body.data(), length);
    }
    writer.join();
    const double peakMiB = peakResidentMiB(pid);
    ::close(toChild[1]);
    ::close(fromChild[0]);

    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();

    Sample sample;
    sample.seconds = std::chrono::duration<double>(end - start).count();
    sample.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    sample.peakMiB = peakMiB;
    sample.pageFaults = double(usage.ru_minflt + usage.ru_majflt);
    sample.ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct Figures
{
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
    double pageFaults = 0;
};

// Medians of `runs` runs of each program, the programs taking turns.
std::vector<Figures> measure(const std::vector<Program> &programs, const std::string &input,
                             size_t responses, int runs)
{
    struct Series
    {
        std::vector<double> seconds, cpu, peak, faults;
    };
    std::vector<Series> series(programs.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t p = 0; p < programs.size(); ++p) {
            const Sample sample = run(programs[p].path, input, responses);
            if (!sample.ok) {
                std::fprintf(stderr, "%s failed\n", programs[p].path.c_str());
                std::exit(1);
            }
            series[p].seconds.push_back(sample.seconds);
            series[p].cpu.push_back(sample.cpuSeconds);
            series[p].peak.push_back(sample.peakMiB);
            series[p].faults.push_back(sample.pageFaults);
        }
    }
    std::vector<Figures> figures;
    for (const Series &s : series) {
        figures.push_back({median(s.seconds), median(s.cpu), median(s.peak), median(s.faults)});
    }
    return figures;
}

// Each request that reaches the client, against a client whose accept
// queue stays full: the host waits out the connect limit (400, 1000 and
// 2000 ms) and answers as though no client ran. Its CPU time over its wall
// time, start-up included, is what the wait cost.
int measureFullQueue(const std::vector<Program> &programs, const std::string &ping, int runs)
{
    const struct
    {
        const char *name;
        std::string input;
    } requests[] = {
        {"hello", frame(R"({"id":"1","command":"hello"})")},
        {"status", frame(R"({"id":"1","command":"getBrowserTunnelStatus",)"
                         R"("payload":{"browserSessionId":"s"}})")},
        {"start", frame(R"({"id":"1","command":"startBrowserTunnel","payload":)"
                        R"({"browserSessionId":"s","location":{"country":"de"},)"
                        R"("accountToken":"t"}})")},
    };
    const int waitRuns = std::min(runs, 5);
    bool met = true;
    // The start-up's share, which a busy machine inflates, shows beside the
    // wait's own: the CPU and wall time beyond a whole "ping" run's.
    std::printf("%-7s %-14s %10s %10s %8s %10s  (aim: 5%% or less)\n", "", "program", "wall", "CPU",
                "CPU/wall", "the wait's");
    for (const Program &program : programs) {
        if (program.name.rfind("host", 0) != 0) {
            continue;
        }
        const Figures cold = measure({program}, ping, 1, waitRuns).front();
        for (const auto &request : requests) {
            const Figures figures = measure({program}, request.input, 1, waitRuns).front();
            const double share = figures.cpuSeconds / figures.seconds;
            const double waitShare =
                (figures.cpuSeconds - cold.cpuSeconds) / (figures.seconds - cold.seconds);
            met = met && share <= 0.05;
            std::printf("%-7s %-14s %7.0f ms %7.1f ms %7.1f%% %9.1f%%\n", request.name,
                        program.name.c_str(), figures.seconds * 1000, figures.cpuSeconds * 1000,
                        share * 100, waitShare * 100);
        }
        std::printf("%-7s %-14s %7.0f ms %7.1f ms\n", "ping", program.name.c_str(),
                    cold.seconds * 1000, cold.cpuSeconds * 1000);
    }
    std::printf(met ? "aim met\n" : "aim NOT met\n");
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: ostrel-process-bench [--runs N] [--cold-runs N] [--pings N] "
                         "[--csv FILE] [--wait] [--full-queue] NAME=PROGRAM...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 11;
    int coldRuns = 301; // a cold start is short, and the noise around it large
    size_t pings = 100000;
    std::string csvPath;
    bool wait = false;
    bool fullQueue = false;
    std::vector<Program> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--cold-runs" && i + 1 < argc) {
            coldRuns = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--pings" && i + 1 < argc) {
            pings = size_t(std::max(1, std::atoi(argv[++i])));
        } else if (argument == "--csv" && i + 1 < argc) {
            csvPath = argv[++i];
        } else if (argument == "--wait") {
            wait = true;
        } else if (argument == "--full-queue") {
            fullQueue = true;
        } else if (const size_t equals = argument.find('=');
                   equals != std::string::npos && argument[0] != '-') {
            programs.push_back({argument.substr(0, equals), argument.substr(equals + 1)});
        } else {
            return usage();
        }
    }
    if (programs.empty()) {
        return usage();
    }

    const std::string ping = frame(R"({"id":"1","command":"ping"})");
    if (fullQueue) {
        return measureFullQueue(programs, ping, runs);
    }
    std::string manyPings;
    manyPings.reserve(ping.size() * pings);
    for (size_t i = 0; i < pings; ++i) {
        manyPings += ping;
    }
    const std::string largest = frame(pingOfSize(1048576));

    struct Scenario
    {
        const char *name;
        const std::string *input;
        size_t responses;
        int runs;
    };
    const Scenario scenarios[] = {
        {"cold", &ping, 1, coldRuns},
        {"pings", &manyPings, pings, runs},
        {"1MiB", &largest, 1, runs},
    };

    std::ofstream csv;
    if (!csvPath.empty()) {
        csv.open(csvPath);
        csv << "scenario,program,seconds,time_ratio,peak_mib,memory_ratio\n";
    }
    std::printf("%-7s %-14s %14s %8s %12s %8s %12s\n", "", "program", "median", "ratio", "peak RSS",
                "ratio", "page faults");
    for (const Scenario &scenario : scenarios) {
        const std::vector<Figures> all =
            measure(programs, *scenario.input, scenario.responses, scenario.runs);
        const Figures &floor = all.front();
        for (size_t p = 0; p < programs.size(); ++p) {
            const Figures &figures = all[p];
            const double timeRatio = figures.seconds / floor.seconds;
            const double memoryRatio = figures.peakMiB / floor.peakMiB;
            char time[32];
            if (std::strcmp(scenario.name, "pings") == 0) {
                std::snprintf(time, sizeof time, "%.0f req/s", double(pings) / figures.seconds);
            } else {
                std::snprintf(time, sizeof time, "%.2f ms", figures.seconds * 1000);
            }
            std::printf("%-7s %-14s %14s %8.2f %8.1f MiB %8.2f %12.0f\n", scenario.name,
                        programs[p].name.c_str(), time, timeRatio, figures.peakMiB, memoryRatio,
                        figures.pageFaults);
            if (csv.is_open()) {
                csv << scenario.name << ',' << programs[p].name << ',' << figures.seconds << ','
                    << timeRatio << ',' << figures.peakMiB << ',' << memoryRatio << '\n';
            }
        }
    }

    if (wait) {
        // One status request to a client that never answers: the host waits
        // 1.5 s. Its CPU time beyond a plain ping's is what the wait cost.
        const std::string status = frame(R"({"id":"1","command":"getBrowserTunnelStatus"})");
        for (const Program &program : programs) {
            if (program.name.rfind("host", 0) != 0) {
                continue;
            }
            const Figures waiting = measure({program}, status, 1, std::min(runs, 3)).front();
            const Figures cold = measure({program}, ping, 1, std::min(runs, 3)).front();
            std::printf("wait    %-14s %11.0f ms wall, %.1f ms CPU (a ping: %.1f ms CPU)\n",
                        program.name.c_str(), waiting.seconds * 1000, waiting.cpuSeconds * 1000,
                        cold.cpuSeconds * 1000);
        }
    }
    return 0;
}
