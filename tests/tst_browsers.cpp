// What the doctor and registration share (src/browsers): the Flatpak
// wrapper's one format, written by registration and read back by the
// doctor, and run by sh exactly as written; a Flatpak application's rights
// on the session bus, read as flatpak settles them.

#include "browsers/flatpak_rights.h"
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
    void busPolicyLayers_data();
    void busPolicyLayers();
    void rightsAsFlatpakSettlesThem_data();
    void rightsAsFlatpakSettlesThem();

private:
    static void readLayerRows();
    static void hostileLayerRows();
    static void layerOrderRows();
    static void installationRows();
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

// One key file, as flatpak reads it: what it grants of the session bus,
// or why flatpak refuses the whole file.
void TestBrowsers::busPolicyLayers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("refused"); // a piece of why; empty: read
    QTest::addColumn<bool>("talk");       // whether it may then talk to org.freedesktop.Flatpak
    readLayerRows();
    hostileLayerRows();
}

const QByteArray policyGroup = "[Session Bus Policy]\n";

void TestBrowsers::readLayerRows()
{
    const QByteArray &group = policyGroup;
    // As flatpak override --user --talk-name=org.freedesktop.Flatpak and
    // --no-talk-name write them.
    QTest::newRow("--talk-name") << group + "org.freedesktop.Flatpak=talk\n" << QString() << true;
    QTest::newRow("--no-talk-name") << group + "org.freedesktop.Flatpak=none\n"
                                    << QString() << false;
    QTest::newRow("see is less than talk") << group + "org.freedesktop.Flatpak=see\n"
                                           << QString() << false;
    QTest::newRow("own is more") << group + "org.freedesktop.Flatpak=own\n" << QString() << true;
    QTest::newRow("a value flatpak does not know sets nothing")
        << group + "org.freedesktop.Flatpak=allow\n"
        << QString() << false;
    QTest::newRow("a value with spaces after it is another value")
        << group + "org.freedesktop.Flatpak=talk \n"
        << QString() << false;
    QTest::newRow("an escape GLib refuses sets nothing")
        << group + "org.freedesktop.Flatpak=t\\alk\n"
        << QString() << false;
    QTest::newRow("spaces around the key and the =")
        << "  " + group + "  org.freedesktop.Flatpak  =  talk\n"
        << QString() << true;
    QTest::newRow("CRLF") << QByteArray("[Session Bus Policy]\r\norg.freedesktop.Flatpak=talk\r\n")
                          << QString() << true;
    QTest::newRow("the last of a key wins")
        << group + "org.freedesktop.Flatpak=talk\norg.freedesktop.Flatpak=none\n"
        << QString() << false;
    QTest::newRow("a group named twice is one")
        << group + "org.freedesktop.Flatpak=talk\n[Context]\nshared=ipc\n" + group
               + "org.example.Other=talk\n"
        << QString() << true;
    // A name with ".*" stands for it and every name below it, at a dot.
    QTest::newRow("prefix.* above it") << group + "org.freedesktop.*=talk\n" << QString() << true;
    QTest::newRow("org.*, one element") << group + "org.*=talk\n"
                                        << QStringLiteral("no bus name") << false;
    QTest::newRow("itself.*") << group + "org.freedesktop.Flatpak.*=talk\n" << QString() << true;
    QTest::newRow("a prefix not at a dot") << group + "org.freedesktop.Flat.*=talk\n"
                                           << QString() << false;
    QTest::newRow("the name's own none under a prefix's talk")
        << group + "org.freedesktop.*=talk\norg.freedesktop.Flatpak=none\n"
        << QString() << true;
    QTest::newRow("the whole bus")
        << QByteArray("[Context]\nsockets=x11;session-bus;\n") << QString() << true;
    QTest::newRow("the whole bus taken back in the same list")
        << QByteArray("[Context]\nsockets=session-bus;!session-bus;\n") << QString() << false;
    QTest::newRow("an escaped ; is no separator")
        << QByteArray("[Context]\nsockets=x11\\;session-bus\n") << QString() << false;
    QTest::newRow("the name in another group")
        << QByteArray("[Context]\norg.freedesktop.Flatpak=talk\n") << QString() << false;
    QTest::newRow("groups are named with their case")
        << QByteArray("[session bus policy]\norg.freedesktop.Flatpak=talk\n") << QString() << false;
    QTest::newRow("comments and blank lines")
        << "# granted\n\n" + group + "# here\norg.freedesktop.Flatpak=talk\n"
        << QString() << true;
    QTest::newRow("empty") << QByteArray() << QString() << false;
}

// Hostile files: many groups, and what makes flatpak refuse the file, and
// start the application not at all.
void TestBrowsers::hostileLayerRows()
{
    const QByteArray &group = policyGroup;
    QByteArray manyGroups;
    for (int i = 0; i < 20000; ++i) {
        manyGroups += "[Group " + QByteArray::number(i) + "]\nkey=value\n";
    }
    QTest::newRow("twenty thousand groups, then the policy")
        << manyGroups + group + "org.freedesktop.Flatpak=talk\n"
        << QString() << true;
    QTest::newRow("a key before any group") << QByteArray("org.freedesktop.Flatpak=talk\n")
                                            << QStringLiteral("before any group") << false;
    QTest::newRow("a line of nothing known") << group + "org.freedesktop.Flatpak\n"
                                             << QStringLiteral("line 2") << false;
    QTest::newRow("a group left open")
        << QByteArray("[Session Bus Policy\n") << QStringLiteral("line 1") << false;
    QTest::newRow("text after a group")
        << QByteArray("[Context] x\n") << QStringLiteral("line 1") << false;
    QTest::newRow("an empty key") << group + "=talk\n" << QStringLiteral("line 2") << false;
    QTest::newRow("not UTF-8") << group + "org.freedesktop.Flatpak=talk\n# \xff\n"
                               << QStringLiteral("UTF-8") << false;
    QTest::newRow("a wildcard inside a name") << group + "org.freedesktop.Flatpa*=talk\n"
                                              << QStringLiteral("no bus name") << false;
    QTest::newRow("a unique name") << group + ":1.42=talk\n"
                                   << QStringLiteral("no bus name") << false;
    QTest::newRow("one element") << group + "Flatpak=talk\n"
                                 << QStringLiteral("no bus name") << false;
    QTest::newRow("an element starting with a digit") << group + "org.1freedesktop.Flatpak=talk\n"
                                                      << QStringLiteral("no bus name") << false;
    QTest::newRow("a name longer than 255") << group + "org." + QByteArray(252, 'a') + "=talk\n"
                                            << QStringLiteral("no bus name") << false;
    QTest::newRow("a digit of another script") << group + "org.freedesktop.Flatpak\xd9\xa1=talk\n"
                                               << QStringLiteral("no bus name") << false;
    QTest::newRow("a translated key") << group + "org.freedesktop.Flatpak[de]=talk\n"
                                      << QStringLiteral("no bus name") << false;
}

void TestBrowsers::busPolicyLayers()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, refused);
    QFETCH(bool, talk);
    BusPolicyLayer layer;
    const QString why = parseBusPolicyLayer(text, &layer);
    QVERIFY2(refused.isEmpty() ? why.isEmpty() : why.contains(refused), qPrintable(why));
    SessionBusRights rights;
    if (why.isEmpty()) {
        rights.apply(layer);
    }
    QCOMPARE(rights.mayTalkTo(QLatin1String(flatpakBusName)), talk);
}

namespace {

const QByteArray noRight = "[Application]\nname=org.chromium.Chromium\n";
const QByteArray talk = "[Session Bus Policy]\norg.freedesktop.Flatpak=talk\n";
const QByteArray none = "[Session Bus Policy]\norg.freedesktop.Flatpak=none\n";
const QString userApp =
    QStringLiteral("~/.local/share/flatpak/app/org.chromium.Chromium/current/active/metadata");
const QString systemApp =
    QStringLiteral("/var/lib/flatpak/app/org.chromium.Chromium/current/active/metadata");
const QString userOverride =
    QStringLiteral("~/.local/share/flatpak/overrides/org.chromium.Chromium");
const QString systemOverride = QStringLiteral("/var/lib/flatpak/overrides/org.chromium.Chromium");
// What stands for a folder where a file would be.
const QByteArray folder = "<folder>";

using Files = QList<QPair<QString, QByteArray>>;

} // namespace

// The installation flatpak starts the application from, and the files
// applied over its metadata in flatpak's order.
void TestBrowsers::rightsAsFlatpakSettlesThem_data()
{
    QTest::addColumn<Files>("files");       // ~/ in the home, / under the root
    QTest::addColumn<QStringList>("moved"); // VARIABLE=value, {home} and {root} filled in
    QTest::addColumn<QString>("unread");    // the file not read, as above; empty: none
    QTest::addColumn<bool>("talk");
    layerOrderRows();
    installationRows();
}

// Which file has the last word.
void TestBrowsers::layerOrderRows()
{
    QTest::newRow("installed for the system, no right")
        << Files{{systemApp, noRight}} << QStringList() << QString() << false;
    QTest::newRow("the metadata grants it")
        << Files{{systemApp, talk}} << QStringList() << QString() << true;
    QTest::newRow("the system's override grants it")
        << Files{{systemApp, noRight}, {systemOverride, talk}} << QStringList() << QString()
        << true;
    QTest::newRow("the system's global override grants it")
        << Files{{systemApp, noRight}, {QStringLiteral("/var/lib/flatpak/overrides/global"), talk}}
        << QStringList() << QString() << true;
    QTest::newRow("the application's override over the global one")
        << Files{{systemApp, noRight},
                 {QStringLiteral("/var/lib/flatpak/overrides/global"), talk},
                 {systemOverride, none}}
        << QStringList() << QString() << false;
    QTest::newRow("the account's override over the system's")
        << Files{{systemApp, noRight}, {systemOverride, talk}, {userOverride, none}}
        << QStringList() << QString() << false;
    QTest::newRow("the account's global override over the system's own")
        << Files{{systemApp, talk},
                 {systemOverride, talk},
                 {QStringLiteral("~/.local/share/flatpak/overrides/global"), none}}
        << QStringList() << QString() << false;
    QTest::newRow("the whole bus taken away by the account")
        << Files{{systemApp, "[Context]\nsockets=session-bus;\n"},
                 {userOverride, "[Context]\nsockets=!session-bus;\n"}}
        << QStringList() << QString() << false;
}

// Where the application and its overrides are, and what is not read.
void TestBrowsers::installationRows()
{
    // flatpak runs the account's installation first, and applies no
    // override of the system's to it.
    QTest::newRow("the account's installation wins")
        << Files{{userApp, noRight}, {systemApp, talk}} << QStringList() << QString() << false;
    QTest::newRow("the system's overrides pass over the account's installation")
        << Files{{userApp, noRight}, {systemOverride, talk}} << QStringList() << QString() << false;
    QTest::newRow("the account's override of its installation")
        << Files{{userApp, noRight}, {userOverride, talk}} << QStringList() << QString() << true;
    QTest::newRow("FLATPAK_USER_DIR")
        << Files{{QStringLiteral("~/elsewhere/app/org.chromium.Chromium/current/active/metadata"),
                  noRight},
                 {QStringLiteral("~/elsewhere/overrides/org.chromium.Chromium"), talk},
                 {userOverride, none}}
        << QStringList{QStringLiteral("FLATPAK_USER_DIR={home}/elsewhere")} << QString() << true;
    QTest::newRow("XDG_DATA_HOME")
        << Files{{QStringLiteral("~/data/flatpak/app/org.chromium.Chromium/current/active/"
                                 "metadata"),
                  talk},
                 {systemApp, noRight}}
        << QStringList{QStringLiteral("XDG_DATA_HOME={home}/data")} << QString() << true;
    QTest::newRow("FLATPAK_SYSTEM_DIR")
        << Files{{QStringLiteral("/opt/fp/app/org.chromium.Chromium/current/active/metadata"),
                  noRight},
                 {QStringLiteral("/opt/fp/overrides/org.chromium.Chromium"), talk},
                 {systemOverride, none}}
        << QStringList{QStringLiteral("FLATPAK_SYSTEM_DIR=/opt/fp")} << QString() << true;
    // What flatpak cannot open it takes as no override; what it opens and
    // cannot parse, or what the doctor will not read whole, is not known.
    QTest::newRow("an override that is a folder is none")
        << Files{{systemApp, talk}, {userOverride, folder}} << QStringList() << QString() << true;
    QTest::newRow("an override that is no key file")
        << Files{{systemApp, talk}, {userOverride, "org.freedesktop.Flatpak=none\n"}}
        << QStringList() << userOverride << false;
    QTest::newRow("an override larger than 1 MiB")
        << Files{{systemApp, talk}, {userOverride, QByteArray(MaxReadFileLength + 1, '#')}}
        << QStringList() << userOverride << false;
    QTest::newRow("metadata that is a folder")
        << Files{{systemApp, folder}} << QStringList() << systemApp << false;
    QTest::newRow("installed nowhere")
        << Files{{systemOverride, talk}} << QStringList() << QString() << false;
}

void TestBrowsers::rightsAsFlatpakSettlesThem()
{
#ifdef Q_OS_WIN
    QSKIP("Flatpak is Linux's: no Windows browser has its rights read");
#endif
    QFETCH(Files, files);
    QFETCH(QStringList, moved);
    QFETCH(QString, unread);
    QFETCH(bool, talk);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString home = work.filePath(QStringLiteral("home"));
    const QString root = work.filePath(QStringLiteral("root"));
    const auto place = [&](const QString &where) -> QString {
        return where.startsWith(u'~') ? home + where.mid(1) : root + where;
    };
    for (const auto &[where, text] : std::as_const(files)) {
        const QString path = place(where);
        QVERIFY(QDir().mkpath(text == folder ? path : QFileInfo(path).path()));
        QVERIFY(text == folder || TestSupport::writeFile(path, text));
    }
    const QList<const char *> variables{"HOME", "XDG_DATA_HOME", "FLATPAK_USER_DIR",
                                        "FLATPAK_SYSTEM_DIR"};
    QList<QByteArray> before;
    for (const char *variable : variables) {
        before.append(qgetenv(variable));
        qunsetenv(variable);
    }
    qputenv("HOME", QFile::encodeName(home));
    for (QString setting : std::as_const(moved)) {
        setting.replace(QStringLiteral("{home}"), home);
        const qsizetype equals = setting.indexOf(u'=');
        qputenv(setting.left(equals).toUtf8().constData(),
                QFile::encodeName(setting.mid(equals + 1)));
    }
    const FlatpakRights read = readFlatpakRights(QStringLiteral("org.chromium.Chromium"), root);
    for (qsizetype i = 0; i < variables.size(); ++i) {
        if (before.at(i).isNull()) {
            qunsetenv(variables.at(i));
        } else {
            qputenv(variables.at(i), before.at(i));
        }
    }
    const bool installed = std::any_of(files.cbegin(), files.cend(), [](const auto &file) {
        return file.first.endsWith(QLatin1String("/metadata"));
    });
    QCOMPARE(read.found, installed);
    const QStringList lookedFor =
        installed ? QStringList() : QStringList{place(userApp), place(systemApp)};
    QCOMPARE(read.lookedFor, lookedFor);
    QCOMPARE(read.unread, unread.isEmpty() ? QString() : place(unread));
    QCOMPARE(read.rights.mayTalkTo(QLatin1String(flatpakBusName)), talk);
}

QTEST_GUILESS_MAIN(TestBrowsers)
#include "tst_browsers.moc"
