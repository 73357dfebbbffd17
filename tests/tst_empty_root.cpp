// The fully static host and doctor in an empty root: a folder holding
// nothing but the executable, an empty /tmp where the stand-in client
// application, running outside, serves the endpoint, and for the doctor an
// /etc/passwd. No loader, no library, no NSS module, no /proc, no /dev: if
// either needs any of them, this is where it shows.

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
    void doctorNamesForeignClient();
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
    // Holds the premise of the case: one more entry, such as a library copied along, would let the
    // host pass without being self-contained.
    QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("ostrel-browser-tunnel-host"), QStringLiteral("tmp")}));

    useTemporaryDirectory(root.filePath(QStringLiteral("tmp")));
    ClientStub stub;
    QVERIFY(stub.start());

    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment()); // nothing from outside
    process.start(chroot, {root.path(), QStringLiteral("/ostrel-browser-tunnel-host")});
    QVERIFY(process.waitForStarted());
    // All three requests are written before any answer is read; the host must answer them in this
    // order.
    process.write(frame(requestBody(QStringLiteral("1"), QStringLiteral("ping")))
                  + frame(requestBody(QStringLiteral("2"), QStringLiteral("hello")))
                  + frame(object(R"({"id":"3","command":"startBrowserTunnel",
                      "payload":{"browserSessionId":"s1","accountToken":"t"}})")));
    // Ends the host's input, on which it is expected to exit with code 0 within the wait below.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);
    // Compared byte for byte, so the order of the answers, the order of their keys and any stray
    // output all count.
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

// The doctor, run by root in the empty root, names the account of a client
// served by another account from the root's own /etc/passwd.
void TestEmptyRoot::doctorNamesForeignClient()
{
#ifdef Q_OS_UNIX
    const QString chroot = QStandardPaths::findExecutable(QStringLiteral("chroot"));
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() != 0 || chroot.isEmpty() || setpriv.isEmpty()) {
        QSKIP("needs root, chroot and setpriv");
    }
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // QTemporaryDir opens its folder to the owner alone; uid 65534 could not reach tmp or its own
    // executable through it.
    QVERIFY(QFile::setPermissions(root.path(), OpenToAll));
    const QString doctor =
        QFileInfo(hostExecutable()).path() + QStringLiteral("/ostrel-browser-tunnel-doctor");
    QVERIFY(QFile::copy(doctor, root.filePath(QStringLiteral("ostrel-browser-tunnel-doctor"))));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("tmp")));
    QVERIFY(QFile::setPermissions(root.filePath(QStringLiteral("tmp")), WritableByAll));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("etc")));
    // The name visitor is given to uid 65534 here and not taken from the system outside, which
    // usually calls that uid something else, so the name shows which file was read.
    QVERIFY(writeFile(root.filePath(QStringLiteral("etc/passwd")),
                      "root:x:0:0:root:/root:/bin/sh\n"
                      "visitor:x:65534:65534:Visitor:/nonexistent:/bin/false\n"));

    // The stand-in, as uid 65534, serves the root's /tmp.
    const QString stubCopy = root.filePath(QStringLiteral("ostrel-client-stub"));
    // A copy inside the opened folder, since the built one may lie where uid 65534 cannot go.
    QVERIFY(QFile::copy(ClientStub::stubExecutable(), stubCopy));
    QVERIFY(QFile::setPermissions(stubCopy, OpenToAll));
    useTemporaryDirectory(root.filePath(QStringLiteral("tmp")));
    ClientStub stub;
    QVERIFY(stub.start({},
                       {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                        QStringLiteral("--clear-groups")},
                       stubCopy));

    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment()); // nothing from outside
    // chroot keeps the account, so the doctor runs as uid 0 against a client of uid 65534: that
    // difference makes the client foreign.
    process.start(chroot,
                  {root.path(), QStringLiteral("/ostrel-browser-tunnel-doctor"),
                   QStringLiteral("--json"), QStringLiteral("--folder"), QStringLiteral("/none"),
                   QStringLiteral("--kind"), QStringLiteral("chromium")});
    QVERIFY(process.waitForFinished(30000));
    // Output that is no JSON gives an empty object here, and the comparisons below then fail on
    // empty strings.
    const QJsonObject client = QJsonDocument::fromJson(process.readAllStandardOutput())
                                   .object()
                                   .value(QLatin1String("client"))
                                   .toObject();
    QCOMPARE(client.value(QLatin1String("state")).toString(), QStringLiteral("foreign"));
    QCOMPARE(client.value(QLatin1String("account")).toString(), QStringLiteral("visitor"));
#else
    QSKIP("an empty root is a Linux matter");
#endif
}

QTEST_GUILESS_MAIN(TestEmptyRoot)
#include "tst_empty_root.moc"
