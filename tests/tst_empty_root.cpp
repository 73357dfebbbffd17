// The fully static host in an empty root: a folder holding nothing but the
// executable and an empty /tmp, where the stand-in client application,
// running outside, serves the endpoint. No loader, no library, no /proc,
// no /dev: if the host needs any of them, this is where it shows.

#include "ostrel_names.h"
#include "support/test_support.h"

#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace TestSupport;

class TestEmptyRoot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conversation();
};

void TestEmptyRoot::conversation()
{
#ifdef Q_OS_UNIX
    const QString chroot = QStandardPaths::findExecutable(QStringLiteral("chroot"));
    if (::geteuid() != 0 || chroot.isEmpty()) {
        QSKIP("needs root and chroot to make an empty root");
    }
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString host = root.filePath(QStringLiteral("ostrel-browser-tunnel-host"));
    QVERIFY(QFile::copy(hostExecutable(), host));
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("tmp")));
    QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("ostrel-browser-tunnel-host"), QStringLiteral("tmp")}));

    useTemporaryDirectory(root.filePath(QStringLiteral("tmp")));
    ClientStub stub;
    QVERIFY(stub.start());

    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment()); // nothing from outside
    process.start(chroot, {root.path(), QStringLiteral("/ostrel-browser-tunnel-host")});
    QVERIFY(process.waitForStarted());
    process.write(frame(requestBody(QStringLiteral("1"), QStringLiteral("ping")))
                  + frame(requestBody(QStringLiteral("2"), QStringLiteral("hello")))
                  + frame(object(R"({"id":"3","command":"startBrowserTunnel",
                      "payload":{"browserSessionId":"s1","accountToken":"t"}})")));
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(),
             frame(pongBody(QStringLiteral("1")))
                 + frame(R"({"id":"2","ok":true,"result":{"available":true,)"
                         R"("browserTunnelSupported":true,"protocols":["awg31","wireguard",)"
                         R"("vless-reality"],"version":")" OSTREL_VERSION R"("}})")
                 + frame(R"({"id":"3","ok":true,"result":{"ok":true,"port":51820,)"
                         R"("protocol":"wireguard"}})"));
#else
    QSKIP("an empty root is a Linux matter");
#endif
}

QTEST_GUILESS_MAIN(TestEmptyRoot)
#include "tst_empty_root.moc"
