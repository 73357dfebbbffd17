// Faults around the host process: a client application that dies in the
// middle of a reply or never ends its line, responses that would outgrow
// what a browser accepts, and a long run of mixed requests in which every
// request must get exactly one response, in order, without the process
// growing. (Input that ends inside a length or a body, and a
// reader that closes standard output, are in tst_host_process.)

#include "protocol/native_messaging.h"
#include "support/test_support.h"

#include <QtTest>

using namespace TestSupport;

class TestFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void clientFaults_data();
    void clientFaults();
    void oversizedResponses_data();
    void oversizedResponses();
    void longMixedRun();

private:
    QTemporaryDir m_tempDir;
    QProcessEnvironment m_environment;
};

void TestFaults::initTestCase()
{
    QVERIFY(m_tempDir.isValid());
    useTemporaryDirectory(m_tempDir.path());
    m_environment = QProcessEnvironment::systemEnvironment();
}

void TestFaults::clientFaults_data()
{
    QTest::addColumn<QStringList>("client");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("killClientAfterMs"); // -1: leave it running
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("atMostMs");

    const QStringList diesMidReply{QStringLiteral("--behaviour"), QStringLiteral("split"),
                                   QStringLiteral("--pause-ms"), QStringLiteral("60000")};
    const QStringList floods{QStringLiteral("--behaviour"), QStringLiteral("flood")};
    const QByteArray start(R"({"id":"1","command":"startBrowserTunnel",)"
                           R"("payload":{"browserSessionId":"s1"}})");
    const QByteArray status(R"({"id":"2","command":"getBrowserTunnelStatus"})");
    const QByteArray failedStart(R"({"error":"","id":"1","ok":false})");
    const QByteArray disconnected(R"({"id":"2","ok":true,"result":{"connected":false}})");

    // Half a reply and then the close: the half is the line, and it is not
    // JSON.
    QTest::newRow("start, client killed in the middle of its reply")
        << diesMidReply << start << 500 << failedStart << 20000;
    QTest::newRow("status, client killed in the middle of its reply")
        << diesMidReply << status << 300 << disconnected << 20000;
    // Reading stops past 1 MiB; the reply is unusable.
    QTest::newRow("start, reply that never ends its line")
        << floods << start << -1 << failedStart << 20000;
    QTest::newRow("status, reply that never ends its line")
        << floods << status << -1 << disconnected << 20000;
}

void TestFaults::clientFaults()
{
    QFETCH(QStringList, client);
    QFETCH(QByteArray, request);
    QFETCH(int, killClientAfterMs);
    QFETCH(QByteArray, response);
    QFETCH(int, atMostMs);

    ClientStub stub;
    QVERIFY(stub.start(client));
    HostProcess host(m_environment);
    QVERIFY(host.isRunning());
    host.send(frame(requestBody(QStringLiteral("before"), QStringLiteral("ping"))));
    QCOMPARE(host.nextResponse(), pongBody(QStringLiteral("before")));
    const qint64 peakBefore = host.peakResidentKiB();

    QElapsedTimer elapsed;
    elapsed.start();
    host.send(frame(request));
    if (killClientAfterMs >= 0) {
        QTest::qSleep(killClientAfterMs);
        stub.stop();
    }
    QCOMPARE(host.nextResponse(atMostMs), response);
    QVERIFY2(elapsed.elapsed() <= atMostMs, qPrintable(QString::number(elapsed.elapsed())));

    // What the host read of the reply stayed bounded: one line of at most
    // 1 MiB, the socket's buffer and their copies.
    if (peakBefore > 0) {
        const qint64 growth = host.peakResidentKiB() - peakBefore;
        QVERIFY2(growth < 8 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(growth)));
    }

    // And it goes on as usual.
    host.send(frame(requestBody(QStringLiteral("after"), QStringLiteral("ping"))));
    QCOMPARE(host.nextResponse(), pongBody(QStringLiteral("after")));
}

void TestFaults::oversizedResponses_data()
{
    QTest::addColumn<QByteArray>("reply"); // the stand-in's reply to "start" and "status"
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("response");

    const QByteArray start(R"({"id":"1","command":"startBrowserTunnel",)"
                           R"("payload":{"browserSessionId":"s1"}})");
    const QByteArray tooLarge(R"({"error":"Native response too large","id":"1","ok":false})");

    // The largest reply the host reads, relayed inside the envelope.
    const QByteArray head(R"({"ok":true,"p":")");
    const QByteArray mebibyte =
        head + QByteArray(qsizetype(MaxNativeMessageLength) - head.size() - 2, 'x') + "\"}";
    QTest::newRow("start: a 1 MiB reply") << mebibyte << start << tooLarge;

    // 600,000 bytes that grow threefold when written back: 1e15 is written
    // out as 1000000000000000.
    QByteArray numbers(R"({"ok":true,"n":[1e15)");
    while (numbers.size() < 600000) {
        numbers += ",1e15";
    }
    numbers += "]}";
    QTest::newRow("start: a reply whose numbers grow") << numbers << start << tooLarge;

    // The same with a reply just small enough, to show the limit is exact.
    const QByteArray envelope(R"({"id":"1","ok":true,"result":})");
    const QByteArray fits =
        head
        + QByteArray(qsizetype(MaxNativeMessageLength) - envelope.size() - head.size() - 2, 'x')
        + "\"}";
    QTest::newRow("start: a reply that just fits")
        << fits << start << QByteArray(envelope).insert(envelope.size() - 1, fits);

    // Status echoes the session id it is given, and relays the client's
    // protocol.
    const QByteArray status(R"({"id":"1","command":"getBrowserTunnelStatus",)"
                            R"("payload":{"browserSessionId":"s1"}})");
    const QByteArray longSession(qsizetype(MaxNativeMessageLength) - 80, 's');
    QTest::newRow("status with a session id of nearly 1 MiB")
        << QByteArray()
        << R"({"id":"1","command":"getBrowserTunnelStatus","payload":{)"
           R"("browserSessionId":")"
               + longSession + "\"}}"
        << tooLarge;
    const QByteArray protocolHead(R"({"ok":true,"protocol":")");
    QTest::newRow("status: a 1 MiB reply of its protocol")
        << protocolHead
               + QByteArray(qsizetype(MaxNativeMessageLength) - protocolHead.size() - 2, 'x')
               + "\"}"
        << status << tooLarge;

    // Even the refusal cannot carry an id this long: it goes without.
    const QByteArray longId(1048550, 'i');
    const QByteArray withoutId(R"({"error":"Native response too large","id":"","ok":false})");
    QTest::newRow("ping with an id of 1,048,550 bytes")
        << QByteArray() << R"({"id":")" + longId + R"(","command":"ping"})" << withoutId;
    const QByteArray stopId(qsizetype(MaxNativeMessageLength) - 40, 'i');
    QTest::newRow("stop with an id of nearly 1 MiB")
        << QByteArray() << R"({"id":")" + stopId + R"(","command":"stopBrowserTunnel"})"
        << withoutId;
}

void TestFaults::oversizedResponses()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, response);

    const QString replyFile = m_tempDir.filePath(QStringLiteral("large-reply"));
    QVERIFY(writeFile(replyFile, reply.isEmpty() ? QByteArray("{\"ok\":true}") : reply));
    ClientStub stub;
    QVERIFY(stub.start({QStringLiteral("--start-reply-file"), replyFile,
                        QStringLiteral("--status-reply-file"), replyFile}));
    HostProcess host(m_environment);
    QVERIFY(host.isRunning());

    host.send(frame(request));
    const QByteArray received = host.nextResponse();
    QVERIFY2(received.size() <= qsizetype(MaxNativeMessageLength),
             qPrintable(QStringLiteral("a frame of %1 bytes").arg(received.size())));
    QCOMPARE(received, response);

    // The port is still open and the host answers as usual.
    host.send(frame(requestBody(QStringLiteral("after"), QStringLiteral("ping"))));
    QCOMPARE(host.nextResponse(), pongBody(QStringLiteral("after")));
}

void TestFaults::longMixedRun()
{
    // Blocks of a thousand requests, the client application running (and
    // misbehaving in turn: answering, closing early, answering garbage,
    // closing at once, answering two lines) in every other block and absent
    // in the rest.
    constexpr int blocks = 11;
    constexpr int blockSize = 1000;
    const QByteArray bigPadding(MaxNativeMessageLength - 100, 'x');

    HostProcess host(m_environment);
    QVERIFY(host.isRunning());
    ClientStub stub;
    qint64 residentAfterFirstBlock = -1;

    for (int block = 0; block < blocks; ++block) {
        if (block % 2 == 0) {
            QVERIFY(stub.start({QStringLiteral("--behaviour"), QStringLiteral("cycle")}));
        } else {
            stub.stop();
        }

        QList<QByteArray> expected; // exact response, or empty: only the id is checked
        QList<QString> ids;
        for (int n = 0; n < blockSize; ++n) {
            const int i = block * blockSize + n;
            const QString id = QString::number(i);
            QJsonObject request{{QStringLiteral("id"), id}};
            QByteArray exact;
            switch (i % 10) {
            case 0:
                request.insert(QStringLiteral("command"), QStringLiteral("ping"));
                if (i % 250 == 0) { // a 1 MiB frame
                    request.insert(QStringLiteral("padding"), QString::fromLatin1(bigPadding));
                }
                exact = pongBody(id);
                break;
            case 1:
                request.insert(QStringLiteral("command"), QStringLiteral("hello"));
                break;
            case 2:
            case 8:
                request.insert(QStringLiteral("command"), QStringLiteral("startBrowserTunnel"));
                request.insert(QStringLiteral("payload"),
                               QJsonObject{{QStringLiteral("browserSessionId"), id},
                                           {QStringLiteral("accountToken"), QStringLiteral("t")}});
                break;
            case 3:
            case 9:
                request.insert(QStringLiteral("command"), QStringLiteral("getBrowserTunnelStatus"));
                break;
            case 4:
                request.insert(QStringLiteral("command"), QStringLiteral("stopBrowserTunnel"));
                request.insert(QStringLiteral("payload"),
                               QJsonObject{{QStringLiteral("browserSessionId"), id}});
                exact = compact(object(R"({"ok":true,"result":{"stopped":true}})"))
                            .insert(1, "\"id\":\"" + id.toLatin1() + "\",");
                break;
            case 5:
                request.insert(QStringLiteral("command"), 7);
                exact = "{\"error\":\"Invalid native message\",\"id\":\"" + id.toLatin1()
                        + "\",\"ok\":false}";
                break;
            case 6:
                request.insert(QStringLiteral("command"), QStringLiteral("Ping"));
                exact = "{\"error\":\"Unsupported native command\",\"id\":\"" + id.toLatin1()
                        + "\",\"ok\":false}";
                break;
            case 7:
                request.insert(QStringLiteral("command"), QStringLiteral("startBrowserTunnel"));
                exact = "{\"error\":\"Invalid browser tunnel request\",\"id\":\"" + id.toLatin1()
                        + "\",\"ok\":false}";
                break;
            }
            host.send(frame(request));
            expected.append(exact);
            ids.append(id);
        }

        for (int n = 0; n < blockSize; ++n) {
            const QByteArray response = host.nextResponse();
            QVERIFY2(!response.isEmpty(),
                     qPrintable(QStringLiteral("no response to %1").arg(ids[n])));
            if (!expected[n].isEmpty()) {
                QCOMPARE(response, expected[n]);
            } else {
                const QJsonObject parsed = QJsonDocument::fromJson(response).object();
                QCOMPARE(parsed.value(QLatin1String("id")).toString(), ids[n]);
                QVERIFY(parsed.value(QLatin1String("ok")).isBool());
            }
        }
        if (block == 0) {
            residentAfterFirstBlock = host.residentKiB();
        }
    }

    // Nothing is left over from a request: the process has not grown since
    // the first thousand...
    // (Under AddressSanitizer freed memory sits in quarantine, so resident
    // memory says nothing there; LeakSanitizer checks that build instead.)
    const qint64 residentAtEnd = host.residentKiB();
#ifdef __SANITIZE_ADDRESS__
    residentAfterFirstBlock = -1;
#endif
    if (residentAfterFirstBlock > 0) {
        QVERIFY2(
            residentAtEnd - residentAfterFirstBlock < 4096,
            qPrintable(QStringLiteral("resident %1 KiB after the first thousand, %2 KiB at the end")
                           .arg(residentAfterFirstBlock)
                           .arg(residentAtEnd)));
    }
    // ...and there were no responses beyond one each: none among the bytes
    // already read, and none after the last one.
    host.process().closeWriteChannel();
    QVERIFY(host.process().waitForFinished(30000));
    QCOMPARE(host.process().exitCode(), 0);
    QCOMPARE(host.unread(), QByteArray());
    QCOMPARE(host.process().readAllStandardError(), QByteArray());
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
