// Talks to the host as a browser does: starts it as a child process, sends
// each JSON request given on the command line as one native message and
// prints every request and its response.
//
//   ostrel-native-call [--host PATH] '{"id":"1","command":"ping"}' ...

#include "host/native_messaging.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

constexpr int responseTimeoutMs = 60000; // a tunnel start may take 52 s

int usage(const char *text)
{
    std::fprintf(stderr,
                 "%s\nusage: ostrel-native-call [--host PATH] REQUEST_JSON...\n"
                 "Sends each request to the host as a browser would and prints the answers.\n",
                 text);
    return 2;
}

QByteArray readExactly(QProcess &host, qint64 count)
{
    QByteArray bytes;
    while (bytes.size() < count) {
        if (host.bytesAvailable() == 0 && !host.waitForReadyRead(responseTimeoutMs)) {
            break;
        }
        bytes += host.read(count - bytes.size());
    }
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);

    // By default the host built beside this tool.
    QString hostPath = QStringLiteral(OSTREL_BUILT_HOST);
    if (arguments.size() >= 2 && arguments.first() == QLatin1String("--host")) {
        hostPath = arguments.at(1);
        arguments = arguments.mid(2);
    }
    if (arguments.isEmpty()) {
        return usage("no request given");
    }

    QList<QByteArray> requests;
    for (const QString &argument : arguments) {
        const QJsonDocument document = QJsonDocument::fromJson(argument.toUtf8());
        if (!document.isObject()) {
            return usage("each request must be a JSON object");
        }
        requests.append(document.toJson(QJsonDocument::Compact));
    }

    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(hostPath, {});
    if (!host.waitForStarted()) {
        std::fprintf(stderr, "cannot start the host %s\n", qPrintable(hostPath));
        return 1;
    }

    for (const QByteArray &request : requests) {
        host.write(encodeNativeMessage(request));
        std::printf("-> %s\n", request.constData());
        std::fflush(stdout);

        const QByteArray lengthBytes = readExactly(host, 4);
        if (lengthBytes.size() != 4) {
            std::fprintf(stderr, "the host sent no response\n");
            return 1;
        }
        quint32 responseLength = 0;
        std::memcpy(&responseLength, lengthBytes.constData(), 4);
        const QByteArray response = readExactly(host, responseLength);
        std::printf("<- %s\n", response.constData());
        std::fflush(stdout);
    }

    host.closeWriteChannel();
    host.waitForFinished();
    return host.exitCode();
}
