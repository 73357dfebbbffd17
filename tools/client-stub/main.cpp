// A stand-in for the Ostrel Client. It serves the client application's
// local endpoint, reads one request line per connection and
// answers it with a scripted reply, or misbehaves on purpose.

#include "ostrel_names.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace {

enum class Behaviour
{
    Answer,      // the scripted reply, one line
    Close,       // read the request, then close without a word
    AcceptClose, // close as soon as the connection is accepted
    Hang,        // read the request and never answer
    Split,       // the reply in two writes with a pause between them
    TwoLines,    // the reply, then a second line
    Garbage,     // a line that is not JSON
    Flood,       // bytes without a line feed, for as long as the peer reads
    Cycle,       // each connection the next of answer, close, garbage,
                 // accept-close and two-lines, in turn
    Full,        // accept nothing: every connect finds the accept queue full
};

struct Script
{
    Behaviour behaviour = Behaviour::Answer;
    QByteArray startReply = R"({"ok":true,"protocol":"wireguard","port":51820})";
    QByteArray statusReply = R"({"ok":true,"connected":true,"protocol":"wireguard"})";
    // Reply files are read again for every request, so that a reply can be
    // changed while the stand-in runs.
    QString startReplyFile;
    QString statusReplyFile;
    int pauseMs = 500;
    QString recordPath;
};

void say(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

bool parseBehaviour(const QString &name, Behaviour &behaviour)
{
    const struct
    {
        const char *name;
        Behaviour behaviour;
    } names[] = {
        {"answer", Behaviour::Answer},
        {"close", Behaviour::Close},
        {"accept-close", Behaviour::AcceptClose},
        {"hang", Behaviour::Hang},
        {"split", Behaviour::Split},
        {"two-lines", Behaviour::TwoLines},
        {"garbage", Behaviour::Garbage},
        {"flood", Behaviour::Flood},
        {"cycle", Behaviour::Cycle},
        {"full", Behaviour::Full},
    };
    for (const auto &entry : names) {
        if (name == QLatin1String(entry.name)) {
            behaviour = entry.behaviour;
            return true;
        }
    }
    return false;
}

// A reply given on the command line or in a file, sent as written but for
// a final line break.
QByteArray replyText(QByteArray text)
{
    while (text.endsWith('\n') || text.endsWith('\r')) {
        text.chop(1);
    }
    return text;
}

QByteArray replyFrom(const QString &file, const QByteArray &fallback)
{
    if (file.isEmpty()) {
        return fallback;
    }
    QFile input(file);
    return input.open(QIODevice::ReadOnly) ? replyText(input.readAll()) : fallback;
}

QByteArray replyFor(const Script &script, const QByteArray &requestLine)
{
    const QString command =
        QJsonDocument::fromJson(requestLine).object().value(QLatin1String("command")).toString();
    if (command == QLatin1String("start")) {
        return replyFrom(script.startReplyFile, script.startReply);
    }
    if (command == QLatin1String("status")) {
        return replyFrom(script.statusReplyFile, script.statusReply);
    }
    return R"({"ok":false,"error":"Unknown command"})";
}

void record(const Script &script, const QByteArray &line)
{
    if (script.recordPath.isEmpty()) {
        return;
    }
    QFile file(script.recordPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(line);
    }
}

// Keeps about 256 KiB queued: enough to keep the peer's reads busy without
// the stand-in's own memory growing.
void flood(QLocalSocket *socket)
{
    const QByteArray chunk(65536, 'x');
    while (socket->state() == QLocalSocket::ConnectedState
           && socket->bytesToWrite() < 4 * chunk.size()) {
        socket->write(chunk);
    }
}

void answer(const Script &script, Behaviour behaviour, QLocalSocket *socket,
            const QByteArray &requestLine)
{
    const QByteArray reply = replyFor(script, requestLine);
    switch (behaviour) {
    case Behaviour::Answer:
        socket->write(reply + '\n');
        break;
    case Behaviour::Close:
    case Behaviour::AcceptClose:
        socket->disconnectFromServer();
        break;
    case Behaviour::Hang:
        break;
    case Behaviour::Split: {
        const qsizetype half = reply.size() / 2;
        socket->write(reply.left(half));
        socket->flush();
        const QPointer<QLocalSocket> guarded(socket);
        const QByteArray rest = reply.mid(half) + '\n';
        QTimer::singleShot(script.pauseMs, socket, [guarded, rest] {
            if (guarded) {
                guarded->write(rest);
            }
        });
        break;
    }
    case Behaviour::TwoLines:
        socket->write(reply + "\n" + R"({"ok":false,"error":"a second line"})" + "\n");
        break;
    case Behaviour::Garbage:
        socket->write("this is not JSON\n");
        break;
    case Behaviour::Flood:
        QObject::connect(socket, &QLocalSocket::bytesWritten, socket, [socket] { flood(socket); });
        flood(socket);
        break;
    case Behaviour::Cycle:
        break; // resolved per connection before we get here
    case Behaviour::Full:
        break; // never accepts a connection
    }
    socket->flush();
}

// Fills the accept queue with connections of our own and then never runs
// the event loop, where the server would accept them: each further connect
// finds the queue full until the stand-in is killed.
int serveFull(const QLocalServer &server)
{
    std::vector<std::unique_ptr<QLocalSocket>> fillers;
    do {
        fillers.push_back(std::make_unique<QLocalSocket>());
        fillers.back()->connectToServer(server.fullServerName());
    } while (fillers.back()->state() == QLocalSocket::ConnectedState && fillers.size() < 1000);
    if (fillers.back()->state() != QLocalSocket::ConnectingState) {
        say(stderr, QStringLiteral("ostrel-client-stub: cannot fill the accept queue of %1")
                        .arg(server.fullServerName()));
        return 1;
    }
    fillers.back()->abort();
    say(stdout, QStringLiteral("Serving %1 at %2 with a full accept queue")
                    .arg(server.serverName(), server.fullServerName()));
    for (;;) {
        QThread::sleep(3600);
    }
}

// The stand-in's options; each is also how the parser is asked for it.
struct Options
{
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Print the name and version, and stop.")};
    QCommandLineOption startReply{QStringLiteral("start-reply"),
                                  QStringLiteral("Reply line to \"start\" requests."),
                                  QStringLiteral("json")};
    QCommandLineOption startReplyFile{
        QStringLiteral("start-reply-file"),
        QStringLiteral("Read the \"start\" reply from a file, again for every request."),
        QStringLiteral("file")};
    QCommandLineOption statusReply{QStringLiteral("status-reply"),
                                   QStringLiteral("Reply line to \"status\" requests."),
                                   QStringLiteral("json")};
    QCommandLineOption statusReplyFile{
        QStringLiteral("status-reply-file"),
        QStringLiteral("Read the \"status\" reply from a file, again for every request."),
        QStringLiteral("file")};
    QCommandLineOption behaviour{
        QStringLiteral("behaviour"),
        QStringLiteral("answer (default), close, accept-close, hang, split, two-lines, garbage,\n"
                       "flood (bytes without a line feed, without end) or cycle (answer, close,\n"
                       "garbage, accept-close and two-lines in turn, one per connection) or full\n"
                       "(accepts nothing: every connect finds the accept queue full)."),
        QStringLiteral("mode")};
    QCommandLineOption pause{QStringLiteral("pause-ms"),
                             QStringLiteral("Pause between the pieces of a split reply "
                                            "(default 500)."),
                             QStringLiteral("ms")};
    QCommandLineOption recordTo{
        QStringLiteral("record"),
        QStringLiteral("Append every request line received to a file. The lines hold account "
                       "tokens: keep the file private and delete it after use."),
        QStringLiteral("file")};
    QCommandLineOption anyUser{
        QStringLiteral("any-user"),
        QStringLiteral("Let every local account connect, not only our own user (for tests of\n"
                       "who may serve the endpoint).")};
};

void describe(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in for the Ostrel Client: serves the local endpoint " OSTREL_ENDPOINT_NAME "\n"
        "and answers the browser tunnel host's \"start\" and \"status\" requests."));
    parser.addHelpOption();
    parser.addOptions({options.version, options.startReply, options.startReplyFile,
                       options.statusReply, options.statusReplyFile, options.behaviour,
                       options.pause, options.recordTo, options.anyUser});
}

int usageError(const QCommandLineParser &parser, const QString &text)
{
    say(stderr, QStringLiteral("ostrel-client-stub: ") + text);
    say(stderr, parser.helpText());
    return 2;
}

// A reply given once, as text or as a file that can be read now.
bool loadReply(const QCommandLineParser &parser, const QCommandLineOption &text,
               const QCommandLineOption &file, QByteArray &reply, QString &replyFile)
{
    if (parser.isSet(text) && parser.isSet(file)) {
        return false;
    }
    if (parser.isSet(text)) {
        reply = replyText(parser.value(text).toUtf8());
    } else if (parser.isSet(file)) {
        replyFile = parser.value(file);
        return QFile(replyFile).open(QIODevice::ReadOnly);
    }
    return true;
}

// Fills `script` from the command line; the exit status instead when there
// is nothing to serve: help, the version, or a usage error.
std::optional<int> readScript(QCommandLineParser &parser, const Options &options, Script &script)
{
    if (!parser.parse(QCoreApplication::arguments())) {
        return usageError(parser, parser.errorText());
    }
    if (parser.isSet(QStringLiteral("help"))) {
        say(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(options.version)) {
        say(stdout, QStringLiteral("ostrel-client-stub " OSTREL_VERSION));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(parser, QStringLiteral("unexpected argument ")
                                      + parser.positionalArguments().first());
    }
    if (parser.isSet(options.behaviour)
        && !parseBehaviour(parser.value(options.behaviour), script.behaviour)) {
        return usageError(parser,
                          QStringLiteral("unknown behaviour ") + parser.value(options.behaviour));
    }
    if (parser.isSet(options.pause)) {
        bool ok = false;
        script.pauseMs = parser.value(options.pause).toInt(&ok);
        if (!ok || script.pauseMs < 0) {
            return usageError(parser,
                              QStringLiteral("--pause-ms takes a whole number of milliseconds"));
        }
    }
    if (!loadReply(parser, options.startReply, options.startReplyFile, script.startReply,
                   script.startReplyFile)
        || !loadReply(parser, options.statusReply, options.statusReplyFile, script.statusReply,
                      script.statusReplyFile)) {
        return usageError(parser,
                          QStringLiteral("give each reply once, as text or as a readable file"));
    }
    script.recordPath = parser.value(options.recordTo);
    return std::nullopt;
}

// A live server under the name is another client application (or another
// stand-in); a dead one only left its socket file behind, which goes.
bool takeName(const QString &name)
{
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(1000)) {
        say(stderr, QStringLiteral("ostrel-client-stub: %1 is already served by another "
                                   "process; stop it first")
                        .arg(name));
        return false;
    }
    QLocalServer::removeServer(name);
    return true;
}

bool listenAt(QLocalServer &server, const QString &name, bool anyUser, Behaviour behaviour)
{
    // Only our own user may connect, as a real client application would
    // have it. On Windows this also gives the pipe an explicit owner, which
    // the host checks.
    server.setSocketOptions(QLocalServer::UserAccessOption);
#ifdef Q_OS_UNIX
    // With access options Qt binds at a temporary path and renames the
    // socket into place, and the host trusts a server of root's only when
    // it is bound at the endpoint's own path. So for everyone the socket is
    // bound in place and opened up afterwards, as a client application
    // running as root must do it.
    if (anyUser) {
        server.setSocketOptions(QLocalServer::NoOptions);
    }
#else
    if (anyUser) {
        server.setSocketOptions(QLocalServer::WorldAccessOption);
    }
#endif
    if (behaviour == Behaviour::Full) {
        server.setListenBacklogSize(0);
    }
    if (!server.listen(name)) {
        say(stderr, QStringLiteral("ostrel-client-stub: cannot serve %1: %2")
                        .arg(name, server.errorString()));
        return false;
    }
#ifdef Q_OS_UNIX
    if (anyUser
        && !QFile::setPermissions(server.fullServerName(),
                                  QFileDevice::ReadUser | QFileDevice::WriteUser
                                      | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                      | QFileDevice::ReadOther | QFileDevice::WriteOther)) {
        say(stderr, QStringLiteral("ostrel-client-stub: cannot open %1 to every account")
                        .arg(server.fullServerName()));
        return false;
    }
#endif
    return true;
}

// Answers the first request line of a connection as `behaviour` says.
void serve(QLocalSocket *socket, const Script &script, Behaviour behaviour)
{
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (behaviour == Behaviour::AcceptClose) {
        socket->disconnectFromServer();
        return;
    }
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, &script, behaviour] {
        if (!socket->canReadLine() || socket->property("answered").toBool()) {
            return;
        }
        socket->setProperty("answered", true);
        const QByteArray line = socket->readLine();
        record(script, line);
        answer(script, behaviour, socket, line);
    });
}

// From the event loop: each connection gets the script's behaviour, or
// with "cycle" the next of these in turn.
void answerConnections(QLocalServer &server, const Script &script)
{
    static constexpr Behaviour cycle[] = {Behaviour::Answer, Behaviour::Close, Behaviour::Garbage,
                                          Behaviour::AcceptClose, Behaviour::TwoLines};
    const auto accept = [&server, &script, connections = std::size_t(0)]() mutable {
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            serve(socket, script,
                  script.behaviour == Behaviour::Cycle ? cycle[connections++ % std::size(cycle)]
                                                       : script.behaviour);
        }
    };
    QObject::connect(&server, &QLocalServer::newConnection, &server, accept);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);

    QCommandLineParser parser;
    const Options options;
    describe(parser, options);
    Script script;
    if (const std::optional<int> status = readScript(parser, options, script)) {
        return *status;
    }

    const QString name = QStringLiteral(OSTREL_ENDPOINT_NAME);
    QLocalServer server;
    if (!takeName(name)
        || !listenAt(server, name, parser.isSet(options.anyUser), script.behaviour)) {
        return 1;
    }
    if (script.behaviour == Behaviour::Full) {
        return serveFull(server);
    }
    answerConnections(server, script);

    say(stdout, QStringLiteral("Serving %1 at %2").arg(name, server.fullServerName()));
    return QCoreApplication::exec();
}
