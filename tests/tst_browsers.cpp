// What the doctor and registration share (src/browsers): the Flatpak
// wrapper's one format, written by registration and read back by the
// doctor, and run by sh exactly as written.

#include "browsers/manifest.h"
#include "support/test_support.h"
#include "system/files.h"

#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

class TestBrowsers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wrapperRoundTrip_data();
    void wrapperRoundTrip();
    void foreignWrappers_data();
    void foreignWrappers();
    void fileJudgedAsRead_data();
    void fileJudgedAsRead();
};

void TestBrowsers::wrapperRoundTrip_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("plain") << QStringLiteral("/usr/libexec/ostrel-browser-tunnel/host");
    QTest::newRow("space") << QStringLiteral("/opt/my apps/host");
    QTest::newRow("single quote") << QStringLiteral("/home/o'brien/host");
    QTest::newRow("two quotes in a row") << QStringLiteral("/a''b/host");
    QTest::newRow("shell syntax") << QStringLiteral("/a/$(touch pwned)`id`;&|\"\\/host");
    QTest::newRow("line feed") << QStringLiteral("/a\nexec false\n/host");
    QTest::newRow("not ASCII") << QStringLiteral("/home/zoë/主机");
}

// sh runs the host the wrapper names, with the browser's arguments, and the
// doctor reads the same host back.
void TestBrowsers::wrapperRoundTrip()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, host);
    const QByteArray text = wrapperText(host);
    QCOMPARE(hostOfWrapper(text), host);
    QVERIFY(isOurWrapper(text));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    // A stand-in flatpak-spawn that prints what it would run.
    const QString spawn = work.filePath(QStringLiteral("flatpak-spawn"));
    QVERIFY(TestSupport::writeFile(spawn, "#!/bin/sh\nprintf '%s\\0' \"$@\"\n"));
    QVERIFY(QFile::setPermissions(spawn, QFile::ReadOwner | QFile::ExeOwner));
    QProcess sh;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), work.path() + QStringLiteral(":/usr/bin:/bin"));
    sh.setProcessEnvironment(environment);
    sh.setWorkingDirectory(work.path());
    sh.start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"), QString::fromUtf8(text), QStringLiteral("wrapper"),
              QStringLiteral("chrome-extension://a/"), QStringLiteral("--parent-window=0")});
    QVERIFY(sh.waitForFinished(10000));
    QCOMPARE(sh.exitCode(), 0);
    const QList<QByteArray> ran = sh.readAllStandardOutput().split('\0');
    QCOMPARE(ran.value(0), QByteArray("--host"));
    QCOMPARE(QString::fromUtf8(ran.value(1)), host);
    QCOMPARE(ran.value(2), QByteArray("chrome-extension://a/"));
    QCOMPARE(ran.value(3), QByteArray("--parent-window=0"));
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("pwned"))));
#else
    QSKIP("Flatpak is Linux's");
#endif
}

void TestBrowsers::foreignWrappers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("a user's own") << QByteArray(
        "#!/bin/sh\nexec flatpak-spawn --host my-own-host \"$@\"\n");
    QTest::newRow("our marker, another command")
        << (QByteArray("#!/bin/sh\n") + wrapperMarker + "\nexec /bin/rm -rf \"$@\"\n");
    QTest::newRow("our marker, a word left open")
        << (QByteArray("#!/bin/sh\n") + wrapperMarker + "\nexec flatpak-spawn --host '/a \"$@\"\n");
    QTest::newRow("our marker, more after the word")
        << (QByteArray("#!/bin/sh\n") + wrapperMarker
            + "\nexec flatpak-spawn --host '/a' '/b' \"$@\"\n");
    QTest::newRow("empty") << QByteArray();
}

// Anything but a wrapper exactly as registration writes it names no host.
void TestBrowsers::foreignWrappers()
{
    QFETCH(QByteArray, text);
    QCOMPARE(hostOfWrapper(text), QString());
}

// What root hands a host is judged in the walk that read it: a file read
// and then judged again by name could be another by then. A path missing
// below a sticky folder open to all is not read at all, as another account
// could make it afterwards; a walk that fails finds nothing unchangeable.
void TestBrowsers::fileJudgedAsRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("read");     // a FileRead
    QTest::addColumn<QString>("said"); // a piece of the text; empty: nothing said
    QTest::newRow("there, and root's")
        << QStringLiteral("manifest.json") << int(FileRead::Read) << QString();
    QTest::newRow("missing") << QStringLiteral("gone/manifest.json") << int(FileRead::Missing)
                             << QString();
    QTest::newRow("another account's, in the sticky folder")
        << QStringLiteral("theirs.json") << int(FileRead::Read)
        << QStringLiteral("can be changed by nobody");
    QTest::newRow("links in a ring")
        << QStringLiteral("ring") << int(FileRead::Unreadable) << QStringLiteral("links");
}

void TestBrowsers::fileJudgedAsRead()
{
#ifdef Q_OS_UNIX
    if (::geteuid() != 0) {
        QSKIP("root's rule: needs root");
    }
    QFETCH(QString, name);
    QFETCH(int, read);
    QFETCH(QString, said);
    // /tmp itself: sticky and open to all, as the attack needs.
    QTemporaryDir folder(QStringLiteral("/tmp/ostrel-there-XXXXXX"));
    for (const QString &file : {QStringLiteral("manifest.json"), QStringLiteral("theirs.json")}) {
        QFile made(folder.filePath(file));
        QVERIFY(made.open(QIODevice::WriteOnly) && made.write("{}") == 2);
    }
    QCOMPARE(::chown(QFile::encodeName(folder.filePath(QStringLiteral("theirs.json"))).constData(),
                     65534, 65534),
             0);
    QVERIFY(QFile::link(QStringLiteral("ring"), folder.filePath(QStringLiteral("round"))));
    QVERIFY(QFile::link(QStringLiteral("round"), folder.filePath(QStringLiteral("ring"))));
    QByteArray content;
    QString text;
    QCOMPARE(int(readBoundedFileJudged(folder.filePath(name), 64, &content, &text)), read);
    QVERIFY2(said.isEmpty() ? text.isEmpty() : text.contains(said), qPrintable(text));
#else
    QSKIP("root's rule is for Unix");
#endif
}

QTEST_GUILESS_MAIN(TestBrowsers)
#include "tst_browsers.moc"
