// The channel to the Ostrel Client and the "hello" report, against the
// stand-in client application running as a separate process, plus table
// tests of reply reading over a fixture device that delivers pieces.

#include "bridge/client_service_channel.h"
#include "dispatch/browser_tunnel_native_host.h"
#include "support/pieces_device.h"
#include "support/test_support.h"

#include <QLocalSocket>
#include <QtTest>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_UNIX
#include "system/local_accounts.h"

#include <unistd.h>
#endif

using namespace TestSupport;

namespace {

// A peer that sends one byte every 50 ms and never ends its line (for at
// most ten seconds, so that a reader that ignores its limit still ends).
class DrippingDevice : public PiecesDevice
{
public:
    // The base gets an empty list of pieces: the overrides below produce the bytes themselves, so
    // the base's own pieces play no part.
    DrippingDevice() : PiecesDevice({}) {}
    bool waitForReadyRead(int msecs) override
    {
        // 200 drips of 50 ms make up the ten seconds; from then on a wait fails at once.
        if (m_drips == 200) {
            return false;
        }
        // With less than one drip interval left, the wait runs out its time and fails, as a real
        // socket wait would: 20 ms left means a 20 ms sleep and false. The clamp to 0 matters
        // because a negative value cast to unsigned long would become an enormous sleep.
        if (msecs < 50) {
            QThread::msleep(static_cast<unsigned long>(std::max(msecs, 0)));
            return false;
        }
        QThread::msleep(50);
        ++m_drips;
        // A single byte is pending after each successful wait. readData() clears the flag again,
        // so a reader has to come back and wait for the next byte.
        m_ready = true;
        return true;
    }
    qint64 bytesAvailable() const override { return m_ready ? 1 : 0; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!m_ready || maxSize < 1) {
            // 0 means that nothing is there for now; -1 would tell QIODevice that the read failed.
            return 0;
        }
        m_ready = false;
        data[0] = 'x';
        return 1;
    }

private:
    int m_drips = 0;
    bool m_ready = false;
};

// A JSON object whose compact text is exactly `size` bytes.
QByteArray objectOfSize(qsizetype size)
{
    // The frame around the value takes 8 bytes, 6 before it and 2 after, so size must be at least
    // 8; 10 gives {"p":"xx"}. The letter x needs no escaping, so parsing the object and writing it
    // compactly gives the same bytes back.
    return "{\"p\":\"" + QByteArray(size - 8, 'x') + "\"}";
}

// Cuts bytes into pieces that join up to the same bytes again. The last one may be shorter, since
// mid() stops at the end: 5 bytes in pieces of 2 give 2, 2 and 1. pieceSize must be above zero, or
// the loop never advances.
QList<QByteArray> piecesOf(const QByteArray &bytes, qsizetype pieceSize)
{
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize) {
        pieces.append(bytes.mid(at, pieceSize));
    }
    return pieces;
}

const QJsonObject statusRequest{{QStringLiteral("command"), QStringLiteral("status")}};

} // namespace

// Lets QTest store the status in a table column, which holds its values as meta types. It has to
// stand outside any namespace and before the first addColumn() or QFETCH that uses the type.
Q_DECLARE_METATYPE(ClientExchangeStatus)

class TestClientChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    // Qt Test pairs a test with the slot of the same name plus _data, calls that one first and
    // then runs the test once for each row. Renaming one without the other leaves the test without
    // its table.
    void readClientReply_data();
    void readClientReply();
    void readClientReplyStopsAtTheLimit();

    void probe();
    void exchange_data();
    void exchange();
    void exchangeWithoutClient();
    void exactRequestBytes();
    void hello_data();
    void hello();
    void peerOfAnotherAccount();
    void endpointThroughLink_data();
    void endpointThroughLink();
    void localAccounts_data();
    void localAccounts();

private:
    // The folder for record files and the default temporary directory of the tests. It is removed
    // with the test object, so it outlasts each single test.
    QTemporaryDir m_tempDir;
};

void TestClientChannel::initTestCase()
{
    QVERIFY(m_tempDir.isValid());
    // Tests that need another directory switch to it for their own duration and come back to this
    // one through a scope guard.
    useTemporaryDirectory(m_tempDir.path());
    // The hello tables build their expected version from the same macro, so the application
    // version has to be set before hello() runs.
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));
}

// Each row gives the pieces a device delivers, the status and compact reply expected, and how many
// bytes the reader may take from the device. The values of a row must follow the order and the
// exact types of the columns, hence -1ll for a qint64.
void TestClientChannel::readClientReply_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<ClientExchangeStatus>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qint64>("taken"); // -1: all of it

    const auto replied = ClientExchangeStatus::Replied;
    const QByteArray line = R"({"ok":true,"port":1})";
    // The longest reply still accepted; the line feed after it does not count towards the limit.
    const QByteArray mib = objectOfSize(MaxClientReplyLength);

    QTest::newRow("whole line") << QList<QByteArray>{line + "\n"} << replied << line << -1ll;
    // The cut after 7 bytes falls inside the word true, so neither piece could be parsed alone.
    QTest::newRow("line in two pieces")
        << QList<QByteArray>{line.left(7), line.mid(7) + "\n"} << replied << line << -1ll;
    QTest::newRow("one byte at a time") << piecesOf(line + "\n", 1) << replied << line << -1ll;
    // Both lines arrive in one piece here, so the second is taken from the device too, and then
    // dropped.
    QTest::newRow("the first line wins") << QList<QByteArray>{R"({"a":1})"
                                                              "\n"
                                                              R"({"b":2})"
                                                              "\n"}
                                         << replied << QByteArray(R"({"a":1})") << -1ll;
    // The first piece has 5 bytes and the second 7, which makes the 12 expected. The line feed is
    // found in the second piece, so the third must stay in the device.
    QTest::newRow("nothing is read past the first line")
        << QList<QByteArray>{R"({"a":)", "1}\n{\"b\"", ":2}\n"} << replied
        << QByteArray(R"({"a":1})") << 12ll;
    // A close ends the line as a line feed does, so what came before it is still parsed as a
    // reply.
    QTest::newRow("no line feed before the close")
        << QList<QByteArray>{R"({"a")", ":1}"} << replied << QByteArray(R"({"a":1})") << -1ll;
    // The {} in this column is how an empty object prints; the status is what tells a missing
    // reply from an empty one.
    QTest::newRow("nothing before the close")
        << QList<QByteArray>{} << ClientExchangeStatus::NoReply << QByteArray("{}") << -1ll;
    QTest::newRow("empty pieces, then the close")
        << QList<QByteArray>{"", ""} << ClientExchangeStatus::NoReply << QByteArray("{}") << -1ll;
    // The wakes add nothing to the count: 20 bytes of line and its line feed make 21. A reader
    // that took a wake without data for the end would stop with no reply.
    QTest::newRow("false wakes while still connected: the read goes on")
        << QList<QByteArray>{PiecesDevice::FalseWake, line.left(7), PiecesDevice::FalseWake,
                             PiecesDevice::FalseWake, line.mid(7) + "\n"}
        << replied << line << qint64(line.size() + 1);
    QTest::newRow("false wake, then the close")
        << QList<QByteArray>{PiecesDevice::FalseWake} << ClientExchangeStatus::NoReply
        << QByteArray("{}") << 0ll;
    // A line feed alone is already an answer, so the status is Replied, unlike the rows where the
    // close comes before any byte.
    QTest::newRow("empty line") << QList<QByteArray>{"\n"} << replied << QByteArray("{}") << -1ll;
    // The status says whether a line came, not whether it made sense: text that cannot be parsed
    // gives Replied with an empty object.
    QTest::newRow("not JSON") << QList<QByteArray>{"this is not JSON\n"} << replied
                              << QByteArray("{}") << -1ll;
    QTest::newRow("JSON that is not an object")
        << QList<QByteArray>{"[{\"ok\":true}]\n"} << replied << QByteArray("{}") << -1ll;
    // The carriage return is JSON whitespace and the reply is compared in compact form, so neither
    // it nor the spaces show up in the expected text.
    QTest::newRow("whitespace and a carriage return")
        << QList<QByteArray>{" {\"ok\" :\ttrue} \r\n"} << replied << QByteArray(R"({"ok":true})")
        << -1ll;
    // A U+FEFF written raw in a string reaches the extension as the client
    // sent it; one before the object is skipped, as before.
    const QByteArray marked("{\"error\":\"\xEF\xBB\xBF\",\"protocol\":\"\xEF\xBB\xBF"
                            "awg31\"}");
    // The bytes of marked are split into two literals before awg31 because a hex escape takes in
    // all hex digits that follow, and the a would have become part of the last one.
    QTest::newRow("U+FEFF leading strings")
        << QList<QByteArray>{marked + "\n"} << replied << marked << -1ll;
    QTest::newRow("U+FEFF before the object")
        << QList<QByteArray>{"\xEF\xBB\xBF" + line + "\n"} << replied << line << -1ll;
    // The line ends at the first line feed, so just the opening brace is parsed, and that is not a
    // JSON object.
    QTest::newRow("an object spread over lines is cut")
        << QList<QByteArray>{"{\n\"ok\":true}\n"} << replied << QByteArray("{}") << -1ll;
    // Sixteen pieces of 65536 bytes hold the whole object, and a seventeenth brings the line feed
    // alone. The reader must therefore go on once it has a full limit of bytes, and still accept
    // the line.
    QTest::newRow("1 MiB line and a line feed")
        << piecesOf(mib + "\n", 65536) << replied << mib << -1ll;
    QTest::newRow("1 MiB without a line feed, then the close")
        << piecesOf(mib, 65536) << replied << mib << -1ll;
    // One byte past the limit is enough to know that the line is too long, so reading stops there
    // and the line feed stays in the device. The result is an empty reply, not a cut one.
    QTest::newRow("one byte over 1 MiB without a line feed")
        << piecesOf(objectOfSize(MaxClientReplyLength + 1) + "\n", 65536) << replied
        << QByteArray("{}") << qint64(MaxClientReplyLength + 1);
    // Four times the limit is on offer, yet no more than the limit and one byte may be taken,
    // which bounds the memory a peer can make the reader use.
    QTest::newRow("endless data without a line feed")
        << piecesOf(QByteArray(4 * MaxClientReplyLength, 'x'), 65536) << replied << QByteArray("{}")
        << qint64(MaxClientReplyLength + 1);
}

void TestClientChannel::readClientReply()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(ClientExchangeStatus, status);
    QFETCH(QByteArray, reply);
    QFETCH(qint64, taken);

    // The sum stands in for a taken value of -1, which means that the device must have been
    // emptied.
    qint64 total = 0;
    for (const QByteArray &piece : pieces) {
        total += piece.size();
    }
    PiecesDevice device(pieces);
    // The leading :: is needed, because the test slot has the same name and would hide the
    // function under test. Ten seconds is far more than the rows need, so the data or the close
    // decides the result and not the deadline.
    const ClientExchange exchange = ::readClientReply(device, QDeadlineTimer(10000));
    QCOMPARE(exchange.status, status);
    QCOMPARE(compact(exchange.reply), reply);
    QCOMPARE(device.taken(), taken < 0 ? total : taken);
}

void TestClientChannel::readClientReplyStopsAtTheLimit()
{
    // The limit runs from the start and is not renewed by each piece; a line
    // still unfinished then is no reply.
    DrippingDevice device;
    QElapsedTimer elapsed;
    elapsed.start();
    // At one byte per 50 ms about six arrive within 300 ms. If each of them renewed the limit, the
    // read would last the full ten seconds of the device, so the 3000 ms below tells the two apart
    // with room for a slow machine.
    const ClientExchange exchange = ::readClientReply(device, QDeadlineTimer(300));
    QVERIFY2(elapsed.elapsed() < 3000, "pieces kept extending the reply limit");
    // Bytes did arrive, but neither a line feed nor a close ended them. The same bytes followed by
    // a close would count as Replied.
    QCOMPARE(exchange.status, ClientExchangeStatus::NoReply);
    QCOMPARE(exchange.reply, QJsonObject());
}

void TestClientChannel::probe()
{
    // Nothing serves the name yet, so this also shows that no client left over from elsewhere
    // answers in this directory.
    QVERIFY(!probeClientService());

    const QString record = m_tempDir.filePath(QStringLiteral("probe-record"));
    ClientStub stub;
    QVERIFY(stub.start({QStringLiteral("--record"), record}));
    // Probing twice shows that a probe leaves the client able to take the next connection.
    QVERIFY(probeClientService());
    QVERIFY(probeClientService());

    // The probes sent nothing: the first line the client received is the
    // one of the exchange that followed them.
    QCOMPARE(exchangeLine(statusRequest, 1000, 5000).status, ClientExchangeStatus::Replied);
    QCOMPARE(readFile(record), QByteArray("{\"command\":\"status\"}\n"));

    stub.stop();
    // The result follows the client as it is now; an earlier success is not kept.
    QVERIFY(!probeClientService());
}

void TestClientChannel::exchange_data()
{
    QTest::addColumn<QStringList>("stubArguments");
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<int>("replyTimeoutMs");
    QTest::addColumn<ClientExchangeStatus>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("atLeastMs");
    QTest::addColumn<int>("atMostMs");

    const QJsonObject start = object(R"({"command":"start","country":"de","account_token":"t"})");
    const QStringList behaviour{QStringLiteral("--behaviour")};
    const auto replied = ClientExchangeStatus::Replied;
    const auto noReply = ClientExchangeStatus::NoReply;
    const QByteArray started(R"({"ok":true,"port":51820,"protocol":"wireguard"})");

    // The reply limit of 20000 ms is twice the upper bound of 10000 ms, so a call that got its
    // answer but still sat out the limit fails the row.
    QTest::newRow("start answered")
        << QStringList() << start << 20000 << replied << started << 0 << 10000;
    QTest::newRow("status answered")
        << QStringList() << statusRequest << 20000 << replied
        << QByteArray(R"({"connected":true,"ok":true,"protocol":"wireguard"})") << 0 << 10000;
    // Unknown keys and nested values come through unchanged; the compact form just drops the
    // spaces and sorts extra before ok.
    QTest::newRow("scripted reply with extra keys")
        << QStringList{QStringLiteral("--start-reply"),
                       QStringLiteral(R"( {"ok" : true, "extra": [1, {"x": null}]} )")}
        << start << 20000 << replied << QByteArray(R"({"extra":[1,{"x":null}],"ok":true})") << 0
        << 10000;
    // A refusal by the client is still a reply: the channel reports Replied and leaves ok to its
    // caller.
    QTest::newRow("unknown command")
        << QStringList() << object(R"({"command":"restart"})") << 20000 << replied
        << QByteArray(R"({"error":"Unknown command","ok":false})") << 0 << 10000;
    // The pause of 300 ms must show up in the time taken, or the reader did not wait for the
    // second piece. The lower bound of 250 leaves some slack for timers.
    QTest::newRow("reply in two pieces is read whole")
        << behaviour
               + QStringList{QStringLiteral("split"), QStringLiteral("--pause-ms"),
                             QStringLiteral("300")}
        << start << 20000 << replied << started << 250 << 10000;
    QTest::newRow("two lines: the first wins")
        << behaviour + QStringList{QStringLiteral("two-lines")} << start << 20000 << replied
        << started << 0 << 10000;
    QTest::newRow("not JSON is an empty reply")
        << behaviour + QStringList{QStringLiteral("garbage")} << start << 20000 << replied
        << QByteArray("{}") << 0 << 10000;
    // The close itself must end the wait: the result is due within 10000 ms although the limit is
    // 20000.
    QTest::newRow("closed without an answer: no wait for the limit")
        << behaviour + QStringList{QStringLiteral("close")} << start << 20000 << noReply
        << QByteArray("{}") << 0 << 10000;
    QTest::newRow("closed at once: no wait for the limit")
        << behaviour + QStringList{QStringLiteral("accept-close")} << start << 20000 << noReply
        << QByteArray("{}") << 0 << 10000;
    // The lower bound of 750 ms shows that the channel waited for its limit of 800 and did not
    // give up early.
    QTest::newRow("never answers: no reply at the limit")
        << behaviour + QStringList{QStringLiteral("hang")} << statusRequest << 800 << noReply
        << QByteArray("{}") << 750 << 10000;
    // Half a line and then silence is no reply, not a reply that is not JSON.
    QTest::newRow("line unfinished at the limit: no reply")
        << behaviour
               + QStringList{QStringLiteral("split"), QStringLiteral("--pause-ms"),
                             QStringLiteral("60000")}
        << start << 800 << noReply << QByteArray("{}") << 750 << 10000;
}

void TestClientChannel::exchange()
{
    QFETCH(QStringList, stubArguments);
    QFETCH(QJsonObject, request);
    QFETCH(int, replyTimeoutMs);
    QFETCH(ClientExchangeStatus, status);
    QFETCH(QByteArray, reply);
    QFETCH(int, atLeastMs);
    QFETCH(int, atMostMs);

    ClientStub stub;
    QVERIFY(stub.start(stubArguments));

    QElapsedTimer elapsed;
    elapsed.start();
    const ClientExchange exchange = exchangeLine(request, 2000, replyTimeoutMs);
    // Taken before the comparisons, so that their cost is not measured.
    const qint64 took = elapsed.elapsed();

    QCOMPARE(exchange.status, status);
    QCOMPARE(compact(exchange.reply), reply);
    QVERIFY2(took >= atLeastMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));
    QVERIFY2(took <= atMostMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));
}

void TestClientChannel::exchangeWithoutClient()
{
    const ClientExchange exchange = exchangeLine(statusRequest, 1000, 1500);
    // NotConnected is kept apart from NoReply: here no client could have received the request,
    // while after NoReply one may have acted on it.
    QCOMPARE(exchange.status, ClientExchangeStatus::NotConnected);
    QCOMPARE(exchange.reply, QJsonObject());
}

void TestClientChannel::exactRequestBytes()
{
    const QString record = m_tempDir.filePath(QStringLiteral("request-record"));
    ClientStub stub;
    QVERIFY(stub.start({QStringLiteral("--record"), record}));

    QJsonObject request = object(R"({"command":"start","country":"ch"})");
    // Inserted last, but written first, since QJsonObject keeps its keys sorted. The value has a
    // letter outside ASCII, a quote and a line feed: the first goes out as plain UTF-8, the other
    // two escaped.
    request.insert(QStringLiteral("account_token"), QStringLiteral("tök\"en\n"));
    QCOMPARE(exchangeLine(request, 2000, 5000).status, ClientExchangeStatus::Replied);
    QCOMPARE(exchangeLine(statusRequest, 1000, 1500).status, ClientExchangeStatus::Replied);

    // Compact, keys in ascending order, one line feed: a line feed inside a
    // value is escaped and never ends the line early.
    QCOMPARE(readFile(record),
             QByteArray("{\"account_token\":\"tök\\\"en\\n\",\"command\":\"start\","
                        "\"country\":\"ch\"}\n"
                        "{\"command\":\"status\"}\n"));
}

void TestClientChannel::hello_data()
{
    QTest::addColumn<bool>("clientRunning");
    QTest::addColumn<QByteArray>("response");

    // Both places marked %1 take the same value. The keys are written in ascending order because
    // the response is compared as compact text. Without a client the message still succeeds with
    // ok true, and just the two flags change.
    const QString format = QStringLiteral(R"({"id":"h","ok":true,"result":{"available":%1,)"
                                          R"("browserTunnelSupported":%1,)"
                                          R"("protocols":["awg31","wireguard","vless-reality"],)"
                                          R"("version":"%2"}})");
    const QLatin1String version(OSTREL_VERSION);
    QTest::newRow("client running") << true << format.arg(QLatin1String("true"), version).toUtf8();
    QTest::newRow("no client") << false << format.arg(QLatin1String("false"), version).toUtf8();
}

void TestClientChannel::hello()
{
    QFETCH(bool, clientRunning);
    QFETCH(QByteArray, response);

    // Declared outside the condition so that a started client lives until stop() below; in the
    // other row it is never started.
    ClientStub stub;
    if (clientRunning) {
        QVERIFY(stub.start());
    }
    BrowserTunnelNativeHost host;
    // The payload has no bearing on hello and must not disturb the answer.
    const QJsonObject request = object(R"({"id":"h","command":"hello","payload":{"x":1}})");
    QCOMPARE(compact(host.handleMessage(request)), response);
    // Nothing is remembered: a second hello probes again.
    stub.stop();
    QCOMPARE(host.handleMessage(request)
                 .value(QLatin1String("result"))
                 .toObject()
                 .value(QLatin1String("available"))
                 .toBool(),
             false);
}

void TestClientChannel::peerOfAnotherAccount()
{
#ifdef Q_OS_UNIX
    // Starting a process under another account takes root, so the test is skipped for ordinary
    // users.
    if (::geteuid() != 0) {
        QSKIP("needs root to start the stand-in under another account");
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        QSKIP("needs setpriv (util-linux) to start the stand-in under another account");
    }

    // The other account cannot reach our private folders: give it a copy of
    // the stand-in and a temporary directory it may write to.
    QTemporaryDir shared(QStringLiteral("/tmp/ostrel-peer-XXXXXX"));
    QVERIFY(shared.isValid());
    const QString stubCopy = shared.filePath(QStringLiteral("ostrel-client-stub"));
    const QString endpointDir = shared.filePath(QStringLiteral("tmp"));
    QVERIFY(QFile::copy(ClientStub::stubExecutable(), stubCopy));
    QVERIFY(QDir().mkdir(endpointDir));
    // QTemporaryDir creates its folder for the owner alone, so without this the other account
    // could not even reach the copy inside.
    QVERIFY(QFile::setPermissions(shared.path(), OpenToAll));
    QVERIFY(QFile::setPermissions(stubCopy, OpenToAll));
    QVERIFY(QFile::setPermissions(endpointDir, WritableByAll));

    useTemporaryDirectory(endpointDir);
    // A failed QVERIFY returns from the test at once; the guard puts the directory back on that
    // path as well, so later tests are not affected.
    const auto restore = qScopeGuard([this] { useTemporaryDirectory(m_tempDir.path()); });
    const QString record = endpointDir + QStringLiteral("/record");
    ClientStub stub;
    const bool started =
        stub.start({QStringLiteral("--record"), record},
                   {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                    QStringLiteral("--clear-groups")},
                   stubCopy);

    // It does serve the name: a plain connection gets through.
    QLocalSocket plain;
    plain.connectToServer(QString::fromLatin1(BrowserTunnelServerName));
    const bool reachable = plain.waitForConnected(2000);
    plain.abort();

    const bool probed = probeClientService();
    const ClientExchange exchange = exchangeLine(
        object(R"({"command":"start","country":"de","account_token":"secret"})"), 2000, 2000);
    BrowserTunnelNativeHost host;
    const QJsonObject hello = host.handleMessage(object(R"({"id":"1","command":"hello"})"));
    stub.stop();

    QVERIFY(started);
    // Checked before the refusals below, which would prove nothing if the server could not be
    // reached at all.
    QVERIFY(reachable);
    QVERIFY(!probed);
    // The server accepts connections, yet the exchange reports NotConnected: a peer of another
    // account counts as no client, and the request is not sent.
    QCOMPARE(exchange.status, ClientExchangeStatus::NotConnected);
    QCOMPARE(readFile(record), QByteArray()); // the token never left
    QCOMPARE(hello.value(QLatin1String("result")).toObject().value(QLatin1String("available")),
             QJsonValue(false));
#else
    QSKIP("the Unix peer check; the Windows one is tested under Wine");
#endif
}

// How the host's TMPDIR leads to the server's socket.
enum EndpointRoute
{
    AtPath,       // TMPDIR is the server's folder
    SocketLink,   // TMPDIR is a folder holding a link to the server's socket
    TmpdirIsLink, // TMPDIR is a link to the server's folder
};

void TestClientChannel::endpointThroughLink_data()
{
    QTest::addColumn<bool>("rootServes"); // else our own user does
    QTest::addColumn<int>("route");
    // Decides all three results of the test: the flags in hello, whether the start succeeds, and
    // whether the token reaches the record.
    QTest::addColumn<bool>("trusted");

    // Our own server is ours wherever the name led.
    QTest::newRow("our server through a link") << false << int(SocketLink) << true;
    // Root's server is trusted at the endpoint's own path only: through a
    // link another account planted, it may be any of root's daemons.
    QTest::newRow("root's server at the endpoint's path") << true << int(AtPath) << true;
    QTest::newRow("root's server through another account's link")
        << true << int(SocketLink) << false;
    // The host resolves a TMPDIR that is a link, as Qt does for the server:
    // both meet at the resolved path, which is also the one root's server
    // is bound at.
    QTest::newRow("our server, TMPDIR a link to its folder") << false << int(TmpdirIsLink) << true;
    QTest::newRow("root's server, TMPDIR a link to its folder")
        << true << int(TmpdirIsLink) << true;
}

void TestClientChannel::endpointThroughLink()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, rootServes);
    QFETCH(int, route);
    QFETCH(bool, trusted);

    // For root's server to be someone else's, the host runs as another
    // account, which only root can arrange.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // The rows served by our own user need neither root nor setpriv and run everywhere on Unix.
    if (rootServes && (::geteuid() != 0 || setpriv.isEmpty())) {
        QSKIP("needs root and setpriv (util-linux) to run the host under another account");
    }
    // A command prefix: whatever is appended to it runs as user and group 65534 with no further
    // groups.
    const QStringList asOtherAccount{setpriv, QStringLiteral("--reuid=65534"),
                                     QStringLiteral("--regid=65534"),
                                     QStringLiteral("--clear-groups")};

    // A folder the other account can reach: the host's copy, the server's
    // folder, and a folder anyone may write to (no sticky bit) for the link.
    QTemporaryDir shared(QStringLiteral("/tmp/ostrel-link-XXXXXX"));
    QVERIFY(shared.isValid());
    const QString host = shared.filePath(QStringLiteral("ostrel-browser-tunnel-host"));
    const QString serverDir = shared.filePath(QStringLiteral("server"));
    const QString linkDir = shared.filePath(QStringLiteral("links"));
    QVERIFY(QFile::copy(hostExecutable(), host));
    QVERIFY(QDir().mkdir(serverDir) && QDir().mkdir(linkDir));
    QVERIFY(QFile::setPermissions(shared.path(), OpenToAll)
            && QFile::setPermissions(host, OpenToAll) && QFile::setPermissions(serverDir, OpenToAll)
            && QFile::setPermissions(linkDir, WritableByAll));

    useTemporaryDirectory(serverDir);
    const auto restore = qScopeGuard([this] { useTemporaryDirectory(m_tempDir.path()); });
    const QString record = shared.filePath(QStringLiteral("record"));
    ClientStub stub;
    // Started by the test's own account, which is root in the rows where rootServes is set; the
    // host is the side that changes account.
    QVERIFY(stub.start({QStringLiteral("--record"), record, QStringLiteral("--any-user")}));

    const QString endpoint = QString::fromLatin1(BrowserTunnelServerName);
    QString hostTmpdir = serverDir;
    if (route == SocketLink) {
        const QStringList link{QStringLiteral("ln"), QStringLiteral("-s"),
                               serverDir + QLatin1Char('/') + endpoint,
                               linkDir + QLatin1Char('/') + endpoint};
        // In root's rows the other account creates the link, so the link belongs to it and not to
        // root. That ownership is the case the row is about.
        const QStringList command = rootServes ? asOtherAccount + link : link;
        QCOMPARE(QProcess::execute(command.first(), command.mid(1)), 0);
        hostTmpdir = linkDir;
    } else if (route == TmpdirIsLink) {
        hostTmpdir = linkDir + QStringLiteral("/tmp");
        // Made by the test itself, so here the link belongs to the account that serves.
        QVERIFY(QFile::link(serverDir, hostTmpdir));
    }

    // The host, as a browser of the other account (or of ours) starts it.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), hostTmpdir);
    process.setProcessEnvironment(environment);
    const QStringList launch = (rootServes ? asOtherAccount : QStringList()) + QStringList{host};
    process.start(launch.first(), launch.mid(1));
    QVERIFY(process.waitForStarted());
    // Both messages are queued before any answer is read, and the answers are expected in the same
    // order.
    process.write(frame(object(R"({"id":"1","command":"hello"})"))
                  + frame(object(R"({"id":"2","command":"startBrowserTunnel",
                      "payload":{"browserSessionId":"s","accountToken":"secret"}})")));
    // The end of its input is what lets the host finish; without it waitForFinished() would run
    // into its 30 seconds.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);

    const char *flag = trusted ? "true" : "false";
    // The whole output is compared, so a stray byte or a third frame fails the test. A refused
    // client gives an error for the second message, but the host still exits with 0.
    QCOMPARE(process.readAllStandardOutput(),
             frame(QStringLiteral(R"({"id":"1","ok":true,"result":{"available":%1,)"
                                  R"("browserTunnelSupported":%1,"protocols":["awg31",)"
                                  R"("wireguard","vless-reality"],"version":"%2"}})")
                       .arg(QLatin1String(flag), QLatin1String(OSTREL_VERSION))
                       .toUtf8())
                 + frame(trusted ? QByteArray(R"({"id":"2","ok":true,"result":{"ok":true,)"
                                              R"("port":51820,"protocol":"wireguard"}})")
                                 : QByteArray(R"({"error":"Start Ostrel Client before using )"
                                              R"(Browser Tunnel","id":"2","ok":false})")));
    // Looks at what the server received and not just at the host's answer: the token must be there
    // when the start succeeds and absent otherwise.
    QCOMPARE(readFile(record).contains("secret"), trusted);
#else
    QSKIP("the Unix peer check; the Windows one is tested under Wine");
#endif
}

void TestClientChannel::localAccounts_data()
{
    QTest::addColumn<QByteArray>("passwd");
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<uint>("uid");
    QTest::addColumn<QByteArray>("name"); // empty: not found
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QList<uint>>("groups");

    const QByteArray passwd = "root:x:0:0:root:/root:/bin/bash\n"
                              "anna:x:1000:1000:Anna,,,:/home/anna:/bin/bash\n";
    const QByteArray group = "root:x:0:\nanna:x:1000:\naudio:x:29:anna,ben\nvideo:x:44:ben\n";
    // The user's own group 1000 comes from the passwd line, since the group file lists no members
    // for it. 29 follows because anna is a member of audio; video lists ben alone.
    QTest::newRow("by id") << passwd << group << 1000u << QByteArray("anna")
                           << QByteArray("/home/anna") << QList<uint>{1000, 29};
    QTest::newRow("root") << passwd << group << 0u << QByteArray("root") << QByteArray("/root")
                          << QList<uint>{0};
    QTest::newRow("not a local account")
        << passwd << group << 4242u << QByteArray() << QByteArray() << QList<uint>{};
    // Each line before the last must be passed over: the + entries, the id 10x0 that is not a
    // number, the line with too few fields and the blank one. Taking the third would give the home
    // /x. The last line counts although no line feed ends it.
    QTest::newRow("NIS and broken lines passed over")
        << QByteArray("+::::::\n+anna::1000:1000:::\nanna:x:10x0:1000::/x:/bin/sh\n"
                      "anna:x:1000\n\nanna:x:1000:1000::/home/anna:/bin/sh")
        << group << 1000u << QByteArray("anna") << QByteArray("/home/anna")
        << QList<uint>{1000, 29};
    // Without a group file the group from the passwd line is still reported.
    QTest::newRow("no group file") << passwd << QByteArray() << 1000u << QByteArray("anna")
                                   << QByteArray("/home/anna") << QList<uint>{1000};
}

// The account files as a fully static program reads them, without NSS.
void TestClientChannel::localAccounts()
{
#ifdef Q_OS_UNIX
    QFETCH(QByteArray, passwd);
    QFETCH(QByteArray, group);
    QFETCH(uint, uid);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, home);
    QFETCH(QList<uint>, groups);

    const std::optional<LocalAccount> byId = findAccount(passwd, uid_t(uid));
    QCOMPARE(byId.has_value(), !name.isEmpty());
    // Rows that expect no account end here, as the rest reads the account that was found.
    if (!byId) {
        return;
    }
    QCOMPARE(byId->name, name);
    QCOMPARE(byId->home, home);
    // A search by name without an id must lead to the same account as the search by id.
    const std::optional<LocalAccount> byName = findAccount(passwd, std::nullopt, name);
    QVERIFY(byName);
    QCOMPARE(uint(byName->uid), uid);
    QList<uint> found;
    for (const gid_t gid : findGroupsOf(group, name, byId->gid)) {
        found.append(uint(gid));
    }
    // The order counts as well: the account's own group first, then the others.
    QCOMPARE(found, groups);
    QCOMPARE(findGroupName(group, 29), group.isEmpty() ? QByteArray() : QByteArray("audio"));
#else
    QSKIP("the Unix account files");
#endif
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestClientChannel)
#include "tst_client_channel.moc"
