// The request envelope, exact command matching and "ping", through
// handleMessage, comparing the compact bytes the browser would receive; and
// which commands reach the client application.

#include "dispatch/browser_tunnel_native_host.h"
#include "support/test_support.h"

#include <QtTest>

using namespace TestSupport;

// Table-driven checks of BrowserTunnelNativeHost within the test process, with no pipes and no
// child process. Each _data method fills rows of JSON text; the method of the same name fetches
// one row, parses it with object() and compares the outcome. handleMessage builds a fresh host for
// each row, so no state passes from one request to the next. contactsClient is static and is
// judged on the request alone.
class TestNativeHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a test slot with its _data slot by name, so renaming one of the two without
    // the other leaves the test without its rows.
    void handleMessage_data();
    void handleMessage();
    void makeResponse();
    void contactsClient_data();
    void contactsClient();
};

void TestNativeHost::handleMessage_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("response");

    // An unusable id is answered with an empty string, not with the value that came: the numeric
    // id 7 below gives "id":"".
    const QByteArray invalidNoId(R"({"error":"Invalid native message","id":"","ok":false})");
    const QByteArray pong(R"({"id":"1","ok":true,"result":{}})");

    QTest::newRow("ping") << QByteArray(R"({"id":"1","command":"ping"})") << pong;
    // The request's own "ok":false must not reach the answer, which stays byte for byte that of a
    // bare ping.
    QTest::newRow("ping ignores payload and other keys")
        << QByteArray(R"({"id":"1","command":"ping","payload":{"a":1},"extra":[1],"ok":false})")
        << pong;
    // The empty string is refused as an id, but spaces are neither trimmed nor taken for empty.
    QTest::newRow("id of spaces is echoed") << QByteArray(R"({"id":"  ","command":"ping"})")
                                            << QByteArray(R"({"id":"  ","ok":true,"result":{}})");
    QTest::newRow("id with multi-byte text")
        << QByteArray(R"({"id":"é-日","command":"ping"})")
        << QByteArray(R"({"id":"é-日","ok":true,"result":{}})");

    QTest::newRow("empty request") << QByteArray("{}") << invalidNoId;
    QTest::newRow("missing id") << QByteArray(R"({"command":"ping"})") << invalidNoId;
    QTest::newRow("empty id") << QByteArray(R"({"id":"","command":"ping"})") << invalidNoId;
    QTest::newRow("numeric id") << QByteArray(R"({"id":7,"command":"ping"})") << invalidNoId;
    QTest::newRow("null id") << QByteArray(R"({"id":null,"command":"ping"})") << invalidNoId;
    QTest::newRow("object id") << QByteArray(R"({"id":{"a":"1"},"command":"ping"})") << invalidNoId;
    // Once the id is a non-empty string it is echoed even when the command is at fault, so the
    // caller can match the error to its request.
    QTest::newRow("missing command echoes the id")
        << QByteArray(R"({"id":"9"})")
        << QByteArray(R"({"error":"Invalid native message","id":"9","ok":false})");
    QTest::newRow("empty command")
        << QByteArray(R"({"id":"9","command":""})")
        << QByteArray(R"({"error":"Invalid native message","id":"9","ok":false})");
    QTest::newRow("array command")
        << QByteArray(R"({"id":"9","command":["ping"]})")
        << QByteArray(R"({"error":"Invalid native message","id":"9","ok":false})");
    QTest::newRow("missing id and command") << QByteArray(R"({"payload":{}})") << invalidNoId;

    const QByteArray unsupported(R"({"error":"Unsupported native command","id":"2","ok":false})");
    // Near misses of real commands: another case, a space at either end, one letter too many, and
    // "start", which is only the beginning of startBrowserTunnel. Trimming, case folding or prefix
    // matching would give one of them a different answer.
    for (const char *command : {"PING", "Ping", "ping ", " ping", "pingx", "unknown", "start"}) {
        QTest::addRow("unsupported command \"%s\"", command)
            << compact(QJsonObject{{QStringLiteral("id"), QStringLiteral("2")},
                                   {QStringLiteral("command"), QString::fromUtf8(command)}})
            << unsupported;
    }
}

void TestNativeHost::handleMessage()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, response);

    BrowserTunnelNativeHost host;
    // constData() passes NUL-terminated text, so a row must not hold a raw NUL byte: the request
    // would end there.
    const QJsonObject requestObject = object(request.constData());
    QCOMPARE(compact(host.handleMessage(requestObject)), response);
}

void TestNativeHost::makeResponse()
{
    const BrowserTunnelNativeHost host;
    const QJsonObject result = object(R"({"a":1})");
    // The argument that "ok" does not select is dropped.
    QCOMPARE(compact(host.makeResponse(QStringLiteral("x"), true, result, QStringLiteral("e"))),
             QByteArray(R"({"id":"x","ok":true,"result":{"a":1}})"));
    // The same arguments with only ok flipped: now the error text stays and the result is dropped.
    QCOMPARE(compact(host.makeResponse(QStringLiteral("x"), false, result, QStringLiteral("e"))),
             QByteArray(R"({"error":"e","id":"x","ok":false})"));
}

void TestNativeHost::contactsClient_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("contacts");

    // As docs/extension-protocol.md has it: the host checks its standard
    // output before these, so no token leaves for an answer that cannot
    // be delivered.
    QTest::newRow("ping") << QByteArray(R"({"id":"1","command":"ping"})") << false;
    QTest::newRow("hello") << QByteArray(R"({"id":"1","command":"hello"})") << true;
    // There is no payload here, yet the answer is true: the command name decides, not whether the
    // request is complete.
    QTest::newRow("startBrowserTunnel")
        << QByteArray(R"({"id":"1","command":"startBrowserTunnel"})") << true;
    QTest::newRow("getBrowserTunnelStatus")
        << QByteArray(R"({"id":"1","command":"getBrowserTunnelStatus"})") << true;
    QTest::newRow("stopBrowserTunnel")
        << QByteArray(R"({"id":"1","command":"stopBrowserTunnel"})") << false;
    // Matched as exactly as dispatch matches.
    QTest::newRow("another case") << QByteArray(R"({"id":"1","command":"Hello"})") << false;
    // A missing command gives false, like an unknown one, so the check can run on a request whose
    // envelope has not been validated.
    QTest::newRow("no command") << QByteArray(R"({"id":"1"})") << false;
}

void TestNativeHost::contactsClient()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, contacts);

    QCOMPARE(BrowserTunnelNativeHost::contactsClient(object(request.constData())), contacts);
}

QTEST_GUILESS_MAIN(TestNativeHost)
#include "tst_native_host.moc"
