// The 50-second limit of a tunnel start, waited out for real: starting a
// tunnel may take the client application a long while, and a host that gave
// up early would fail starts that were about to succeed. The client here
// sends half its reply and then nothing, which is no reply at all.

#include "support/test_support.h"

#include <QtTest>

using namespace TestSupport;

class TestStartLimit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waitsFiftySeconds();

private:
    QTemporaryDir m_tempDir;
};

void TestStartLimit::waitsFiftySeconds()
{
    QVERIFY(m_tempDir.isValid());
    useTemporaryDirectory(m_tempDir.path());
    ClientStub stub;
    QVERIFY(stub.start({QStringLiteral("--behaviour"), QStringLiteral("split"),
                        QStringLiteral("--pause-ms"), QStringLiteral("300000")}));
    HostProcess host(QProcessEnvironment::systemEnvironment());
    QVERIFY(host.isRunning());

    QElapsedTimer elapsed;
    elapsed.start();
    host.send(frame(object(R"({"id":"1","command":"startBrowserTunnel",
        "payload":{"browserSessionId":"s1","accountToken":"t"}})")));
    QCOMPARE(host.nextResponse(45000), QByteArray()); // still waiting
    QCOMPARE(
        host.nextResponse(30000),
        QByteArray(R"({"error":"Ostrel Client did not connect in time","id":"1","ok":false})"));
    QVERIFY2(elapsed.elapsed() >= 49000, qPrintable(QString::number(elapsed.elapsed())));

    host.send(frame(requestBody(QStringLiteral("after"), QStringLiteral("ping"))));
    QCOMPARE(host.nextResponse(), pongBody(QStringLiteral("after")));
}

QTEST_GUILESS_MAIN(TestStartLimit)
#include "tst_start_limit.moc"
