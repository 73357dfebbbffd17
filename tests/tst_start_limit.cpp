// The 50-second limit of a tunnel start, waited out for real: starting a
// tunnel may take the client application a long while, and a host that gave
// up early would fail starts that were about to succeed. The client here
// sends half its reply and then nothing, which is no reply at all.
//
// Under Wine it sends nothing at all: the read Qt queues after the half
// reply, from a thread-pool thread, is cancelled when Wine retires that
// thread some five seconds later, and Qt then closes the socket (see
// readClientReply). The first read, queued from the host's own thread, is
// never cancelled so.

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
#ifdef Q_OS_WIN
    QVERIFY(stub.start({QStringLiteral("--behaviour"), QStringLiteral("hang")}));
#else
    QVERIFY(stub.start({QStringLiteral("--behaviour"), QStringLiteral("split"),
                        QStringLiteral("--pause-ms"), QStringLiteral("300000")}));
#endif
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
