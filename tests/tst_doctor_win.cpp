// The doctor on Windows (under Wine): registry fixtures of layered HKCU and
// HKLM registrations, in both views, and policies in both hives, with the
// files that show a browser installed; each browser's report must name the
// manifest the browser would use and the problem it would meet. Then how
// each family starts the host, and that nothing a host started outlives the
// check.

#include "ostrel_names.h"
#include "support/doctor_checks.h"
#include "support/test_support.h"

#include <QtTest>

#include <windows.h>

#include <tlhelp32.h>

using namespace TestSupport;

namespace {

const QString hostName = QStringLiteral(OSTREL_NATIVE_HOST_NAME);
const QString chromiumId = QStringLiteral("abcdefghijklmnopabcdefghijklmnop");
const QString firefoxId = QStringLiteral("browser-tunnel@ostrel.org");
const QString chromePolicies = QStringLiteral("Software\\Policies\\Google\\Chrome");

// Registry keys set for one case, deleted (with all below them) when it
// ends. Each is written through reg.exe, as an administrator would.
class Registry
{
public:
    Registry() = default;
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;
    ~Registry()
    {
        for (const auto &[key, bits] : m_keys) {
            run(QStringLiteral("reg.exe"), {QStringLiteral("delete"), key, QStringLiteral("/f"),
                                            QStringLiteral("/reg:%1").arg(bits)});
        }
    }

    // A value of `key` in the view of `bits`: the default one where `name`
    // is empty; with no `type`, only the key.
    bool set(const QString &key, const QString &name = {}, const QString &data = {},
             const QString &type = QStringLiteral("REG_SZ"), int bits = 64)
    {
        m_keys.append({key, bits});
        QStringList arguments{QStringLiteral("add"), key, QStringLiteral("/f"),
                              QStringLiteral("/reg:%1").arg(bits)};
        if (!type.isEmpty()) {
            arguments += name.isEmpty() ? QStringList{QStringLiteral("/ve")}
                                        : QStringList{QStringLiteral("/v"), name};
            arguments += {QStringLiteral("/t"), type, QStringLiteral("/d"), data};
        }
        return run(QStringLiteral("reg.exe"), arguments).exitCode == 0;
    }

private:
    QList<QPair<QString, int>> m_keys;
};

// A folder holding a host and both manifests, as an installer leaves it;
// the manifests name the host relative to themselves.
bool installHost(const QString &folder, const QString &host, const QString &hostFile)
{
    if (!QDir().mkpath(folder) || !QFile::copy(host, folder + u'/' + hostFile)) {
        return false;
    }
    const QJsonObject common{{QStringLiteral("name"), hostName},
                             {QStringLiteral("description"), QStringLiteral("test")},
                             {QStringLiteral("path"), hostFile},
                             {QStringLiteral("type"), QStringLiteral("stdio")}};
    QJsonObject chromium = common;
    chromium.insert(QStringLiteral("allowed_origins"),
                    QJsonArray{QStringLiteral("chrome-extension://%1/").arg(chromiumId)});
    QJsonObject firefox = common;
    firefox.insert(QStringLiteral("allowed_extensions"), QJsonArray{firefoxId});
    return writeFile(folder + u'/' + hostName + QStringLiteral(".chromium.json"),
                     QJsonDocument(chromium).toJson())
           && writeFile(folder + u'/' + hostName + QStringLiteral(".firefox.json"),
                        QJsonDocument(firefox).toJson());
}

// The browser's key under Software, as its row of the table gives it.
QString browserKey(const QString &browser)
{
    return browser == QLatin1String("firefox") ? QStringLiteral("Software\\Mozilla")
                                               : QStringLiteral("Software\\Google\\Chrome");
}

QString hostsKey(const QString &hive, const QString &browser)
{
    return hive + u'\\' + browserKey(browser) + QStringLiteral("\\NativeMessagingHosts\\")
           + hostName;
}

QString manifestIn(const QString &folder, const QString &browser)
{
    return folder + u'/' + hostName
           + (browser == QLatin1String("firefox") ? QStringLiteral(".firefox.json")
                                                  : QStringLiteral(".chromium.json"));
}

// Whether a process of this image name runs in this Wine prefix (or this
// Windows session).
bool processRuns(const QString &image)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        found =
            found
            || QString::fromWCharArray(entry.szExeFile).compare(image, Qt::CaseInsensitive) == 0;
    }
    CloseHandle(snapshot);
    return found;
}

} // namespace

class TestDoctorWindows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void reports_data();
    void reports();
    void howEachFamilyStartsTheHost_data();
    void howEachFamilyStartsTheHost();
    void noProcessOutlivesTheCheck();

private:
    // The doctor's report on `browser`, run with this test's folders as
    // %LOCALAPPDATA% and %APPDATA%.
    QJsonObject reportOn(const QString &browser);
    // Writes or removes the file only the browser writes, which shows it
    // installed.
    bool setInstalled(const QString &browser, bool installed);

    QTemporaryDir m_work;
    QString m_localAppData;
    QString m_appData;
};

void TestDoctorWindows::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_localAppData = m_work.filePath(QStringLiteral("Local"));
    m_appData = m_work.filePath(QStringLiteral("Roaming"));
    const QString folder = qEnvironmentVariable("OSTREL_DOCTOR_REPORTS");
    if (!folder.isEmpty()) {
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
    }
}

QJsonObject TestDoctorWindows::reportOn(const QString &browser)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOCALAPPDATA"), QDir::toNativeSeparators(m_localAppData));
    environment.insert(QStringLiteral("APPDATA"), QDir::toNativeSeparators(m_appData));
    const Run doctor = run(QStringLiteral(OSTREL_DOCTOR_PROGRAM),
                           {QStringLiteral("--json"), QStringLiteral("--no-client"),
                            QStringLiteral("--extension-id"), chromiumId,
                            QStringLiteral("--extension-id"), firefoxId},
                           environment);
    keepReport(doctor.output);
    const QJsonArray browsers =
        QJsonDocument::fromJson(doctor.output).object().value(QLatin1String("browsers")).toArray();
    for (const QJsonValue &report : browsers) {
        if (report.toObject().value(QLatin1String("browser")).toString() == browser) {
            return report.toObject();
        }
    }
    return {};
}

bool TestDoctorWindows::setInstalled(const QString &browser, bool installed)
{
    const QString ownFile =
        browser == QLatin1String("firefox")
            ? m_appData + QStringLiteral("/Mozilla/Firefox/profiles.ini")
            : m_localAppData + QStringLiteral("/Google/Chrome/User Data/Local State");
    if (!installed) {
        return !QFile::exists(ownFile) || QFile::remove(ownFile);
    }
    return QDir().mkpath(QFileInfo(ownFile).path()) && writeFile(ownFile, "{}\n");
}

void TestDoctorWindows::reports_data()
{
    QTest::addColumn<QString>("browser");
    QTest::addColumn<bool>("installed");         // the browser's own file is there
    QTest::addColumn<QStringList>("registered"); // "HIVE BITS": a host and manifests each
    QTest::addColumn<QStringList>("policies");   // "HIVE NAME [VALUE]": Chrome's, in its key
    QTest::addColumn<QString>("found");          // the registration the browser uses, or ""
    QTest::addColumn<QString>("problem");        // the start of its problem, or ""

    const QString none;
    const QString blocked = QStringLiteral("A policy blocks native messaging hosts");
    const QString chrome = QStringLiteral("google-chrome");
    const QString firefox = QStringLiteral("firefox");
    const QStringList hklm{QStringLiteral("HKLM 64")};

    QTest::newRow("keys alone make no browser installed")
        << chrome << false << hklm << QStringList() << none << none;
    QTest::newRow("Chrome, for all users")
        << chrome << true << hklm << QStringList() << QStringLiteral("HKLM 64") << none;
    QTest::newRow("Firefox, for all users")
        << firefox << true << hklm << QStringList() << QStringLiteral("HKLM 64") << none;
    QTest::newRow("HKCU before HKLM")
        << chrome << true << QStringList{QStringLiteral("HKLM 64"), QStringLiteral("HKCU 64")}
        << QStringList() << QStringLiteral("HKCU 64") << none;
    QTest::newRow("Chrome: the 32-bit view before the 64-bit one")
        << chrome << true << QStringList{QStringLiteral("HKLM 64"), QStringLiteral("HKLM 32")}
        << QStringList() << QStringLiteral("HKLM 32") << none;
    // HKCU\Software is one key in both views; HKLM\Software is not.
    QTest::newRow("Firefox: HKLM's 32-bit view before the 64-bit one")
        << firefox << true << QStringList{QStringLiteral("HKLM 64"), QStringLiteral("HKLM 32")}
        << QStringList() << QStringLiteral("HKLM 32") << none;
    QTest::newRow("no registration") << chrome << true << QStringList() << QStringList() << none
                                     << QStringLiteral("No manifest for");
    QTest::newRow("blocked in HKCU")
        << chrome << true << hklm << QStringList{QStringLiteral("HKCU NativeMessagingBlocklist *")}
        << QStringLiteral("HKLM 64") << blocked;
    QTest::newRow("HKLM's empty blocklist wins over HKCU's")
        << chrome << true << hklm
        << QStringList{QStringLiteral("HKCU NativeMessagingBlocklist *"),
                       QStringLiteral("HKLM NativeMessagingBlocklist")}
        << QStringLiteral("HKLM 64") << none;
    QTest::newRow("blocked in HKLM, allowed in HKCU")
        << chrome << true << hklm
        << QStringList{QStringLiteral("HKLM NativeMessagingBlocklist *"),
                       QStringLiteral("HKCU NativeMessagingAllowlist ") + hostName}
        << QStringLiteral("HKLM 64") << none;
    QTest::newRow("per-user hosts off in HKLM, only a per-user registration")
        << chrome << true << QStringList{QStringLiteral("HKCU 64")}
        << QStringList{QStringLiteral("HKLM NativeMessagingUserLevelHosts 0")} << none
        << QStringLiteral("A policy turns off per-user hosts");
}

void TestDoctorWindows::reports()
{
    QFETCH(QString, browser);
    QFETCH(bool, installed);
    QFETCH(QStringList, registered);
    QFETCH(QStringList, policies);
    QFETCH(QString, found);
    QFETCH(QString, problem);

    // Installed where the path has spaces and letters outside ASCII, which
    // the command interpreter the Chromium family starts hosts through must
    // pass on.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    Registry registry;
    for (const QString &registration : registered) {
        const QString folder = work.filePath(QStringLiteral("Prögrämme für %1").arg(registration));
        QVERIFY(installHost(folder, hostExecutable(),
                            QStringLiteral("ostrel-browser-tunnel-host.exe")));
        const QStringList hiveAndBits = registration.split(u' ');
        QVERIFY(registry.set(hostsKey(hiveAndBits.at(0), browser), {},
                             QDir::toNativeSeparators(manifestIn(folder, browser)),
                             QStringLiteral("REG_SZ"), hiveAndBits.at(1).toInt()));
    }
    for (const QString &policy : policies) {
        const QStringList parts = policy.split(u' ');
        const QString key = parts.at(0) + u'\\' + chromePolicies;
        if (parts.at(1).endsWith(QLatin1String("list"))) {
            // A list policy: its key, with the entries as values 1, 2, ...
            QVERIFY(parts.size() == 2 ? registry.set(key + u'\\' + parts.at(1), {}, {}, {})
                                      : registry.set(key + u'\\' + parts.at(1), QStringLiteral("1"),
                                                     parts.at(2)));
        } else {
            QVERIFY(registry.set(key, parts.at(1), parts.at(2), QStringLiteral("REG_DWORD")));
        }
    }
    QVERIFY(setInstalled(browser, installed));

    const QJsonObject report = reportOn(browser);
    QVERIFY2(!report.isEmpty(), "no report on the browser");
    const QByteArray shown = QJsonDocument(report).toJson(QJsonDocument::Compact);
    QVERIFY2(report.value(QLatin1String("installed")).toBool() == installed, shown.constData());
    const QString manifest = report.value(QLatin1String("manifest")).toString();
    if (found.isEmpty()) {
        QVERIFY2(manifest.isEmpty(), shown.constData());
    } else {
        const QString expected =
            manifestIn(work.filePath(QStringLiteral("Prögrämme für %1").arg(found)), browser);
        QVERIFY2(manifest.compare(expected, Qt::CaseInsensitive) == 0,
                 qPrintable(QString::fromUtf8(shown) + QStringLiteral(", not ") + expected));
    }
    QStringList problems;
    for (const QJsonValue &text : report.value(QLatin1String("problems")).toArray()) {
        problems.append(browser + QStringLiteral(": ") + text.toString());
    }
    if (problem.isEmpty()) {
        QVERIFY2(problems.isEmpty(), shown.constData());
        if (!found.isEmpty()) {
            QVERIFY2(report.value(QLatin1String("hostResponds")).toBool(), shown.constData());
            QCOMPARE(report.value(QLatin1String("hostVersion")).toString(),
                     QStringLiteral(OSTREL_VERSION));
        }
    } else {
        QVERIFY2(problems.size() == 1
                     && problems.first().startsWith(browser + QStringLiteral(": ") + problem),
                 shown.constData());
    }
    QCOMPARE(undocumented(problems), QStringList());
}

void TestDoctorWindows::howEachFamilyStartsTheHost_data()
{
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QString>("startedAs"); // a pattern of the stand-in's account

    QTest::newRow("Chrome: through cmd.exe, with the origin and named pipes")
        << QStringLiteral("google-chrome")
        << QStringLiteral("^cmd\\.exe\\|chrome-extension://%1/\\|--parent-window=0\\|"
                          "stdin=\\\\ostrel\\.doctor\\.in\\.[0-9a-f]+$")
               .arg(chromiumId);
    QTest::newRow("Firefox: directly, with the manifest and the extension")
        << QStringLiteral("firefox")
        << QStringLiteral("^ostrel-browser-tunnel-doctor\\.exe\\|MANIFEST\\|%1\\|")
               .arg(QRegularExpression::escape(firefoxId));
}

// A stand-in host answers with how it was started: the program that
// started it, its arguments and its standard input, from a folder with
// spaces and letters outside ASCII.
void TestDoctorWindows::howEachFamilyStartsTheHost()
{
    QFETCH(QString, browser);
    QFETCH(QString, startedAs);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString folder = work.filePath(QStringLiteral("Ostrel Ständ-in/bin"));
    QVERIFY(installHost(folder, QStringLiteral(OSTREL_STAND_IN_HOST),
                        QStringLiteral("ostrel-browser-tunnel-host.exe")));
    const QString manifest = QDir::toNativeSeparators(manifestIn(folder, browser));
    Registry registry;
    QVERIFY(registry.set(hostsKey(QStringLiteral("HKCU"), browser), {}, manifest));
    QVERIFY(setInstalled(browser, true));

    const QString version = reportOn(browser).value(QLatin1String("hostVersion")).toString();
    startedAs.replace(QStringLiteral("MANIFEST"), QRegularExpression::escape(manifest));
    const QRegularExpression pattern(startedAs, QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(pattern.match(version).hasMatch(),
             qPrintable(version + QStringLiteral(" does not match ") + startedAs));
}

// A host that starts a process of its own: the doctor kills it with the
// host when the check ends.
void TestDoctorWindows::noProcessOutlivesTheCheck()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString lingering = QStringLiteral("lingering-host.exe");
    QVERIFY(!processRuns(lingering));
    QVERIFY(installHost(work.path(), QStringLiteral(OSTREL_STAND_IN_HOST), lingering));
    Registry registry;
    QVERIFY(registry.set(
        hostsKey(QStringLiteral("HKCU"), QStringLiteral("google-chrome")), {},
        QDir::toNativeSeparators(manifestIn(work.path(), QStringLiteral("google-chrome")))));
    QVERIFY(setInstalled(QStringLiteral("google-chrome"), true));

    const QJsonObject report = reportOn(QStringLiteral("google-chrome"));
    QVERIFY2(
        report.value(QLatin1String("hostVersion")).toString().startsWith(QLatin1String("cmd.exe|")),
        QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    QTest::qWait(1000);
    QVERIFY2(!processRuns(lingering), "a process the host started outlived the doctor");
}

QTEST_GUILESS_MAIN(TestDoctorWindows)
#include "tst_doctor_win.moc"
