// The tunnel commands: the service's session table and the requests it
// sends, and the routing through handleMessage, against the stand-in client
// application.

#include "bridge/browser_tunnel_service.h"
#include "dispatch/browser_tunnel_native_host.h"
#include "protocol/native_messaging.h"
#include "support/test_support.h"

#include <QtTest>

using namespace TestSupport;

namespace {

QJsonObject startPayload(const QString &sessionId)
{
    return {{QStringLiteral("browserSessionId"), sessionId},
            {QStringLiteral("location"),
             QJsonObject{{QStringLiteral("country"), QStringLiteral("de")}}},
            {QStringLiteral("accountToken"), QStringLiteral("token")}};
}

} // namespace

class TestBrowserTunnel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void recordedSession_data();
    void recordedSession();
    void sessionTable();
    void requestLines_data();
    void requestLines();
    void stringsAsSent_data();
    void stringsAsSent();

    void commands_data();
    void commands();

private:
    QTemporaryDir m_tempDir;
};

void TestBrowserTunnel::initTestCase()
{
    QVERIFY(m_tempDir.isValid());
    useTemporaryDirectory(m_tempDir.path());
}

void TestBrowserTunnel::recordedSession_data()
{
    QTest::addColumn<QString>("startReply");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("port");

    QTest::newRow("protocol and port")
        << R"({"ok":true,"protocol":"awg31","port":51820})" << true << "awg31" << 51820;
    QTest::newRow("no port") << R"({"ok":true,"protocol":"wireguard"})" << true << "wireguard" << 0;
    QTest::newRow("port beyond 16 bits keeps its low bits")
        << R"({"ok":true,"port":70000})" << true << "" << 70000 - 65536;
    QTest::newRow("negative port keeps its low bits")
        << R"({"ok":true,"port":-1})" << true << "" << 65535;
    QTest::newRow("fractional port") << R"({"ok":true,"port":443.5})" << true << "" << 0;
    QTest::newRow("port beyond 32 bits") << R"({"ok":true,"port":4294967296})" << true << "" << 0;
    QTest::newRow("port as text") << R"({"ok":true,"port":"443"})" << true << "" << 0;
    QTest::newRow("protocol not a string")
        << R"({"ok":true,"protocol":7,"port":1})" << true << "" << 1;
    QTest::newRow("refused") << R"({"ok":false,"protocol":"awg31","port":1})" << false << "" << 0;
    QTest::newRow("ok as text is not ok") << R"({"ok":"true","port":1})" << false << "" << 0;
    QTest::newRow("not JSON") << "not JSON" << false << "" << 0;
}

void TestBrowserTunnel::recordedSession()
{
    QFETCH(QString, startReply);
    QFETCH(bool, recorded);
    QFETCH(QString, protocol);
    QFETCH(int, port);

    ClientStub stub;
    QVERIFY(stub.start({QStringLiteral("--start-reply"), startReply}));

    BrowserTunnelService service;
    service.start(startPayload(QStringLiteral("s1")));
    QCOMPARE(service.sessions().contains(QStringLiteral("s1")), recorded);
    if (recorded) {
        const BrowserTunnelSession session = service.sessions().value(QStringLiteral("s1"));
        QCOMPARE(session.browserSessionId, QStringLiteral("s1"));
        QCOMPARE(session.protocol, protocol);
        QCOMPARE(int(session.port), port);
    }
}

void TestBrowserTunnel::sessionTable()
{
    const QString replyFile = m_tempDir.filePath(QStringLiteral("start-reply"));
    QVERIFY(writeFile(replyFile, R"({"ok":true,"protocol":"awg31","port":1})"));
    ClientStub stub;
    QVERIFY(stub.start({QStringLiteral("--start-reply-file"), replyFile}));

    BrowserTunnelService service;
    const QString s1 = QStringLiteral("s1");
    const QString s2 = QStringLiteral("s2");
    const auto portOf = [&service](const QString &id) {
        return int(service.sessions().value(id).port);
    };

    service.start(startPayload(s1));
    service.start(startPayload(s2));
    QVERIFY(writeFile(replyFile, R"({"ok":true,"protocol":"wireguard","port":2})"));
    service.start(startPayload(s1));
    QCOMPARE(service.sessions().size(), 2); // a second start replaces the first
    QCOMPARE(portOf(s1), 2);
    QCOMPARE(service.sessions().value(s1).protocol, QStringLiteral("wireguard"));

    QVERIFY(writeFile(replyFile, R"({"ok":false,"error":"No servers","port":3})"));
    QCOMPARE(service.start(startPayload(s1)),
             object(R"({"ok":false,"error":"No servers","port":3})"));
    QCOMPARE(portOf(s1), 2); // a refused start keeps the record

    // A reply that cannot reach the browser records nothing, and keeps what
    // was there.
    QVERIFY(writeFile(replyFile, R"({"ok":true,"protocol":"awg31","port":4})"));
    const auto undeliverable = [](const QJsonObject &) { return false; };
    QCOMPARE(service.start(startPayload(s1), undeliverable),
             object(R"({"ok":true,"protocol":"awg31","port":4})"));
    QCOMPARE(service.start(startPayload(QStringLiteral("s3")), undeliverable).size(), 3);
    QCOMPARE(portOf(s1), 2);
    QVERIFY(!service.sessions().contains(QStringLiteral("s3")));

    QCOMPARE(service.stop(QStringLiteral("never started")), object(R"({"stopped":true})"));
    QCOMPARE(service.sessions().size(), 2);
    QCOMPARE(service.stop(s1), object(R"({"stopped":true})"));
    QVERIFY(!service.sessions().contains(s1));
    QVERIFY(service.sessions().contains(s2));

    // Status asks the client, whatever the table says.
    QCOMPARE(service.status(s1),
             object(R"({"browserSessionId":"s1","connected":true,"protocol":"wireguard"})"));

    stub.stop();
    QCOMPARE(service.start(startPayload(s2)),
             object(R"({"ok":false,"error":"Start Ostrel Client before using Browser Tunnel"})"));
    QCOMPARE(portOf(s2), 1); // no client: the record stays
}

void TestBrowserTunnel::requestLines_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QByteArray>("line"); // what the client receives; empty: no connection

    QTest::newRow("start") << object(R"({"id":"1","command":"startBrowserTunnel","payload":{
            "browserSessionId":"s1","location":{"country":"de","city":"Berlin"},
            "accountToken":"tök\"en","other":1}})")
                           << QByteArray("{\"account_token\":\"tök\\\"en\",\"command\":\"start\","
                                         "\"country\":\"de\"}\n");
    QTest::newRow("start without location or token")
        << object(R"({"id":"1","command":"startBrowserTunnel","payload":{"browserSessionId":"s"}})")
        << QByteArray(R"({"account_token":"","command":"start","country":""})"
                      "\n");
    QTest::newRow("start with values of the wrong type")
        << object(R"({"id":"1","command":"startBrowserTunnel","payload":{"browserSessionId":"s",
            "location":"de","accountToken":42}})")
        << QByteArray(R"({"account_token":"","command":"start","country":""})"
                      "\n");
    QTest::newRow("start with an empty session id never connects")
        << object(R"({"id":"1","command":"startBrowserTunnel","payload":{"browserSessionId":"",
            "location":{"country":"de"},"accountToken":"t"}})")
        << QByteArray();
    QTest::newRow("start with a numeric session id never connects")
        << object(R"({"id":"1","command":"startBrowserTunnel","payload":{"browserSessionId":7}})")
        << QByteArray();
    QTest::newRow("status") << object(R"({"id":"1","command":"getBrowserTunnelStatus",
            "payload":{"browserSessionId":"s1","accountToken":"t"}})")
                            << QByteArray("{\"command\":\"status\"}\n");
    QTest::newRow("stop never connects")
        << object(R"({"id":"1","command":"stopBrowserTunnel","payload":{"browserSessionId":"s1"}})")
        << QByteArray();
}

void TestBrowserTunnel::requestLines()
{
    QFETCH(QJsonObject, request);
    QFETCH(QByteArray, line);

    const QString record = m_tempDir.filePath(
        QStringLiteral("record-%1").arg(QString::fromUtf8(QTest::currentDataTag())));
    ClientStub stub;
    QVERIFY(stub.start({QStringLiteral("--record"), record}));

    BrowserTunnelNativeHost host;
    host.handleMessage(request);
    // A marker line shows that the stand-in has seen everything before it.
    host.handleMessage(object(R"({"id":"m","command":"getBrowserTunnelStatus"})"));
    QCOMPARE(readFile(record), line + "{\"command\":\"status\"}\n");
}

void TestBrowserTunnel::stringsAsSent_data()
{
    QTest::addColumn<QStringList>("client");  // the stand-in's arguments
    QTest::addColumn<QByteArray>("request");  // the frame's body, as the browser sends it
    QTest::addColumn<QByteArray>("response"); // what the browser gets back
    QTest::addColumn<QByteArray>("line");     // what the client receives; empty: no connection

    // U+FEFF written raw, where Qt's parser alone would take it for a byte
    // order mark at the start of a string and drop it.
    const QByteArray mark("\xEF\xBB\xBF");
    const QByteArray start = R"({"command":"startBrowserTunnel","id":"1","payload":)"
                             R"({"accountToken":")"
                             + mark + R"(x","browserSessionId":"s1","location":{"country":")" + mark
                             + R"("}}})";
    const QByteArray startLine = R"({"account_token":")" + mark
                                 + R"(x","command":"start",)"
                                   R"("country":")"
                                 + mark + "\"}\n";
    const QByteArray status = R"({"command":"getBrowserTunnelStatus","id":"2","payload":)"
                              R"({"browserSessionId":")"
                              + mark + R"(s"}})";
    const QByteArray statusLine("{\"command\":\"status\"}\n");
    const auto reply = [](const char *option, const QByteArray &json) {
        return QStringList{QString::fromLatin1(option), QString::fromUtf8(json)};
    };

    QTest::newRow("an id beginning with U+FEFF is echoed as sent")
        << QStringList() << R"({"command":"ping","id":")" + mark + R"(a"})"
        << R"({"id":")" + mark + R"(a","ok":true,"result":{}})" << QByteArray();
    QTest::newRow("an id of U+FEFF alone is accepted and echoed")
        << QStringList() << R"({"command":"ping","id":")" + mark + R"("})"
        << R"({"id":")" + mark + R"(","ok":true,"result":{}})" << QByteArray();
    QTest::newRow("an id with U+FEFF inside is echoed as sent")
        << QStringList() << R"({"command":"ping","id":"a)" + mark + R"(b"})"
        << R"({"id":"a)" + mark + R"(b","ok":true,"result":{}})" << QByteArray();
    QTest::newRow("a token and a country beginning with U+FEFF reach the client as sent")
        << QStringList() << start
        << QByteArray(R"({"id":"1","ok":true,"result":{"ok":true,"port":51820,)"
                      R"("protocol":"wireguard"}})")
        << startLine;
    QTest::newRow("a session id beginning with U+FEFF is echoed as sent")
        << QStringList() << status
        << R"({"id":"2","ok":true,"result":{"browserSessionId":")" + mark
               + R"(s","connected":true,"protocol":"wireguard"}})"
        << statusLine;
    QTest::newRow("a client's start reply beginning strings with U+FEFF reaches the browser")
        << reply("--start-reply", R"({"ok":true,"protocol":")" + mark + R"(awg31","port":1})")
        << start
        << R"({"id":"1","ok":true,"result":{"ok":true,"port":1,"protocol":")" + mark + R"(awg31"}})"
        << startLine;
    QTest::newRow("a client's refusal beginning with U+FEFF reaches the browser")
        << reply("--start-reply", R"({"ok":false,"error":")" + mark + R"(No servers"})") << start
        << R"({"error":")" + mark + R"(No servers","id":"1","ok":false})" << startLine;
    QTest::newRow("a client's status protocol of U+FEFF alone reaches the browser")
        << reply("--status-reply", R"({"ok":true,"connected":true,"protocol":")" + mark + R"("})")
        << status
        << R"({"id":"2","ok":true,"result":{"browserSessionId":")" + mark
               + R"(s","connected":true,"protocol":")" + mark + R"("}})"
        << statusLine;
}

// From the bytes the browser sends to what the client receives and what
// the browser gets back, strings as they were sent.
void TestBrowserTunnel::stringsAsSent()
{
    QFETCH(QStringList, client);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, line);

    const QString record = m_tempDir.filePath(
        QStringLiteral("strings-%1").arg(QString::fromUtf8(QTest::currentDataTag())));
    ClientStub stub;
    QVERIFY(stub.start(client + QStringList{QStringLiteral("--record"), record}));

    QByteArray received = frame(request);
    const NativeFrame read = takeNativeMessage(received);
    QVERIFY(read.status == FrameStatus::Complete);
    BrowserTunnelNativeHost host;
    QCOMPARE(compact(host.handleMessage(read.message)), response);
    // A marker line shows that the stand-in has seen everything before it.
    host.handleMessage(object(R"({"id":"m","command":"getBrowserTunnelStatus"})"));
    QCOMPARE(readFile(record), line + "{\"command\":\"status\"}\n");
}

void TestBrowserTunnel::commands_data()
{
    QTest::addColumn<QStringList>("client"); // the stand-in's arguments; null: no client
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("atLeastMs");
    QTest::addColumn<int>("atMostMs");

    const QStringList running{QString()};
    const QStringList absent;
    const auto startReply = [](const char *reply) {
        return QStringList{QStringLiteral("--start-reply"), QString::fromUtf8(reply)};
    };
    const auto statusReply = [](const char *reply) {
        return QStringList{QStringLiteral("--status-reply"), QString::fromUtf8(reply)};
    };
    const auto behaviour = [](const char *mode) {
        return QStringList{QStringLiteral("--behaviour"), QString::fromUtf8(mode)};
    };
    const QJsonObject start = object(R"({"id":"1","command":"startBrowserTunnel","payload":{
        "browserSessionId":"s1","location":{"country":"de"},"accountToken":"t"}})");
    const QJsonObject status = object(
        R"({"id":"2","command":"getBrowserTunnelStatus","payload":{"browserSessionId":"s1"}})");
    const QByteArray disconnected(R"({"id":"2","ok":true,"result":{"connected":false}})");
    const int quick = 10000;

    QTest::newRow("start: the reply whole, extra keys included")
        << startReply(R"({"ok":true,"protocol":"awg31","port":51820,"endpoint":{"a":[1]}})")
        << start
        << QByteArray(R"({"id":"1","ok":true,"result":{"endpoint":{"a":[1]},"ok":true,)"
                      R"("port":51820,"protocol":"awg31"}})")
        << 0 << quick;
    QTest::newRow("start refused with an error")
        << startReply(R"({"ok":false,"error":"Subscription expired","port":1})") << start
        << QByteArray(R"({"error":"Subscription expired","id":"1","ok":false})") << 0 << quick;
    QTest::newRow("start refused without an error")
        << startReply(R"({"ok":false})") << start
        << QByteArray(R"({"error":"","id":"1","ok":false})") << 0 << quick;
    QTest::newRow("start answered with text that is not JSON")
        << behaviour("garbage") << start << QByteArray(R"({"error":"","id":"1","ok":false})") << 0
        << quick;
    QTest::newRow("start with an empty session id")
        << running
        << object(R"({"id":"1","command":"startBrowserTunnel","payload":{"browserSessionId":""}})")
        << QByteArray(R"({"error":"Invalid browser tunnel request","id":"1","ok":false})") << 0
        << quick;
    QTest::newRow("start without a payload")
        << running << object(R"({"id":"1","command":"startBrowserTunnel"})")
        << QByteArray(R"({"error":"Invalid browser tunnel request","id":"1","ok":false})") << 0
        << quick;
    QTest::newRow("start with a payload that is not an object")
        << running << object(R"({"id":"1","command":"startBrowserTunnel","payload":["s1"]})")
        << QByteArray(R"({"error":"Invalid browser tunnel request","id":"1","ok":false})") << 0
        << quick;
    QTest::newRow("start with no client running")
        << absent << start
        << QByteArray(
               R"({"error":"Start Ostrel Client before using Browser Tunnel","id":"1","ok":false})")
        << 0 << quick;
#ifdef Q_OS_UNIX // a Unix socket's accept queue; a named pipe has none of its kind
    // A client too busy to accept: the host waits out the connect limit,
    // two seconds for a start, and answers as though no client ran.
    QTest::newRow("start whose client's accept queue stays full, at the connect limit")
        << behaviour("full") << start
        << QByteArray(
               R"({"error":"Start Ostrel Client before using Browser Tunnel","id":"1","ok":false})")
        << 1900 << quick;
#endif
    QTest::newRow("start whose client closes without answering, answered at once")
        << behaviour("close") << start
        << QByteArray(R"({"error":"Ostrel Client did not connect in time","id":"1","ok":false})")
        << 0 << quick;

    QTest::newRow("status") << statusReply(R"({"ok":true,"connected":true,"protocol":"awg31",)"
                                           R"("server":"x"})")
                            << status
                            << QByteArray(R"({"id":"2","ok":true,"result":{"browserSessionId":)"
                                          R"("s1","connected":true,"protocol":"awg31"}})")
                            << 0 << quick;
    QTest::newRow("status of a tunnel that is down")
        << statusReply(R"({"ok":true})") << status
        << QByteArray(R"({"id":"2","ok":true,"result":{"browserSessionId":"s1",)"
                      R"("connected":false,"protocol":""}})")
        << 0 << quick;
    QTest::newRow("status without a payload echoes an empty id")
        << running << object(R"({"id":"2","command":"getBrowserTunnelStatus"})")
        << QByteArray(R"({"id":"2","ok":true,"result":{"browserSessionId":"",)"
                      R"("connected":true,"protocol":"wireguard"}})")
        << 0 << quick;
    QTest::newRow("status whose reply is not ok")
        << statusReply(R"({"ok":false,"connected":true,"protocol":"awg31"})") << status
        << disconnected << 0 << quick;
    QTest::newRow("status whose ok is not a bool")
        << statusReply(R"({"ok":1,"connected":true})") << status << disconnected << 0 << quick;
    QTest::newRow("status with no client running")
        << absent << status << disconnected << 0 << quick;
    QTest::newRow("status whose client never answers, after its limit")
        << behaviour("hang") << status << disconnected << 1400 << quick;

    QTest::newRow("stop of an unknown session")
        << running
        << object(R"({"id":"3","command":"stopBrowserTunnel","payload":{"browserSessionId":"x"}})")
        << QByteArray(R"({"id":"3","ok":true,"result":{"stopped":true}})") << 0 << quick;
    QTest::newRow("stop without a payload")
        << absent << object(R"({"id":"3","command":"stopBrowserTunnel"})")
        << QByteArray(R"({"id":"3","ok":true,"result":{"stopped":true}})") << 0 << quick;
}

void TestBrowserTunnel::commands()
{
    QFETCH(QStringList, client);
    QFETCH(QJsonObject, request);
    QFETCH(QByteArray, response);
    QFETCH(int, atLeastMs);
    QFETCH(int, atMostMs);

    ClientStub stub;
    if (!client.isEmpty()) {
        client.removeAll(QString());
        QVERIFY(stub.start(client));
    }

    BrowserTunnelNativeHost host;
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(compact(host.handleMessage(request)), response);
    const qint64 took = elapsed.elapsed();
    QVERIFY2(took >= atLeastMs && took <= atMostMs,
             qPrintable(QStringLiteral("took %1 ms").arg(took)));

    // Whatever the client did, the next request is answered as usual.
    QCOMPARE(compact(host.handleMessage(object(R"({"id":"p","command":"ping"})"))),
             QByteArray(R"({"id":"p","ok":true,"result":{}})"));
}

QTEST_GUILESS_MAIN(TestBrowserTunnel)
#include "tst_browser_tunnel.moc"
