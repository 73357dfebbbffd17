// The register program's planners and its executor, in this process: a
// tree as a row gives it, and the plan expected for it, as the dry run
// prints it; and what the executor does where the record cannot be noted.

#include "ostrel_names.h"
#include "register/installation.h"
#include "register/plan.h"
#include "register/registration.h"
#include "support/tree.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

const QString manifestName = QStringLiteral(OSTREL_NATIVE_HOST_NAME ".json");

// An installation under {base}/prefix, root's, with both manifests naming
// its host, and a list naming a Chromium folder and a Firefox one in a
// fake system under {base}/system.
struct Fixture
{
    QTemporaryDir dir{QStringLiteral("/tmp/ostrel-plans-XXXXXX")};
    QString base = dir.path();
    QString prefix = base + QStringLiteral("/prefix");
    QString data = prefix + QStringLiteral("/share/ostrel-browser-tunnel");
    QString host =
        prefix + QStringLiteral("/libexec/ostrel-browser-tunnel/ostrel-browser-tunnel-host");
    QString state = prefix + QStringLiteral("/state");

    bool make() const
    {
        if (!makeTree(base,
                      {QStringLiteral("d 0755 root prefix"),
                       QStringLiteral("d 0755 root prefix/libexec"),
                       QStringLiteral("d 0755 root prefix/libexec/ostrel-browser-tunnel"),
                       QStringLiteral("f 0755 root prefix/libexec/ostrel-browser-tunnel/"
                                      "ostrel-browser-tunnel-host"),
                       QStringLiteral("d 0755 root prefix/share"),
                       QStringLiteral("d 0755 root prefix/share/ostrel-browser-tunnel"),
                       QStringLiteral("d 0755 root prefix/share/ostrel-browser-tunnel/chromium"),
                       QStringLiteral("d 0755 root prefix/share/ostrel-browser-tunnel/firefox"),
                       QStringLiteral("d 0755 root system")})) {
            return false;
        }
        const QByteArray manifest =
            QByteArrayLiteral("{\"name\":\"" OSTREL_NATIVE_HOST_NAME "\",\"path\":\"")
            + QFile::encodeName(host) + "\",\"type\":\"stdio\"}";
        const QByteArray list = "chromium " + QFile::encodeName(base)
                                + "/system/etc/opt/chrome/nmh\nfirefox " + QFile::encodeName(base)
                                + "/system/usr/lib/mozilla/nmh\n";
        return write(data + QStringLiteral("/chromium/") + manifestName, manifest)
               && write(data + QStringLiteral("/firefox/") + manifestName, manifest)
               && write(data + QStringLiteral("/system-manifest-links"), list);
    }
    static bool write(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }
    // A row's text with {base}, {prefix}, {data}, {state} and {name} filled in.
    QString filled(QString text) const
    {
        return text.replace(QLatin1String("{base}"), base)
            .replace(QLatin1String("{data}"), data)
            .replace(QLatin1String("{state}"), state)
            .replace(QLatin1String("{prefix}"), prefix)
            .replace(QLatin1String("{name}"), manifestName);
    }
    // A record as a row gives it: "link PATH" and "folder PATH" lines.
    bool writeRecord(const QStringList &lines) const
    {
        QByteArray links;
        QByteArray folders;
        for (const QString &line : lines) {
            const QByteArray path = QFile::encodeName(filled(line.section(u' ', 1)));
            (line.startsWith(QLatin1String("link ")) ? links : folders) += path + '\0';
        }
        return QDir().mkpath(state) && write(state + QStringLiteral("/made-links"), links)
               && write(state + QStringLiteral("/made-folders"), folders);
    }
};

} // namespace

class TestRegisterPlans : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void forAllUsers_data();
    void forAllUsers();
    void nothingIsMadeWhereTheRecordCannotBeNoted();
    void forOneAccount_data();
    void forOneAccount();
    void aFolderOfAnotherAccountIsNamed();
    void aHostThatCannotRunIsRefused();
};

void TestRegisterPlans::init()
{
    if (::geteuid() != 0) {
        QSKIP("needs root: registering for all users is root's");
    }
}

void TestRegisterPlans::forAllUsers_data()
{
    QTest::addColumn<QStringList>("tree");   // below {base}, made after the installation
    QTest::addColumn<QStringList>("record"); // "link PATH" and "folder PATH"
    QTest::addColumn<bool>("unregister");
    QTest::addColumn<QStringList>("plan"); // the dry run's lines

    const QString chromeLink = QStringLiteral("{base}/system/etc/opt/chrome/nmh/{name}");
    const QString firefoxLink = QStringLiteral("{base}/system/usr/lib/mozilla/nmh/{name}");
    const QString linkChrome =
        QStringLiteral("would link ") + chromeLink + QStringLiteral(" to {data}/chromium/{name}");
    const QString linkFirefox =
        QStringLiteral("would link ") + firefoxLink + QStringLiteral(" to {data}/firefox/{name}");
    const QStringList system{QStringLiteral("d 0755 root system/etc"),
                             QStringLiteral("d 0755 root system/usr"),
                             QStringLiteral("d 0755 root system/usr/lib")};

    QTest::newRow("a link in each folder of the list")
        << system << QStringList() << false << QStringList{linkChrome, linkFirefox};
    QTest::newRow("no Firefox folder where the system has no /usr/lib")
        << QStringList{QStringLiteral("d 0755 root system/etc")} << QStringList() << false
        << QStringList{linkChrome};
    QTest::newRow("an administrator's own manifest is left alone")
        << system
               + QStringList{QStringLiteral("d 0755 root system/etc/opt"),
                             QStringLiteral("d 0755 root system/etc/opt/chrome"),
                             QStringLiteral("d 0755 root system/etc/opt/chrome/nmh"),
                             QStringLiteral("f 0644 root system/etc/opt/chrome/nmh/")
                                 + manifestName}
        << QStringList() << false << QStringList{linkFirefox};
    QTest::newRow("a folder of another account's on the way is skipped and named")
        << system + QStringList{QStringLiteral("d 0755 nobody system/etc/opt")} << QStringList()
        << false
        << QStringList{QStringLiteral("ostrel-browser-tunnel-register: skipped ") + chromeLink
                           + QStringLiteral(": {base}/system/etc/opt can be changed by nobody"),
                       linkFirefox};

    // What an administrator put where we would link, a link to our own
    // manifest too, is never ours: not linked over, never noted, and so
    // never removed.
    const QStringList chromeFolder{QStringLiteral("d 0755 root system/etc/opt"),
                                   QStringLiteral("d 0755 root system/etc/opt/chrome"),
                                   QStringLiteral("d 0755 root system/etc/opt/chrome/nmh")};
    const QString administratorsLink =
        QStringLiteral("l 0 root system/etc/opt/chrome/nmh/{name} {data}/chromium/{name}");
    QTest::newRow("an administrator's own link to our manifest is left alone")
        << system + chromeFolder + QStringList{administratorsLink} << QStringList() << false
        << QStringList{linkFirefox};
    QTest::newRow(
        "unregistering leaves an administrator's own link and file, which no record names")
        << system + chromeFolder
               + QStringList{administratorsLink,
                             QStringLiteral("d 0755 root system/usr/lib/mozilla"),
                             QStringLiteral("d 0755 root system/usr/lib/mozilla/nmh"),
                             QStringLiteral("f 0644 root system/usr/lib/mozilla/nmh/{name} "
                                            "administrator's own\n")}
        << QStringList() << true
        << QStringList{QStringLiteral("would remove the folder {state}, where empty")};

    const auto registered = [&](const QString &target) {
        return system
               + QStringList{QStringLiteral("d 0755 root system/etc/opt"),
                             QStringLiteral("d 0755 root system/etc/opt/chrome"),
                             QStringLiteral("d 0755 root system/etc/opt/chrome/nmh"),
                             QStringLiteral("l 0 root system/etc/opt/chrome/nmh/") + manifestName
                                 + u' ' + target};
    };
    const QStringList recorded{QStringLiteral("link ") + chromeLink,
                               QStringLiteral("folder {base}/system/etc/opt"),
                               QStringLiteral("folder {base}/system/etc/opt/chrome"),
                               QStringLiteral("folder {base}/system/etc/opt/chrome/nmh")};
    const QStringList removeRecord{QStringLiteral("would remove {state}/made-links"),
                                   QStringLiteral("would remove {state}/made-folders")};
    const QStringList removeFolders{
        QStringLiteral("would remove the folder {base}/system/etc/opt/chrome/nmh, where empty"),
        QStringLiteral("would remove the folder {base}/system/etc/opt/chrome, where empty"),
        QStringLiteral("would remove the folder {base}/system/etc/opt, where empty"),
        QStringLiteral("would remove the folder {state}, where empty")};
    QTest::newRow("unregistering: the link recorded, the record, then its folders, deepest first")
        << registered(QStringLiteral("{data}/chromium/") + manifestName) << recorded << true
        << QStringList{QStringLiteral("would remove ") + chromeLink} + removeRecord + removeFolders;
    QTest::newRow("unregistering keeps a recorded link that leads elsewhere now")
        << registered(QStringLiteral("/etc/hostname")) << recorded << true
        << QStringList{QStringLiteral("ostrel-browser-tunnel-register: kept ") + chromeLink
                       + QStringLiteral(": it does not lead to our manifest")}
               + removeRecord + removeFolders;
    // Root's own empty folders off every browser's way (/srv), the folder a
    // Firefox folder lies in, which must be there already, and a link of
    // our name in no folder of the list: a forged record names them all.
    const QString keptNamed = QStringLiteral("ostrel-browser-tunnel-register: kept %1: the record "
                                             "names it, but registering for all users makes no "
                                             "such place");
    // A record edited to name a file of root's and another link of root's
    // to it: neither is removed.
    QTest::newRow("unregistering: a record edited to name a file and another link removes neither")
        << registered(QStringLiteral("{data}/chromium/") + manifestName)
               + QStringList{QStringLiteral("f 0644 root system/etc/passwd root:x:0:0\n"),
                             QStringLiteral("l 0 root system/etc/another-link "
                                            "{base}/system/etc/passwd")}
        << recorded
               + QStringList{QStringLiteral("link {base}/system/etc/passwd"),
                             QStringLiteral("link {base}/system/etc/another-link")}
        << true
        << QStringList{QStringLiteral("would remove ") + chromeLink,
                       keptNamed.arg(QStringLiteral("{base}/system/etc/passwd")),
                       keptNamed.arg(QStringLiteral("{base}/system/etc/another-link"))}
               + removeRecord + removeFolders;
    QTest::newRow("unregistering takes from a forged record only what registering makes")
        << system + QStringList{QStringLiteral("d 0755 root srv")}
        << QStringList{QStringLiteral("link {base}/srv/") + manifestName,
                       QStringLiteral("folder {base}/srv"),
                       QStringLiteral("folder {base}/system/usr/lib"),
                       QStringLiteral("folder {base}/system/usr/lib/mozilla")}
        << true
        << QStringList{keptNamed.arg(QStringLiteral("{base}/srv/") + manifestName)} + removeRecord
               + QStringList{
                   QStringLiteral("would remove the folder {base}/system/usr/lib/mozilla, where "
                                  "empty"),
                   keptNamed.arg(QStringLiteral("{base}/system/usr/lib")),
                   keptNamed.arg(QStringLiteral("{base}/srv")),
                   QStringLiteral("would remove the folder {state}, where empty")};
}

void TestRegisterPlans::forAllUsers()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, record);
    QFETCH(bool, unregister);
    QFETCH(QStringList, plan);
    Fixture fixture;
    QVERIFY(fixture.make());
    QStringList filledTree;
    for (const QString &line : std::as_const(tree)) {
        filledTree.append(fixture.filled(line));
    }
    QVERIFY(makeTree(fixture.base, filledTree));
    if (!record.isEmpty()) {
        QVERIFY(fixture.writeRecord(record));
    }
    QStringList expected;
    for (const QString &line : std::as_const(plan)) {
        expected.append(fixture.filled(line));
    }
    const Plan made = planForAllUsers(Installation(fixture.prefix), unregister);
    QCOMPARE(made.refusal, QString());
    QCOMPARE(describe(made), expected);
}

// On a full file system, or wherever the record cannot be written, the
// executor makes nothing: a link made and not noted would stay for good.
void TestRegisterPlans::nothingIsMadeWhereTheRecordCannotBeNoted()
{
    Fixture fixture;
    QVERIFY(fixture.make());
    QVERIFY(makeTree(fixture.base, {QStringLiteral("d 0755 root system/etc")}));
    QVERIFY(QDir().mkpath(fixture.state));
    const QByteArray state = QFile::encodeName(fixture.state);
    if (::mount("tmpfs", state.constData(), "tmpfs", 0, "size=16k,mode=0755") != 0) {
        QSKIP("no tmpfs can be mounted here");
    }
    const auto unmount = qScopeGuard([&] { ::umount2(state.constData(), MNT_DETACH); });
    const int filler = ::open(QByteArray(state + "/filler").constData(), O_WRONLY | O_CREAT, 0644);
    const QByteArray block(4096, 'x');
    while (filler >= 0 && ::write(filler, block.constData(), size_t(block.size())) > 0) {
    }
    ::close(filler);

    const Plan plan = planForAllUsers(Installation(fixture.prefix), false);
    QCOMPARE(plan.refusal, QString());
    QCOMPARE(carryOut(plan, false), 1);
    QVERIFY(!QFileInfo::exists(fixture.base + QStringLiteral("/system/etc/opt")));
}

// One account's plan, from what its home holds: the lines the dry run
// must print in this order, and lines it must not print at all.
void TestRegisterPlans::forOneAccount_data()
{
    QTest::addColumn<QStringList>("tree"); // below {base}, home and its .config made already
    QTest::addColumn<bool>("unregister");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    const QString chromium =
        QStringLiteral("{base}/home/.config/chromium/NativeMessagingHosts/{name}");
    const QString app = QStringLiteral("{base}/home/.var/app/org.chromium.Chromium");
    QTest::newRow("a browser always written, and none that is not there")
        << QStringList() << false << QStringList{QStringLiteral("would write ") + chromium}
        << QStringList{QStringLiteral(
               "would write {base}/home/.config/google-chrome-beta/NativeMessagingHosts/{name}")};
    QTest::newRow("a Flatpak browser: the wrapper first, then the manifest that names it")
        << QStringList{QStringLiteral("d 0755 root home/.var"),
                       QStringLiteral("d 0755 root home/.var/app"),
                       QStringLiteral("d 0755 root home/.var/app/org.chromium.Chromium")}
        << false
        << QStringList{QStringLiteral("would write ") + app
                           + QStringLiteral(
                               "/data/ostrel-browser-tunnel/ostrel-browser-tunnel-host"),
                       QStringLiteral("would write ") + app
                           + QStringLiteral("/config/chromium/NativeMessagingHosts/{name}"),
                       QStringLiteral("org.chromium.Chromium may start the host only once allowed "
                                      "to run programs outside its sandbox,")}
        << QStringList();
    // Whether it may talk to Flatpak already, read as the doctor reads it
    // (from the application's metadata in the account's installation):
    // a right it has is neither asked for nor granted again, even with
    // --allow-flatpak-spawn ("s").
    const QStringList flatpakApp{
        QStringLiteral("d 0755 root home/.var"), QStringLiteral("d 0755 root home/.var/app"),
        QStringLiteral("d 0755 root home/.var/app/org.chromium.Chromium"), QStringLiteral("s")};
    QStringList installed;
    QString folder = QStringLiteral("home");
    for (const char *step :
         {".local", "share", "flatpak", "app", "org.chromium.Chromium", "current", "active"}) {
        folder += u'/' + QLatin1String(step);
        installed.append(QStringLiteral("d 0755 root ") + folder);
    }
    const QString metadata = QStringLiteral("f 0644 root ") + folder + QStringLiteral("/metadata ");
    const QString notAllowed = QStringLiteral(
        "org.chromium.Chromium may start the host only once allowed to run programs outside its "
        "sandbox,");
    const QString granting =
        QStringLiteral("would run flatpak override --user --talk-name=org.freedesktop.Flatpak "
                       "org.chromium.Chromium");
    QTest::newRow("a Flatpak browser that may talk to Flatpak already")
        << flatpakApp + installed
               + QStringList{metadata
                             + QStringLiteral("[Application]\nname=org.chromium.Chromium\n\n"
                                              "[Session Bus Policy]\norg.freedesktop.*=talk\n")}
        << false
        << QStringList{QStringLiteral("org.chromium.Chromium may already run programs outside its "
                                      "sandbox (it may talk to org.freedesktop.Flatpak)")}
        << QStringList{notAllowed, granting};
    QTest::newRow("a Flatpak browser whose metadata does not let it, with --allow-flatpak-spawn")
        << flatpakApp + installed
               + QStringList{metadata
                             + QStringLiteral("[Application]\nname=org.chromium.Chromium\n\n"
                                              "[Session Bus Policy]\norg.freedesktop.Flatpak="
                                              "see\n")}
        << false << QStringList{notAllowed, granting}
        << QStringList{QStringLiteral("may already run programs")};
    // Chromium from Snap starts no host outside its snap (darktrojan/
    // openwith#275): said before anything is written, and nothing is
    // written for it. Firefox from Snap reads the ordinary folder through
    // the WebExtensions portal (keepassxreboot/keepassxc#8756), written
    // once with the ordinary Firefox's, and needs the user's permission
    // (filips123/PWAsForFirefox#325).
    const auto snap = [](const char *name) {
        return QStringList{QStringLiteral("d 0755 root system/snap"),
                           QStringLiteral("d 0755 root system/snap/") + QLatin1String(name),
                           QStringLiteral("d 0755 root system/snap/") + QLatin1String(name)
                               + QStringLiteral("/current")};
    };
    QTest::newRow("Chromium from Snap: said first, and nothing written for it")
        << snap("chromium") << false
        << QStringList{QStringLiteral("ostrel-browser-tunnel-register: wrote nothing for "
                                      "snap:chromium: Chromium from Snap cannot start native "
                                      "messaging hosts outside its snap; use Chrome or Chromium "
                                      "from a .deb package, or the Flatpak org.chromium.Chromium"),
                       QStringLiteral("would write ") + chromium}
        << QStringList{QStringLiteral("would write {base}/home/snap/chromium")};
    const QString firefox =
        QStringLiteral("would write {base}/home/.mozilla/native-messaging-hosts/{name}");
    QTest::newRow("Firefox from Snap: the ordinary folder, and the permission it needs")
        << snap("firefox") << false
        << QStringList{firefox,
                       QStringLiteral("snap:firefox starts the host through the WebExtensions "
                                      "portal once you allow it:\n  answer Allow when Firefox "
                                      "asks, or run\n  flatpak permission-set "
                                      "webextensions " OSTREL_NATIVE_HOST_NAME " snap.firefox yes")}
        << QStringList{QStringLiteral("wrote nothing for snap:firefox")};
    const QStringList manifestThere{
        QStringLiteral("d 0755 root home/.config/chromium"),
        QStringLiteral("d 0755 root home/.config/chromium/NativeMessagingHosts")};
    // A policy the browser reads settles whether it would read the manifest:
    // nothing is written for it then, and the reason is said.
    QTest::newRow("a policy turns off per-user hosts")
        << QStringList{QStringLiteral("p {\"NativeMessagingUserLevelHosts\": false}")} << false
        << QStringList{QStringLiteral("wrote nothing for chromium: a policy turns off per-user "
                                      "hosts (NativeMessagingUserLevelHosts)")}
        << QStringList{QStringLiteral("would write ") + chromium};
    QTest::newRow("a policy blocks every host")
        << QStringList{QStringLiteral("p {\"NativeMessagingBlocklist\": [\"*\"]}")} << false
        << QStringList{QStringLiteral("wrote nothing for chromium: a policy blocks")}
        << QStringList{QStringLiteral("would write ") + chromium};
    QTest::newRow("unregistering: our manifest goes, and nothing else is said to go")
        << manifestThere + QStringList{QStringLiteral("o ours")} << true
        << QStringList{QStringLiteral("would remove ") + chromium}
        << QStringList{QStringLiteral("was not registered")};
    QTest::newRow("unregistering takes from the record no folder named with ..")
        << QStringList{QStringLiteral("d 0755 root elsewhere"),
                       QStringLiteral("r {base}/home/.config/chromium;"
                                      "{base}/home/.config/chromium/../../../elsewhere")}
        << true
        << QStringList{QStringLiteral("ostrel-browser-tunnel-register: kept {base}/home/.config/"
                                      "chromium/../../../elsewhere: the record names it"),
                       QStringLiteral("would remove the folder {base}/home/.config/chromium,")}
        << QStringList{QStringLiteral("would remove the folder {base}/home/.config/chromium/..")};
    QTest::newRow("unregistering keeps a manifest of our name that names another program")
        << manifestThere + QStringList{QStringLiteral("o theirs")} << true
        << QStringList{QStringLiteral("kept ") + chromium
                           + QStringLiteral(": it names another program"),
                       QStringLiteral("was not registered for root")}
        << QStringList{QStringLiteral("would remove ") + chromium};
}

void TestRegisterPlans::forOneAccount()
{
    QFETCH(QStringList, tree);
    QFETCH(bool, unregister);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    Fixture fixture;
    QVERIFY(fixture.make());
    QVERIFY(makeTree(fixture.base, {QStringLiteral("d 0700 root home"),
                                    QStringLiteral("d 0755 root home/.config")}));
    const QString manifest = fixture.base
                             + QStringLiteral("/home/.config/chromium/NativeMessagingHosts/")
                             + manifestName;
    bool allowFlatpakSpawn = false;
    for (const QString &line : std::as_const(tree)) {
        // "o ours" or "o theirs": a manifest of our name in Chromium's
        // folder, naming our host or another program.
        if (line.startsWith(QLatin1String("r "))) {
            // The account's record of the folders registering made, its
            // entries ";"-separated.
            const QString record =
                fixture.base + QStringLiteral("/home/.local/share/ostrel-browser-tunnel");
            QVERIFY(QDir().mkpath(record));
            QByteArray text;
            for (const QString &entry : line.mid(2).split(u';')) {
                text += QFile::encodeName(fixture.filled(entry)) + '\0';
            }
            QVERIFY(Fixture::write(record + QStringLiteral("/created-folders"), text));
        } else if (line.startsWith(QLatin1String("p "))) {
            // A managed policy of Chromium's, in the fake system.
            const QString folder =
                fixture.base + QStringLiteral("/system/etc/chromium/policies/managed");
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(Fixture::write(folder + QStringLiteral("/test.json"), line.mid(2).toUtf8()));
        } else if (line == QLatin1String("s")) {
            // --allow-flatpak-spawn, with the flatpak PATH found.
            allowFlatpakSpawn = true;
        } else if (line.startsWith(QLatin1String("o "))) {
            const QString named =
                line == QLatin1String("o ours") ? fixture.host : QStringLiteral("/bin/true");
            QVERIFY(Fixture::write(manifest, "{\"name\":\"" OSTREL_NATIVE_HOST_NAME "\",\"path\":\""
                                                 + QFile::encodeName(named) + "\"}"));
        } else {
            QVERIFY(makeTree(fixture.base, {line}));
        }
    }
    const QStringList saved{QStringLiteral("HOME"), QStringLiteral("XDG_CONFIG_HOME"),
                            QStringLiteral("CHROME_CONFIG_HOME"), QStringLiteral("XDG_DATA_HOME")};
    QHash<QString, QByteArray> before;
    for (const QString &name : saved) {
        before.insert(name, qgetenv(name.toLatin1().constData()));
        qunsetenv(name.toLatin1().constData());
    }
    const auto restore = qScopeGuard([&] {
        for (auto entry = before.cbegin(); entry != before.cend(); ++entry) {
            const QByteArray name = entry.key().toLatin1();
            entry->isEmpty() ? qunsetenv(name.constData()) : qputenv(name.constData(), *entry);
        }
    });
    qputenv("HOME", QFile::encodeName(fixture.base + QStringLiteral("/home")));
    RegisterOptions options;
    options.unregister = unregister;
    options.manifestDir = fixture.data;
    options.systemRoot = fixture.base + QStringLiteral("/system");
    options.allowFlatpakSpawn = allowFlatpakSpawn;
    options.flatpak = QStringLiteral("/usr/bin/flatpak");
    const Plan plan = planRegistration(options);
    QCOMPARE(plan.refusal, QString());
    const QStringList lines = describe(plan);
    qsizetype at = 0;
    for (const QString &wanted : std::as_const(present)) {
        const QString line = fixture.filled(wanted);
        const auto found = std::find_if(lines.cbegin() + at, lines.cend(),
                                        [&](const QString &said) { return said.contains(line); });
        QVERIFY2(found != lines.cend(),
                 qPrintable(line + QStringLiteral(" in\n") + lines.join(u'\n')));
        at = found - lines.cbegin() + 1;
    }
    for (const QString &unwanted : std::as_const(absent)) {
        const QString line = fixture.filled(unwanted);
        QVERIFY2(std::none_of(lines.cbegin(), lines.cend(),
                              [&](const QString &said) { return said.contains(line); }),
                 qPrintable(line));
    }
}

// A folder an earlier run through sudo left root's, on the way to where
// the account's manifest goes: the write fails before anything is done,
// naming the folder and the command that gives it back.
void TestRegisterPlans::aFolderOfAnotherAccountIsNamed()
{
    Fixture fixture;
    QVERIFY(fixture.make());
    QCOMPARE(::chmod(QFile::encodeName(fixture.base).constData(), 0755), 0);
    QVERIFY(makeTree(fixture.base, {QStringLiteral("d 0755 nobody home"),
                                    QStringLiteral("d 0755 root home/.config")}));
    const QByteArray home = QFile::encodeName(fixture.base + QStringLiteral("/home"));
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home);
    RegisterOptions options;
    options.manifestDir = fixture.data;
    options.systemRoot = fixture.base + QStringLiteral("/system");
    QVERIFY(::setegid(Nobody) == 0 && ::seteuid(Nobody) == 0);
    const Plan plan = planRegistration(options);
    QVERIFY(::seteuid(0) == 0 && ::setegid(0) == 0);
    qputenv("HOME", savedHome);
    QCOMPARE(plan.refusal, QString());
    const QString expected = fixture.filled(
        QStringLiteral("failed: cannot write {base}/home/.config/chromium/NativeMessagingHosts/"
                       "{name}: {base}/home/.config belongs to root, not to nobody (an earlier "
                       "run through sudo may have made it); give it back with\n"
                       "  sudo chown -R nobody: {base}/home/.config"));
    QVERIFY2(describe(plan).contains(expected), qPrintable(describe(plan).join(u'\n')));
}

// A host on a file system mounted noexec is one no browser can start: it
// is refused before anything is written, naming the mount.
void TestRegisterPlans::aHostThatCannotRunIsRefused()
{
    Fixture fixture;
    QVERIFY(fixture.make());
    const QString libexec = fixture.prefix + QStringLiteral("/libexec/ostrel-browser-tunnel");
    const QByteArray mountPoint = QFile::encodeName(libexec);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOEXEC, "size=64k,mode=0755") != 0) {
        QSKIP("no tmpfs can be mounted here");
    }
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });
    QVERIFY(
        makeTree(fixture.base, {QStringLiteral("f 0755 root prefix/libexec/ostrel-browser-tunnel/"
                                               "ostrel-browser-tunnel-host")}));
    RegisterOptions options;
    options.manifestDir = fixture.data;
    const Plan plan = planRegistration(options);
    QVERIFY2(plan.refusal.contains(QStringLiteral("lies on %1, mounted noexec").arg(libexec)),
             qPrintable(plan.refusal));
    QVERIFY(plan.steps.isEmpty());
}

QTEST_GUILESS_MAIN(TestRegisterPlans)
#include "tst_register_plans.moc"
