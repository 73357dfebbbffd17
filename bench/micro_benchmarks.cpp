// Micro benchmarks of the hot path: reading and parsing a frame, dispatch,
// and serializing and writing a response, for "ping", "hello" with no client
// application and a 1 MiB frame.

#include "dispatch/browser_tunnel_native_host.h"
#include "protocol/native_messaging.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

QByteArray framed(const QJsonObject &message)
{
    return encodeNativeMessage(serializeNativeMessage(message));
}

// A padding of 0 leaves the key out altogether, so a caller that needs the key in the JSON passes
// at least 1.
QJsonObject request(const char *command, qsizetype padding = 0)
{
    QJsonObject object{{QStringLiteral("id"), QStringLiteral("1")},
                       {QStringLiteral("command"), QString::fromLatin1(command)}};
    if (padding > 0) {
        object.insert(QStringLiteral("padding"), QString(padding, QLatin1Char('x')));
    }
    return object;
}

// A request of exactly 1 MiB, the largest a browser may send.
QJsonObject largestRequest()
{
    // Measures everything but the padding's own text: one x goes in, since 0 would drop the key,
    // and is taken off again. The compact form {"command":"ping","id":"1","padding":"x"} has 41
    // bytes, so the overhead is 40. An x needs no escaping, so each one adds exactly one byte and
    // the request ends at MaxNativeMessageLength.
    const qsizetype overhead =
        QJsonDocument(request("ping", 1)).toJson(QJsonDocument::Compact).size() - 1;
    return request("ping", MaxNativeMessageLength - overhead);
}

void readFrame(benchmark::State &state, const QJsonObject &message)
{
    QByteArray frame = framed(message);
    for (auto _ : state) {
        // Reading uses up the stream, so each iteration opens a new one at the start of the same
        // frame; opening and closing it are part of the time measured.
        FILE *input = fmemopen(frame.data(), size_t(frame.size()), "rb");
        QJsonObject read;
        benchmark::DoNotOptimize(readNativeMessage(input, read, nullptr));
        std::fclose(input);
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
}

void handle(benchmark::State &state, const QJsonObject &message)
{
    BrowserTunnelNativeHost host;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.handleMessage(message));
    }
}

void writeResponse(benchmark::State &state, const QJsonObject &message)
{
    BrowserTunnelNativeHost host;
    // Built once ahead of the loop, so that only serializing and writing are timed.
    const QJsonObject response = host.makeResponse(QStringLiteral("1"), true, message, {});
    FILE *output = std::fopen("/dev/null", "wb");
    for (auto _ : state) {
        benchmark::DoNotOptimize(writeNativeMessage(output, response, nullptr));
    }
    std::fclose(output);
}

// One whole turn of the loop: read, handle, write.
void roundTrip(benchmark::State &state, const QJsonObject &message)
{
    QByteArray frame = framed(message);
    BrowserTunnelNativeHost host;
    // The null device discards what it is given, so the output does not grow with the iterations.
    FILE *output = std::fopen("/dev/null", "wb");
    for (auto _ : state) {
        FILE *input = fmemopen(frame.data(), size_t(frame.size()), "rb");
        QJsonObject read;
        readNativeMessage(input, read, nullptr);
        benchmark::DoNotOptimize(writeNativeMessage(output, host.handleMessage(read), nullptr));
        std::fclose(input);
    }
    std::fclose(output);
}

} // namespace

// The captured arguments are evaluated inside the registered function, before its loop starts, so
// building even the 1 MiB request is not timed.
BENCHMARK_CAPTURE(readFrame, ping, request("ping"));
BENCHMARK_CAPTURE(readFrame, 1MiB, largestRequest());
BENCHMARK_CAPTURE(handle, ping, request("ping"));
BENCHMARK_CAPTURE(handle, hello_no_client, request("hello"));
BENCHMARK_CAPTURE(handle, 1MiB, largestRequest());
BENCHMARK_CAPTURE(writeResponse, ping, QJsonObject());
BENCHMARK_CAPTURE(writeResponse, 1MiB_result,
                  QJsonObject{{QStringLiteral("padding"),
                               QString(MaxNativeMessageLength - 40, QLatin1Char('x'))}});
BENCHMARK_CAPTURE(roundTrip, ping, request("ping"));
BENCHMARK_CAPTURE(roundTrip, 1MiB, largestRequest());

int main(int argc, char **argv)
{
    // "hello" probes the client application's endpoint: give it an empty
    // temporary directory, so that there is none.
    char directory[] = "/tmp/ostrel-bench-XXXXXX";
    // mkdtemp overwrites the X's in place, hence the writable array. TMPDIR must be set before the
    // benchmarks run, or "hello" could find a real client.
    if (!mkdtemp(directory) || setenv("TMPDIR", directory, 1) != 0) {
        return 1;
    }
    // Takes the flags it knows out of argv; whatever is left counts as unrecognized and ends the
    // program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rmdir(directory);
    return 0;
}
