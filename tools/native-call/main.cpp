// Talks to the host as a browser does: starts it as a child process, sends
// each JSON request given on the command line as one native message and
// prints every request and its response.
//
//   ostrel-native-call [--host PATH] '{"id":"1","command":"ping"}' ...

#include "ostrel_names.h"
#include "protocol/native_messaging.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

constexpr int responseTimeoutMs = 60000; // a tunnel start may take 52 s

int usage(const char *text)
{
    if (text) {
        std::fprintf(stderr, "ostrel-native-call: %s\n", text);
    }
    std::fprintf(text ? stderr : stdout,
                 "usage: ostrel-native-call [--host PATH] REQUEST_JSON...\n"
                 "       ostrel-native-call --version | --help\n"
                 "Sends each request to the host as a browser would and prints the answers.\n"
                 "  --host PATH  the host to start (by default the one built beside this)\n"
                 "  --version    print the name and version, and stop\n"
                 "  --help       print this, and stop\n");
    return text ? 2 : 0;
}

// The host's next frame, read only as far as it goes and no further than
// a native message can.
NativeFrame nextFrame(QProcess &host, QByteArray &received)
{
    for (;;) {
        const NativeFrame frame = takeNativeMessage(received);
        if (frame.status != FrameStatus::Pending
            || (host.bytesAvailable() == 0 && !host.waitForReadyRead(responseTimeoutMs))) {
            return frame;
        }
        received += host.read(frame.missing);
    }
}

// The host to start and the requests to send it, from the command line;
// the exit status instead for --help, --version or a usage error.
std::optional<int> readArguments(QString &hostPath, QList<QByteArray> &requests)
{
    QStringList arguments = QCoreApplication::arguments().mid(1);

    if (arguments.size() == 1 && arguments.first() == QLatin1String("--help")) {
        return usage(nullptr);
    }
    if (arguments.size() == 1 && arguments.first() == QLatin1String("--version")) {
        std::printf("ostrel-native-call " OSTREL_VERSION "\n");
        return 0;
    }
    // By default the host built beside this tool.
    hostPath = QStringLiteral(OSTREL_BUILT_HOST);
    if (arguments.size() >= 2 && arguments.first() == QLatin1String("--host")) {
        hostPath = arguments.at(1);
        arguments = arguments.mid(2);
    }
    if (arguments.isEmpty()) {
        return usage("no request given");
    }
    for (const QString &argument : arguments) {
        const QJsonDocument document = QJsonDocument::fromJson(argument.toUtf8());
        if (!document.isObject()) {
            return usage("each request must be a JSON object");
        }
        requests.append(document.toJson(QJsonDocument::Compact));
    }
    return std::nullopt;
}

// Sends each request in turn and prints it and the host's response; false
// when the host sends none, or a frame no native message can be.
bool exchange(QProcess &host, const QList<QByteArray> &requests)
{
    QByteArray received;
    for (const QByteArray &request : requests) {
        host.write(encodeNativeMessage(request));
        std::printf("-> %s\n", request.constData());
        std::fflush(stdout);

        const NativeFrame response = nextFrame(host, received);
        if (response.status == FrameStatus::Pending) {
            std::fprintf(stderr, "the host sent no response\n");
            return false;
        }
        if (response.status == FrameStatus::BadLength) {
            std::fprintf(stderr, "the host sent a frame whose length is 0 or over 1 MiB\n");
            return false;
        }
        std::printf("<- %s\n", response.body.constData());
        std::fflush(stdout);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QString hostPath;
    QList<QByteArray> requests;
    if (const std::optional<int> status = readArguments(hostPath, requests)) {
        return *status;
    }

    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(hostPath, {});
    if (!host.waitForStarted()) {
        std::fprintf(stderr, "cannot start the host %s\n", qPrintable(hostPath));
        return 1;
    }
    if (!exchange(host, requests)) {
        return 1;
    }

    host.closeWriteChannel();
    host.waitForFinished();
    return host.exitCode();
}
