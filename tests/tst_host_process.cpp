// The built executable started as a browser starts it: frames in through a
// pipe, responses out, exit status, and silence on standard error.

#include "ostrel_names.h"
#include "protocol/native_messaging.h"
#include "support/test_support.h"

#include <QtTest>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace TestSupport;

namespace {

QByteArray request(const char *id, const char *command)
{
    return frame(requestBody(QString::fromUtf8(id), QString::fromUtf8(command)));
}

QByteArray pong(const char *id)
{
    return frame(pongBody(QString::fromUtf8(id)));
}

// How the host's standard streams are left when it starts: one of the
// three closed (the value is the descriptor), or standard output open but
// unable to take a response.
enum StreamSetup
{
    CloseInput = 0,
    CloseOutput = 1,
    CloseError = 2,
    ReadOnlyOutput,
    ReaderlessOutput,
};

} // namespace

class TestHostProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void conversation_data();
    void conversation();
    void respondsWhileInputStaysOpen();
    void readerClosedStandardOutput();
    void closedAtStart_data();
    void closedAtStart();
    void namesPeersRelyOn();
    void versionAndHelp_data();
    void versionAndHelp();

private:
    QTemporaryDir m_tempDir;
    QProcessEnvironment m_environment;
};

void TestHostProcess::initTestCase()
{
    QVERIFY(QFileInfo(hostExecutable()).isExecutable());
    // A private temporary directory: the host never reaches a client
    // application that may be running on this machine.
    QVERIFY(m_tempDir.isValid());
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("TMPDIR"), m_tempDir.path());
    useTemporaryDirectory(m_tempDir.path()); // where the stand-in serves
}

void TestHostProcess::conversation_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");

    const QByteArray twoPings = request("1", "ping") + request("2", "ping");
    const QByteArray twoPongs = pong("1") + pong("2");

    QTest::newRow("empty input") << QStringList() << QByteArray() << QByteArray() << 0;
    QTest::newRow("two requests in order") << QStringList() << twoPings << twoPongs << 0;
    QTest::newRow("ends after a zero length")
        << QStringList() << request("1", "ping") + lengthBytes(0) + request("2", "ping")
        << pong("1") << 0;
    QTest::newRow("ends inside a length")
        << QStringList() << request("1", "ping") + QByteArray("\x10\0", 2) << pong("1") << 0;
    QTest::newRow("ends inside a body")
        << QStringList() << request("1", "ping") + lengthBytes(40) + "{\"id\":" << pong("1") << 0;
    QTest::newRow("body that is not an object stops the run")
        << QStringList() << frame("[]") + request("1", "ping") << QByteArray() << 0;
    QTest::newRow("oversized length stops the run")
        << QStringList() << lengthBytes(MaxNativeMessageLength + 1) + request("1", "ping")
        << QByteArray() << 0;
    QTest::newRow("bad envelopes are answered and the run goes on")
        << QStringList() << frame("{}") + request("3", "Ping") + request("4", "ping")
        << frame(R"({"error":"Invalid native message","id":"","ok":false})")
               + frame(R"({"error":"Unsupported native command","id":"3","ok":false})") + pong("4")
        << 0;

    // Length and body bytes that text-mode streams would mangle: a length of
    // 0x1A and a length of 0x10A, whose first byte is a line feed, with raw
    // line feeds in the body.
    const QByteArray small(R"({"id":"","command":"ping"})");
    QVERIFY(small.size() == 0x1A);
    QJsonObject lineFeeds = requestOfSize(QStringLiteral("lf"), QStringLiteral("ping"), 0x10A - 4);
    const QByteArray lineFeedBody = compact(lineFeeds).replace(",", "\n,\n");
    QVERIFY(lineFeedBody.size() == 0x10A);
    const QString longId(0x10A - 31, QLatin1Char('i')); // its response is 0x10A bytes
    QTest::newRow("frames holding bytes 0A and 1A")
        << QStringList() << frame(small) + frame(lineFeedBody) + request(qPrintable(longId), "ping")
        << frame(R"({"error":"Invalid native message","id":"","ok":false})") + pong("lf")
               + QByteArray("\x0a\x01\0\0", 4)
               + compact(object(R"({"ok":true,"result":{}})"))
                     .insert(1, "\"id\":\"" + longId.toLatin1() + "\",")
        << 0;

    const QByteArray largest = compact(
        requestOfSize(QStringLiteral("big"), QStringLiteral("ping"), int(MaxNativeMessageLength)));
    QTest::newRow("1 MiB request")
        << QStringList() << frame(largest) + request("1", "ping") << pong("big") + pong("1") << 0;

    // How browsers start a host: Chromium passes the caller's origin (and on
    // Windows a parent window), Firefox the manifest path and extension id.
    // Whatever a person types changes nothing either: the host has no
    // options, not even --help or --version alone.
    const QList<QStringList> launches = {
        {QStringLiteral("--help")},
        {QStringLiteral("--version")},
        {QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop/")},
        {QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop/"),
         QStringLiteral("--parent-window=0")},
        {QStringLiteral("/usr/lib/mozilla/native-messaging-hosts/" OSTREL_NATIVE_HOST_NAME ".json"),
         QStringLiteral("browser-tunnel@ostrel.org")},
        {QStringLiteral("--help"), QStringLiteral("--version"), QStringLiteral("-platform"),
         QStringLiteral("offscreen")},
    };
    for (const QStringList &arguments : launches) {
        QTest::addRow("arguments %s", qPrintable(arguments.join(QLatin1Char(' '))))
            << arguments << twoPings << twoPongs << 0;
    }
}

void TestHostProcess::conversation()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);

    QProcess host;
    host.setProcessEnvironment(m_environment);
    host.start(hostExecutable(), arguments);
    QVERIFY(host.waitForStarted());
    host.write(input);
    host.closeWriteChannel();
    QVERIFY(host.waitForFinished(30000));

    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.readAllStandardOutput(), output);
    QCOMPARE(host.readAllStandardError(), QByteArray());
    QCOMPARE(host.exitCode(), exitCode);
}

void TestHostProcess::respondsWhileInputStaysOpen()
{
    QProcess host;
    host.setProcessEnvironment(m_environment);
    host.start(hostExecutable(), {});
    QVERIFY(host.waitForStarted());

    // Each response must be flushed at once: the browser keeps the pipe open
    // and waits for it.
    for (const char *id : {"a", "b", "c"}) {
        host.write(request(id, "ping"));
        QByteArray received;
        while (received.size() < pong(id).size() && host.waitForReadyRead(10000)) {
            received += host.readAllStandardOutput();
        }
        QCOMPARE(received, pong(id));
    }

    host.closeWriteChannel();
    QVERIFY(host.waitForFinished(10000));
    QCOMPARE(host.exitCode(), 0);
    QCOMPARE(host.readAllStandardError(), QByteArray());
}

void TestHostProcess::readerClosedStandardOutput()
{
#ifdef Q_OS_UNIX
    // Standard output is a pipe whose reader is already gone, as when the
    // browser stops reading. The write fails with a broken pipe; the process
    // must see the failure (status 1), not die of SIGPIPE.
    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    ::close(fds[0]);
    const int writeEnd = fds[1];

    QProcess host;
    host.setProcessEnvironment(m_environment);
    host.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    host.start(hostExecutable(), {});
    const bool started = host.waitForStarted();
    ::close(writeEnd);
    QVERIFY(started);

    host.write(request("1", "ping"));
    host.waitForBytesWritten(10000);
    QVERIFY(host.waitForFinished(10000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 1);
    QCOMPARE(host.readAllStandardError(), QByteArray());
#else
    QSKIP("needs a POSIX pipe handed to the child as its standard output");
#endif
}

void TestHostProcess::closedAtStart_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("answered");

    // A descriptor left closed would be taken by the first one the host
    // opens, the client's socket among them. Without standard output no
    // response could be written, so nobody may be contacted; nor when it
    // is open but cannot take a response.
    QTest::newRow("standard input closed") << int(CloseInput) << 0 << false;
    QTest::newRow("standard output closed") << int(CloseOutput) << 1 << false;
    QTest::newRow("standard error closed") << int(CloseError) << 0 << true;
    QTest::newRow("standard output read-only") << int(ReadOnlyOutput) << 1 << false;
    QTest::newRow("standard output a pipe without reader") << int(ReaderlessOutput) << 1 << false;
}

void TestHostProcess::closedAtStart()
{
#ifdef Q_OS_UNIX
    QFETCH(int, setup);
    QFETCH(int, exitCode);
    QFETCH(bool, answered);

    const QString record = m_tempDir.filePath(
        QStringLiteral("record-%1").arg(QString::fromUtf8(QTest::currentDataTag())));
    ClientStub stub;
    QVERIFY(stub.start({QStringLiteral("--record"), record}));

    QProcess host;
    host.setProcessEnvironment(m_environment);
    host.setChildProcessModifier([setup] {
        switch (setup) {
        case ReadOnlyOutput:
            ::dup2(::open("/dev/null", O_RDONLY), STDOUT_FILENO);
            break;
        case ReaderlessOutput: {
            int ends[2];
            if (::pipe(ends) == 0) {
                ::close(ends[0]);
                ::dup2(ends[1], STDOUT_FILENO);
            }
            break;
        }
        default:
            ::close(setup); // the descriptor itself
        }
    });
    host.start(hostExecutable(), {});
    QVERIFY(host.waitForStarted());
    const QByteArray start = frame(object(R"({"id":"1","command":"startBrowserTunnel",
        "payload":{"browserSessionId":"s1","accountToken":"secret"}})"));
    host.write(start + request("2", "ping"));
    host.closeWriteChannel();
    QVERIFY(host.waitForFinished(30000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), exitCode);

    if (answered) {
        QCOMPARE(host.readAllStandardOutput(),
                 frame(R"({"id":"1","ok":true,"result":{"ok":true,"port":51820,)"
                       R"("protocol":"wireguard"}})")
                     + pong("2"));
        QVERIFY(readFile(record).contains("\"account_token\":\"secret\""));
    } else {
        QCOMPARE(host.readAllStandardOutput(), QByteArray());
        QCOMPARE(readFile(record), QByteArray()); // the token never left
    }
#else
    QSKIP("closes a POSIX descriptor in the child before it starts");
#endif
}

void TestHostProcess::namesPeersRelyOn()
{
    // Written out here on purpose, unlike everywhere else: extensions, the
    // browsers' registrations and the Ostrel Client depend on these, so a
    // change to them must not pass unnoticed.
    QCOMPARE(QByteArray(OSTREL_VERSION), QByteArray("1.0.0"));
    QCOMPARE(QByteArray(OSTREL_NATIVE_HOST_NAME), QByteArray("org.ostrel.browser_tunnel"));
    QCOMPARE(QByteArray(OSTREL_ENDPOINT_NAME), QByteArray("Ostrel.BrowserTunnel.v1"));

    QProcess host;
    host.setProcessEnvironment(m_environment);
    host.start(hostExecutable(), {});
    QVERIFY(host.waitForStarted());
    host.write(request("1", "hello"));
    host.closeWriteChannel();
    QVERIFY(host.waitForFinished(30000));
    QCOMPARE(host.readAllStandardOutput(),
             frame(R"({"id":"1","ok":true,"result":{"available":false,)"
                   R"("browserTunnelSupported":false,"protocols":["awg31","wireguard",)"
                   R"("vless-reality"],"version":"1.0.0"}})"));
}

void TestHostProcess::versionAndHelp_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output"); // the start of what it prints; empty: nothing

    const QString stub = ClientStub::stubExecutable();
    const QString call = QStringLiteral(OSTREL_NATIVE_CALL);
    QTest::newRow("ostrel-client-stub --version")
        << stub << QStringList{QStringLiteral("--version")}
        << QByteArray("ostrel-client-stub " OSTREL_VERSION);
    QTest::newRow("ostrel-native-call --version")
        << call << QStringList{QStringLiteral("--version")}
        << QByteArray("ostrel-native-call " OSTREL_VERSION);
    QTest::newRow("ostrel-native-call --help")
        << call << QStringList{QStringLiteral("--help")} << QByteArray("usage: ostrel-native-call");
}

// --version and --help of each tool, on standard output with status 0. The
// host has neither: it answers frames whatever its arguments (conversation).
void TestHostProcess::versionAndHelp()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);

    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(program, arguments);
    QVERIFY(process.waitForStarted());
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray printed = process.readAllStandardOutput().replace("\r\n", "\n");
    QVERIFY2(output.isEmpty() ? printed.isEmpty() : printed.startsWith(output),
             printed.constData());
}

QTEST_GUILESS_MAIN(TestHostProcess)
#include "tst_host_process.moc"
