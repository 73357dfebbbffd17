// The doctor against broken setups: a fake home and a fake root (--root)
// holding the manifests, policies and hosts of each case, with the
// stand-in client application serving or not. Each case must name its
// problem; the healthy setup must name none and exit with status 0.

#include "ostrel_names.h"
#include "support/test_support.h"

#include <QtTest>

#include <unistd.h>

using namespace TestSupport;

namespace {

const QString hostName = QStringLiteral(OSTREL_NATIVE_HOST_NAME);
const QString chromiumId = QStringLiteral("abcdefghijklmnopabcdefghijklmnop");
const QString firefoxId = QStringLiteral("browser-tunnel@ostrel.org");
const QString hostPath =
    QStringLiteral("/usr/libexec/ostrel-browser-tunnel/ostrel-browser-tunnel-host");

QByteArray manifest(bool firefox, const QString &path = hostPath, const char *name = nullptr,
                    const QString &origin = QString())
{
    QJsonObject object{{QStringLiteral("name"), name ? QString::fromLatin1(name) : hostName},
                       {QStringLiteral("description"), QStringLiteral("test")},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("type"), QStringLiteral("stdio")}};
    if (firefox) {
        object.insert(QStringLiteral("allowed_extensions"), QJsonArray{firefoxId});
    } else {
        object.insert(QStringLiteral("allowed_origins"),
                      QJsonArray{origin.isEmpty()
                                     ? QStringLiteral("chrome-extension://%1/").arg(chromiumId)
                                     : origin});
    }
    return QJsonDocument(object).toJson();
}

} // namespace

class TestDoctor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void setups_data();
    void setups();

private:
    QString m_doctor;
};

void TestDoctor::initTestCase()
{
    m_doctor = QFileInfo(hostExecutable()).path() + QStringLiteral("/ostrel-browser-tunnel-doctor");
    QVERIFY(QFileInfo(m_doctor).isExecutable());
}

void TestDoctor::setups_data()
{
    QTest::addColumn<QString>("browser");     // the one whose report is checked
    QTest::addColumn<QString>("folder");      // where the manifest is: ~/... or /...; empty: none
    QTest::addColumn<QByteArray>("manifest"); // its text
    QTest::addColumn<QString>("host");        // good, gone, plain, exits, garbage
    QTest::addColumn<QByteArray>("policy");   // Chrome's managed policy, or none
    QTest::addColumn<QString>("client");      // running, absent, foreign
    QTest::addColumn<QString>("problem");     // a piece of the problem named; empty: none

    const QString chromeUser = QStringLiteral("~/.config/google-chrome/NativeMessagingHosts");
    const QString chromeSystem = QStringLiteral("/etc/opt/chrome/native-messaging-hosts");
    const QString chrome = QStringLiteral("google-chrome");
    const QString running = QStringLiteral("running");
    const QString good = QStringLiteral("good");
    const QByteArray ok = manifest(false);

    QTest::newRow("healthy, per user")
        << chrome << chromeUser << ok << good << QByteArray() << running << QString();
    QTest::newRow("healthy, for all users")
        << chrome << chromeSystem << ok << good << QByteArray() << running << QString();
    QTest::newRow("healthy Firefox")
        << QStringLiteral("firefox") << QStringLiteral("~/.mozilla/native-messaging-hosts")
        << manifest(true) << good << QByteArray() << running << QString();
    QTest::newRow("no manifest") << chrome << QString() << ok << good << QByteArray() << running
                                 << QStringLiteral("No manifest");
    QTest::newRow("a manifest where this browser does not look")
        << chrome << QStringLiteral("/etc/chromium/native-messaging-hosts") << ok << good
        << QByteArray() << running << QStringLiteral("in a folder this browser does not read");
    QTest::newRow("not JSON") << chrome << chromeUser << QByteArray("{\"name\":") << good
                              << QByteArray() << running << QStringLiteral("not valid JSON");
    QTest::newRow("wrong name") << chrome << chromeUser
                                << manifest(false, hostPath, "org.ostrel.other") << good
                                << QByteArray() << running << QStringLiteral("names the host");
    QTest::newRow("relative path on Linux")
        << chrome << chromeUser << manifest(false, QStringLiteral("ostrel-browser-tunnel-host"))
        << good << QByteArray() << running << QStringLiteral("relative path");
    QTest::newRow("host missing") << chrome << chromeUser << ok << QStringLiteral("gone")
                                  << QByteArray() << running
                                  << QStringLiteral("missing or not executable");
    QTest::newRow("host not executable")
        << chrome << chromeUser << ok << QStringLiteral("plain") << QByteArray() << running
        << QStringLiteral("missing or not executable");
    QTest::newRow("host that exits at once")
        << chrome << chromeUser << ok << QStringLiteral("exits") << QByteArray() << running
        << QStringLiteral("exited without answering");
    QTest::newRow("host that answers garbage")
        << chrome << chromeUser << ok << QStringLiteral("garbage") << QByteArray() << running
        << QStringLiteral("not a native message");
    QTest::newRow("malformed origin")
        << chrome << chromeUser
        << manifest(false, hostPath, nullptr, QStringLiteral("chrome-extension://ABC/")) << good
        << QByteArray() << running << QStringLiteral("which is not of the form");
    QTest::newRow("extension not allowed")
        << chrome << chromeUser
        << manifest(false, hostPath, nullptr,
                    QStringLiteral("chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/"))
        << good << QByteArray() << running << QStringLiteral("does not allow the extension");
    QTest::newRow("blocklist * without an allowlist entry")
        << chrome << chromeSystem << ok << good
        << QByteArray(R"({"NativeMessagingBlocklist":["*"]})") << running
        << QStringLiteral("NativeMessagingAllowlist");
    QTest::newRow("blocklist * with an allowlist entry")
        << chrome << chromeSystem << ok << good
        << QByteArray(
               R"({"NativeMessagingBlocklist":["*"],"NativeMessagingAllowlist":[")" OSTREL_NATIVE_HOST_NAME
               R"("]})")
        << running << QString();
    QTest::newRow("user-level hosts off, only a per-user manifest")
        << chrome << chromeUser << ok << good
        << QByteArray(R"({"NativeMessagingUserLevelHosts":false})") << running
        << QStringLiteral("NativeMessagingUserLevelHosts");
    QTest::newRow("client absent")
        << chrome << chromeUser << ok << good << QByteArray() << QStringLiteral("absent")
        << QStringLiteral("Ostrel Client is not running");
    QTest::newRow("client of another account")
        << chrome << chromeUser << ok << good << QByteArray() << QStringLiteral("foreign")
        << QStringLiteral("Another account, nobody");
}

void TestDoctor::setups()
{
    QFETCH(QString, browser);
    QFETCH(QString, folder);
    QFETCH(QByteArray, manifest);
    QFETCH(QString, host);
    QFETCH(QByteArray, policy);
    QFETCH(QString, client);
    QFETCH(QString, problem);

    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (client == QLatin1String("foreign") && (::geteuid() != 0 || setpriv.isEmpty())) {
        QSKIP("needs root and setpriv to serve the endpoint as another account");
    }

    // A world-readable place, so that another account can serve from it.
    QTemporaryDir work(QStringLiteral("/tmp/ostrel-doctor-XXXXXX"));
    QVERIFY(work.isValid());
    QVERIFY(QFile::setPermissions(work.path(), OpenToAll));
    const QString home = work.filePath(QStringLiteral("home"));
    const QString root = work.filePath(QStringLiteral("root"));
    const QString tmp = work.filePath(QStringLiteral("tmp"));
    const QString empty = work.filePath(QStringLiteral("bin"));
    for (const QString &dir : {home, root, tmp, empty}) {
        QVERIFY(QDir().mkpath(dir));
    }
    QVERIFY(QFile::setPermissions(tmp, WritableByAll));
    // The browser is installed: its profile folder exists.
    QVERIFY(QDir().mkpath(home
                          + (browser == QLatin1String("firefox")
                                 ? QStringLiteral("/.mozilla")
                                 : QStringLiteral("/.config/google-chrome"))));

    const QString hostFile = root + hostPath;
    QVERIFY(QDir().mkpath(QFileInfo(hostFile).path()));
    if (host == QLatin1String("good")) {
        QVERIFY(QFile::copy(hostExecutable(), hostFile));
    } else if (host == QLatin1String("plain")) {
        QVERIFY(QFile::copy(hostExecutable(), hostFile));
        QVERIFY(QFile::setPermissions(hostFile, QFileDevice::ReadOwner));
    } else if (host == QLatin1String("exits")) {
        QVERIFY(writeFile(hostFile, "#!/bin/sh\nexit 3\n"));
        QVERIFY(QFile::setPermissions(hostFile, OpenToAll));
    } else if (host == QLatin1String("garbage")) {
        QVERIFY(writeFile(hostFile, "#!/bin/sh\nprintf 'HTTP/1.1 200 OK\\r\\n'\nsleep 10\n"));
        QVERIFY(QFile::setPermissions(hostFile, OpenToAll));
    }
    if (!folder.isEmpty()) {
        const QString dir =
            folder.startsWith(QLatin1Char('~')) ? home + folder.mid(1) : root + folder;
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeFile(dir + QLatin1Char('/') + hostName + QStringLiteral(".json"), manifest));
    }
    if (!policy.isEmpty()) {
        const QString dir = root + QStringLiteral("/etc/opt/chrome/policies/managed");
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/test.json"), policy));
    }

    const QString previousTemporaryDirectory = QDir::tempPath();
    useTemporaryDirectory(tmp);
    const auto restore = qScopeGuard(
        [&previousTemporaryDirectory] { useTemporaryDirectory(previousTemporaryDirectory); });
    ClientStub stub;
    if (client == QLatin1String("running")) {
        QVERIFY(stub.start());
    } else if (client == QLatin1String("foreign")) {
        const QString stubCopy = work.filePath(QStringLiteral("ostrel-client-stub"));
        QVERIFY(QFile::copy(ClientStub::stubExecutable(), stubCopy));
        QVERIFY(QFile::setPermissions(stubCopy, OpenToAll));
        QVERIFY(stub.start({},
                           {setpriv, QStringLiteral("--reuid=65534"),
                            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")},
                           stubCopy));
    }

    QProcess doctor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("PATH"), empty); // no browser of this machine
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("SUDO_USER"));
    doctor.setProcessEnvironment(environment);
    doctor.start(m_doctor, {QStringLiteral("--json"), QStringLiteral("--root"), root,
                            QStringLiteral("--extension-id"), chromiumId,
                            QStringLiteral("--extension-id"), firefoxId});
    QVERIFY(doctor.waitForFinished(60000));
    const QJsonObject report = QJsonDocument::fromJson(doctor.readAllStandardOutput()).object();
    QVERIFY2(!report.isEmpty(), doctor.readAllStandardError().constData());

    QStringList problems;
    for (const QJsonValue &entry : report.value(QLatin1String("browsers")).toArray()) {
        const QJsonObject object = entry.toObject();
        const QString name = object.value(QLatin1String("browser")).toString();
        const bool expectedInstalled = name == browser;
        QCOMPARE(object.value(QLatin1String("installed")).toBool(), expectedInstalled);
        for (const QJsonValue &text : object.value(QLatin1String("problems")).toArray()) {
            problems.append(name + QStringLiteral(": ") + text.toString());
        }
        if (expectedInstalled && problem.isEmpty()) {
            QVERIFY(object.value(QLatin1String("hostResponds")).toBool());
            QVERIFY(object.value(QLatin1String("manifest")).isString());
        }
    }
    for (const QJsonValue &text : report.value(QLatin1String("client"))
                                      .toObject()
                                      .value(QLatin1String("problems"))
                                      .toArray()) {
        problems.append(QStringLiteral("client: ") + text.toString());
    }

    if (problem.isEmpty()) {
        QCOMPARE(problems, QStringList());
        QCOMPARE(doctor.exitCode(), 0);
    } else {
        // That problem, and nothing about any other browser.
        QVERIFY2(!problems.filter(problem).isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        const QString owner =
            client == QLatin1String("running") ? browser : QStringLiteral("client");
        for (const QString &text : problems) {
            QVERIFY2(text.startsWith(owner + QLatin1Char(':')), qPrintable(text));
        }
        QCOMPARE(doctor.exitCode(), 1);
    }
    // No host the doctor started outlives it.
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray command = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QVERIFY2(!command.startsWith(root.toUtf8()), command.constData());
    }
}

QTEST_GUILESS_MAIN(TestDoctor)
#include "tst_doctor.moc"
