// Registration with the browsers: the extension-id checks of the configure
// step, what `cmake --install` puts where, and the per-user register script;
// on Windows (under Wine), the register script's registry keys.

#include "browser_rows.h"
#include "ostrel_names.h"
#include "support/test_support.h"
#ifdef Q_OS_UNIX
#include "support/throwaway_account.h"
#include "support/tree.h"
#endif

#include <QtTest>

#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace TestSupport;

namespace {

// Runs the installed register program, the doctor and the native host as child processes on
// throwaway homes and folders, and judges them by exit status, output and the files or registry
// values left behind. The browser table supplies both test rows and expected paths, which
// tablePath makes relative to a home. initTestCase picks the program that the Unix tests run, so
// the staged install has to exist first; writeManifests and installForAll then prepare manifests
// naming a chosen host. The recurring sequence is to snapshot a tree with everythingBelow,
// register, check, unregister and compare with the snapshot. Tests about ownership need root and
// skip without it.
const QString hostName = QStringLiteral(OSTREL_NATIVE_HOST_NAME);
// The id has the usual shape of 32 letters from a to p. install() searches the staged files for it
// and fails on the first one that holds it, so this id must not be among those the installation is
// configured with.
const QString testExtensionId = QStringLiteral("jhappoeklbflaadedbmofhhinngpicgm");

// Content that does not parse, or is not a JSON object, gives an empty object, and the values read
// from it are then empty strings. Comparisons fail on that, but without saying why; oddHomes and
// homeNotUtf8 parse with a QJsonParseError where the difference between invalid and incomplete
// matters.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// Every regular file below `dir`, as paths relative to it.
QStringList filesBelow(const QString &dir)
{
    QStringList files;
    // Without QDir::System the listing leaves out dangling links and FIFOs. everyBrowser relies on
    // this: its link to "gone" is not in the expected list of files, while the plain file put in
    // the way is.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(QDir(dir).relativeFilePath(it.next()));
    }
    // The iterator promises no order, and the lists are compared element by element. Callers sort
    // their expected lists in the same way before comparing.
    files.sort();
    return files;
}

// Every entry below `dir`, folders and links included, with the target of
// each link: what must be the same before registering and after
// unregistering.
QStringList everythingBelow(const QString &dir)
{
    QStringList entries;
    // QDir::System brings in FIFOs and links that lead nowhere, both of which tests put in a home
    // and want to find again. Links to folders are listed but not entered, since FollowSymlinks is
    // not given; what lies behind a link needs a snapshot of its own, as
    // rootNeverFollowsAnotherAccountsLinks takes.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        // A link to /a/b at .config/x becomes ".config/x -> /a/b", so a link that was repointed
        // differs from the one before. Only names and targets are recorded: a file rewritten in
        // place, or one with another mode or owner, compares as equal, and tests that care check
        // these themselves.
        entries.append(
            QDir(dir).relativeFilePath(entry.filePath())
            + (entry.isSymLink() ? QStringLiteral(" -> ") + entry.symLinkTarget() : QString()));
    }
    entries.sort();
    return entries;
}

// Registering leaves this record of the folders it made, relative to the home, and the expected
// file lists have to include it. It stays at this path also when XDG_CONFIG_HOME or
// CHROME_CONFIG_HOME moves the manifests elsewhere, and when a folder outside the home is named
// with --folder.
const QString createdFolders = QStringLiteral(".local/share/ostrel-browser-tunnel/created-folders");

// Each id here needs an entry in the table inside flatpakManifest. An id without one gets an empty
// folder there, and so a path that no browser reads.
const QStringList flatpakIds = {
    QStringLiteral("org.chromium.Chromium"), QStringLiteral("com.google.Chrome"),
    QStringLiteral("com.brave.Browser"),     QStringLiteral("com.microsoft.Edge"),
    QStringLiteral("org.mozilla.firefox"),
};

// Gives the absolute path of the manifest that a Flatpak browser reads inside its own application
// folder: for org.mozilla.firefox it is
// .var/app/org.mozilla.firefox/.mozilla/native-messaging-hosts below the home. The folders are
// spelled out here and not taken from the browser table, so oddHomes compares the program with a
// second, separate list.
QString flatpakManifest(const QString &home, const QString &id)
{
    static const QHash<QString, QString> folders{
        {QStringLiteral("org.chromium.Chromium"),
         QStringLiteral("config/chromium/NativeMessagingHosts")},
        {QStringLiteral("com.google.Chrome"),
         QStringLiteral("config/google-chrome/NativeMessagingHosts")},
        {QStringLiteral("com.brave.Browser"),
         QStringLiteral("config/BraveSoftware/Brave-Browser/NativeMessagingHosts")},
        {QStringLiteral("com.microsoft.Edge"),
         QStringLiteral("config/microsoft-edge/NativeMessagingHosts")},
        {QStringLiteral("org.mozilla.firefox"), QStringLiteral(".mozilla/native-messaging-hosts")},
    };
    return home + QStringLiteral("/.var/app/") + id + u'/' + folders.value(id) + u'/' + hostName
           + QStringLiteral(".json");
}

// The wrapper lies in the application's data folder, and a Flatpak browser's manifest names it in
// place of the host unless the browser goes through the proxy. The path takes in the home's name,
// which is why an odd home name ends up inside the JSON of these manifests.
QString flatpakWrapper(const QString &home, const QString &id)
{
    return home + QStringLiteral("/.var/app/") + id
           + QStringLiteral("/data/ostrel-browser-tunnel/ostrel-browser-tunnel-host");
}

// A path of the browser table in a home whose configuration folders are
// `config` and `chromeConfig`, relative to the home.
QString tablePath(const QString &path, const BrowserRow &row,
                  const QString &config = QStringLiteral(".config"),
                  const QString &chromeConfig = QStringLiteral(".config"))
{
    // Three of the bases include their slash, and with it the value's own. $FLATPAK_APP stops
    // before the slash, so the variable alone gives the application's folder and a longer path
    // gives something below it.
    const QList<QPair<QString, QString>> bases{
        {QStringLiteral("$HOME/"), QString()},
        {QStringLiteral("$XDG_CONFIG_HOME/"), config + u'/'},
        {QStringLiteral("$CHROME_CONFIG_HOME/"), chromeConfig + u'/'},
        {QStringLiteral("$FLATPAK_APP"), QStringLiteral(".var/app/") + QLatin1String(row.flatpak)},
    };
    for (const auto &[base, value] : bases) {
        if (path.startsWith(base)) {
            // With `config` set to "xdg", "$XDG_CONFIG_HOME/chromium" becomes "xdg/chromium"; with
            // the default it becomes ".config/chromium". A path under $HOME just loses its prefix,
            // because the results are relative to the home.
            return value + path.mid(base.size());
        }
    }
    // A path with none of these bases comes back as it is.
    return path;
}

// The per-user folders registering writes in a home where no browser is
// installed: those of the browsers the table marks "always".
QStringList userManifestDirs()
{
    QStringList dirs;
    for (const BrowserRow &row : browserRows) {
        // The paths are those for the default .config folders. A test that moves the configuration
        // home builds its own list, as manifestsIn does in everyBrowser_data.
        if (row.always) {
            dirs.append(tablePath(QString::fromUtf8(row.userFolder), row));
        }
    }
    return dirs;
}

// The folders for all users of one family, as the table lists them; of a
// folder under /usr/lib and its twin under /usr/lib64, the one of
// `libraryFolder`.
QStringList systemManifestDirs(bool firefox, const QString &libraryFolder)
{
    // Looks through the rows of both families, without the filter on `firefox` used below, so a
    // twin folder counts as listed even when it belongs to a row of the other family.
    const auto inTable = [](const QString &folder) {
        return std::any_of(
            std::begin(browserRows), std::end(browserRows), [&folder](const BrowserRow &row) {
                return QString::fromUtf8(row.systemFolders).split(u';').contains(folder);
            });
    };
    // The closing slash matters: without it "/usr/lib" would also match the start of
    // "/usr/lib64/mozilla", and the twin worked out below would be wrong.
    const QString lib = QStringLiteral("/usr/lib/");
    const QString lib64 = QStringLiteral("/usr/lib64/");
    QStringList dirs;
    for (const BrowserRow &row : browserRows) {
        if (row.firefox != firefox) {
            continue;
        }
        for (const QString &dir :
             QString::fromUtf8(row.systemFolders).split(u';', Qt::SkipEmptyParts)) {
            // "/usr/lib/mozilla/x" has the twin "/usr/lib64/mozilla/x" and the other way round. A
            // folder outside both, such as one under /etc, stays its own twin, which is how the
            // next test knows it has none.
            QString twin = dir;
            if (dir.startsWith(lib)) {
                twin.replace(0, lib.size(), lib64);
            } else if (dir.startsWith(lib64)) {
                twin.replace(0, lib64.size(), lib);
            }
            // With `libraryFolder` as /usr/lib64, "/usr/lib/mozilla/x" is dropped if the table
            // also lists "/usr/lib64/mozilla/x", because an installation fills one of the two. If
            // the table lists only the /usr/lib form, that one is kept whatever the library folder
            // is. The second condition keeps a folder shared by several rows from appearing twice.
            const bool otherLibrary = twin != dir && !dir.startsWith(libraryFolder + u'/');
            if (!(otherLibrary && inTable(twin)) && !dirs.contains(dir.mid(1))) {
                dirs.append(dir.mid(1)); // relative to the stage
            }
        }
    }
    return dirs;
}

// A path in the project as installed into the build tree (the test
// fixture staged_install), under /usr as a package lays it out.
QString staged(const QString &path)
{
#ifdef OSTREL_STAGED_INSTALL
    // An absolute path works as well as a relative one: "/usr/bin" gives the stage followed by
    // "//usr/bin", which Unix reads as a single slash. An empty path gives the stage itself, as
    // install() uses it to walk through all files.
    return QStringLiteral(OSTREL_STAGED_INSTALL) + u'/' + path;
#else
    return path;
#endif
}

// The doctor built beside the host, run with --json and `arguments`: its
// report's "browsers" (none when it did not finish in a minute).
QJsonArray doctorBrowsers(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess doctor;
    doctor.setProcessEnvironment(environment);
    // The doctor is looked for in the folder of hostExecutable(), not in the staged install, so
    // the two programs must be built into the same place.
    doctor.start(QFileInfo(hostExecutable()).path()
                     + QStringLiteral("/ostrel-browser-tunnel-doctor"),
                 QStringList{QStringLiteral("--json")} + arguments);
    // A doctor that could not be started ends up here too, since waitForFinished then returns
    // false. The exit status is deliberately not looked at by this helper: the report is returned
    // whatever the status was, and the callers judge its content.
    if (!doctor.waitForFinished(60000)) {
        return {};
    }
    // Output that is not the expected JSON also gives an empty array. Callers therefore have to
    // require an entry, by its count or by a field that must be true, or a silent doctor would
    // pass.
    return QJsonDocument::fromJson(doctor.readAllStandardOutput())
        .object()
        .value(QLatin1String("browsers"))
        .toArray();
}

// Splits one of the table's semicolon-separated fields. An empty field gives an empty list, on
// which value(0) is an empty string, so callers can ask for the first entries without checking the
// size.
QStringList tableList(const char *list)
{
    return QString::fromUtf8(list).split(u';', Qt::SkipEmptyParts);
}

// Manifests naming `host`, as the project installs them, in a folder of
// their own.
QString writeManifests(const QString &dir, const QString &host)
{
    for (const char *browser : {"chromium", "firefox"}) {
        const QString folder = dir + QLatin1Char('/') + QLatin1String(browser);
        QDir().mkpath(folder);
        QJsonObject manifest =
            readJson(staged(QStringLiteral("usr/share/ostrel-browser-tunnel/%1/%2.json")
                                .arg(QLatin1String(browser), hostName)));
        manifest.insert(QStringLiteral("path"), host);
        writeFile(folder + QLatin1Char('/') + hostName + QStringLiteral(".json"),
                  QJsonDocument(manifest).toJson());
    }
    return dir;
}

// The browsers that the list of the installation for all users under
// test links, by a short name, and each one's folder in its fake system.
QStringList systemBrowsers()
{
    return {QStringLiteral("chrome"), QStringLiteral("edge"), QStringLiteral("vivaldi"),
            QStringLiteral("my browser"), QStringLiteral("mozilla")};
}

QString systemFolderOf(const QString &browser)
{
    static const QHash<QString, QString> folders{
        {QStringLiteral("chrome"), QStringLiteral("/etc/opt/chrome/native-messaging-hosts")},
        {QStringLiteral("edge"), QStringLiteral("/etc/opt/edge/native-messaging-hosts")},
        {QStringLiteral("vivaldi"), QStringLiteral("/etc/opt/vivaldi/native-messaging-hosts")},
        {QStringLiteral("my browser"), QStringLiteral("/etc/my browser/native-messaging-hosts")},
        {QStringLiteral("mozilla"), QStringLiteral("/usr/lib/mozilla/native-messaging-hosts")},
    };
    return folders.value(browser);
}

// A manifest template as an installation may ship it, naming no host yet.
QString manifestTemplate(bool firefox)
{
    QJsonObject manifest =
        readJson(staged(QStringLiteral("usr/share/ostrel-browser-tunnel/%1/%2.json")
                            .arg(QLatin1String(firefox ? "firefox" : "chromium"), hostName)));
    manifest.insert(QStringLiteral("path"), QStringLiteral("@OSTREL_HOST_PATH@"));
    return QString::fromUtf8(QJsonDocument(manifest).toJson());
}

#ifdef Q_OS_UNIX
// Manifests naming the host that every account reaches (hostForAll), in
// `work`, which every account can read, for runs as another account;
// returns the manifests' folder.
QString installForAll(const QTemporaryDir &work)
{
    const QString manifests = work.filePath(QStringLiteral("manifests"));
    if (!QFile::setPermissions(work.path(), OpenToAll)) {
        return {};
    }
    writeManifests(manifests, hostForAll());
    return QProcess::execute(QStringLiteral("chmod"),
                             {QStringLiteral("-R"), QStringLiteral("a+rX"), manifests})
                   == 0
               ? manifests
               : QString();
}

// The first entry of the record for all users kept in `state` that is not
// what it names, a link or a folder; empty where there is none.
QByteArray recordedButNotMade(const QString &state)
{
    for (const auto &[file, made] :
         {std::pair{QStringLiteral("/made-links"), &QFileInfo::isSymLink},
          std::pair{QStringLiteral("/made-folders"), &QFileInfo::isDir}}) {
        for (const QByteArray &entry : readFile(state + file).split('\0')) {
            if (!entry.isEmpty() && !(QFileInfo(QFile::decodeName(entry)).*made)()) {
                return entry;
            }
        }
    }
    return {};
}

// A small tmpfs mounted on an empty folder, filled to the last byte, and
// taken away again when this goes.
class FullFileSystem
{
public:
    explicit FullFileSystem(const QString &folder) : m_folder(QFile::encodeName(folder))
    {
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=16k,mode=0755") == 0;
        const int fd = m_mounted ? ::open(QByteArray(m_folder + "/filler").constData(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                                 : -1;
        const QByteArray block(4096, 'x');
        while (fd >= 0 && ::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ~FullFileSystem()
    {
        if (m_mounted) {
            ::umount2(m_folder.constData(), MNT_DETACH);
        }
    }
    FullFileSystem(const FullFileSystem &) = delete;
    FullFileSystem &operator=(const FullFileSystem &) = delete;

    bool mounted() const { return m_mounted; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

// An installation for all users under {prefix} ({base}/prefix), root's,
// with its host ({host}) and both manifests ({data}/chromium/{name} and
// {data}/firefox/{name}), and its list of folders in a fake system under
// {base}/system: four of Chromium's, one with a space in its path, and two
// of Firefox's, of which the system has only /usr/lib (so librewolf's is
// never linked). Beside it another account's home ({account}, at
// {base}/mal), and {base}/cwd, the folder the program runs in, which a
// word split would write in.
struct SystemFixture
{
    QTemporaryDir work{QStringLiteral("/tmp/ostrel-system-XXXXXX")};
    QString base = work.path();
    QString prefix = base + QStringLiteral("/prefix");
    QString data = prefix + QStringLiteral("/share/ostrel-browser-tunnel");
    QString host =
        prefix + QStringLiteral("/libexec/ostrel-browser-tunnel/ostrel-browser-tunnel-host");
    QString system = base + QStringLiteral("/system");
    QString cwd = base + QStringLiteral("/cwd");
    ThrowawayAccount account;

    bool make()
    {
        const QStringList folders{
            QStringLiteral("d 0755 root prefix"),
            QStringLiteral("d 0755 root prefix/bin"),
            QStringLiteral("d 0755 root prefix/libexec"),
            QStringLiteral("d 0755 root prefix/libexec/ostrel-browser-tunnel"),
            QStringLiteral("d 0755 root system"),
            QStringLiteral("d 0755 root system/etc"),
            QStringLiteral("d 0755 root system/etc/opt"),
            QStringLiteral("d 0755 root system/usr"),
            QStringLiteral("d 0755 root system/usr/lib"),
            QStringLiteral("d 0755 root cwd")};
        if (!work.isValid() || !QFile::setPermissions(base, OpenToAll)
            || !account.make(QStringLiteral("sys"), base + QStringLiteral("/mal"))
            || !makeTree(base, folders) || !QFile::copy(hostExecutable(), host)
            || !QFile::setPermissions(host, OpenToAll)) {
            return false;
        }
        writeManifests(data, host);
        QByteArray list;
        for (const QString &browser : systemBrowsers().mid(0, 4)) {
            list += "chromium " + QFile::encodeName(system + systemFolderOf(browser)) + '\n';
        }
        list += "firefox " + QFile::encodeName(system + systemFolderOf(QStringLiteral("mozilla")))
                + "\nfirefox "
                + QFile::encodeName(system + QStringLiteral("/usr/lib/librewolf/nmh")) + '\n';
        return writeFile(data + QStringLiteral("/system-manifest-links"), list);
    }
    Placeholders values() const
    {
        return {{QStringLiteral("base"), base},
                {QStringLiteral("prefix"), prefix},
                {QStringLiteral("data"), data},
                {QStringLiteral("host"), host},
                {QStringLiteral("name"), hostName + QStringLiteral(".json")},
                {QStringLiteral("account"), account.name()}};
    }
    QString linkIn(const QString &browser) const
    {
        return system + systemFolderOf(browser) + u'/' + hostName + QStringLiteral(".json");
    }
    // The register program with `arguments`, from cwd; as root, or as the
    // account.
    Run registerForAll(const QString &program, const QStringList &arguments,
                       bool asTheAccount = false) const
    {
        QStringList command{QStringLiteral("-c"),
                            QStringLiteral("cd \"$1\" && shift && exec \"$@\""),
                            QStringLiteral("sh"), cwd};
        if (asTheAccount) {
            command += account.launcher();
        }
        command += QStringList{program} + filled(arguments, values());
        return run(QStringLiteral("/bin/sh"), command);
    }
    // Adds "link PATH" and "folder PATH" lines to the record registering
    // wrote.
    bool addToRecord(const QStringList &lines) const
    {
        const QString state = prefix + QStringLiteral("/state");
        QByteArray links = readFile(state + QStringLiteral("/made-links"));
        QByteArray made = readFile(state + QStringLiteral("/made-folders"));
        for (const QString &line : filled(lines, values())) {
            (line.startsWith(QLatin1String("link ")) ? links : made) +=
                QFile::encodeName(line.section(u' ', 1)) + '\0';
        }
        return writeFile(state + QStringLiteral("/made-links"), links)
               && writeFile(state + QStringLiteral("/made-folders"), made);
    }
    // Where the links registering made are not those of `linked`, or not
    // to a manifest naming the host, why; empty where they are.
    QString wrongLinks(const QStringList &linked) const
    {
        for (const QString &browser : systemBrowsers()) {
            const QFileInfo link(linkIn(browser));
            const bool ours =
                link.isSymLink()
                && QFile::encodeName(link.symLinkTarget()).startsWith(QFile::encodeName(data));
            if (ours != linked.contains(browser)) {
                return browser + QLatin1String(ours ? " is linked" : " is not linked");
            }
            if (ours && readJson(link.filePath()).value(QLatin1String("path")).toString() != host) {
                return browser + QStringLiteral(" leads to a manifest naming another host");
            }
        }
        return QFileInfo::exists(system + QStringLiteral("/usr/lib/librewolf"))
                   ? QStringLiteral("librewolf's folder was made")
                   : QString();
    }
};

// Runs `command` with `environment` and, over it, each "NAME=VALUE" of
// `assignments`, VALUE taken as printf's format: a row can give bytes that
// are not UTF-8 ("\\377"), which no QString holds.
Run runWith(const QProcessEnvironment &environment, const QStringList &assignments,
            const QStringList &command)
{
    const QString script = QStringLiteral("while [ \"$1\" != -- ]; do "
                                          "export \"${1%%=*}=$(printf \"${1#*=}\")\"; shift; "
                                          "done; shift; exec \"$@\"");
    return run(QStringLiteral("/bin/sh"),
               QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + assignments
                   + QStringList{QStringLiteral("--")} + command,
               environment);
}

// Which of `pieces`, filled in, `text` lacks; empty where it has them all.
QString missingFrom(const QByteArray &text, const QStringList &pieces, const Placeholders &values)
{
    for (const QString &piece : filled(pieces, values)) {
        if (!text.contains(piece.toUtf8())) {
            return piece + QStringLiteral(" is not in\n") + QString::fromUtf8(text);
        }
    }
    return {};
}
#endif

} // namespace

class TestRegistration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void extensionIds_data();
    void extensionIds();
    void install();
    void registerScript_data();
    void registerScript();
    void everyBrowser_data();
    void everyBrowser();
    void everyRowOfTheTable_data();
    void everyRowOfTheTable();
    void namedFolder();
    void flatpakWrapperReachesTheHost();
    void rootForAnotherAccount();
    void flatpakStepAsTheAccount_data();
    void flatpakStepAsTheAccount();
    void oddHomes_data();
    void oddHomes();
    void homeNotUtf8();
    void umaskPlaysNoPart();
    void throughSudo();
    void unregisterKeepsWhatIsNotOurs();
    void rootNeverFollowsAnotherAccountsLinks_data();
    void rootNeverFollowsAnotherAccountsLinks();
    void rootForItselfRefuses_data();
    void rootForItselfRefuses();
    void unregisterGoesByTheRecordNotByLinks();
    void forAllUsers_data();
    void forAllUsers();
    void forAllUsersChangesNothingWhenItFails_data();
    void forAllUsersChangesNothingWhenItFails();
    void registerWindows_data();
    void registerWindows();

private:
    QString m_registerScript;
};

void TestRegistration::initTestCase()
{
#ifdef Q_OS_UNIX
    // The staged install is the test fixture that runs first.
    m_registerScript = staged(QStringLiteral("usr/bin/ostrel-browser-tunnel-register"));
    // When this fails Qt Test runs none of the test functions, so a forgotten staged install shows
    // up as one clear failure with the path in it.
    QVERIFY2(QFileInfo(m_registerScript).isExecutable(), qPrintable(m_registerScript));
#endif
}

// In each row that must be refused one of the two lists stays valid, so the refusal can only come
// from the other one. The `error` column holds just a piece of the expected message.
void TestRegistration::extensionIds_data()
{
    QTest::addColumn<QString>("chromiumIds");
    QTest::addColumn<QString>("firefoxIds");
    QTest::addColumn<QString>("error"); // empty: accepted

    const QString chromium = QStringLiteral("abcdefghijklmnopabcdefghijklmnop");
    const QString firefox = QStringLiteral("browser-tunnel@ostrel.org");
    QTest::newRow("accepted") << chromium << firefox << QString();
    // The semicolon is CMake's own list separator, so each argument arrives in the script as a
    // list of two. The GUID in braces is the second form a Firefox id can take, beside the one
    // with an at sign.
    QTest::newRow("lists of several")
        << chromium + QStringLiteral(";ponmlkjihgfedcbaponmlkjihgfedcba")
        << firefox + QStringLiteral(";{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}") << QString();
    // Has the right length of 32, with only the last letter, q, out of the range a to p. The next
    // row is the reverse: the letters are all allowed, but 16 + 15 of them make 31.
    QTest::newRow("Chromium id with a letter past p")
        << QStringLiteral("abcdefghijklmnopabcdefghijklmnoq") << firefox
        << QStringLiteral("not a Chromium extension id");
    QTest::newRow("Chromium id of 31 letters")
        << QStringLiteral("abcdefghijklmnopabcdefghijklmno") << firefox
        << QStringLiteral("not a Chromium extension id");
    QTest::newRow("Chromium id in capitals")
        << chromium.toUpper() << firefox << QStringLiteral("not a Chromium extension id");
    // The origin is the form that a manifest holds, with the id inside it. The setting takes the
    // bare id, so the finished origin has to be refused.
    QTest::newRow("Chromium origin instead of an id")
        << QStringLiteral("chrome-extension://%1/").arg(chromium) << firefox
        << QStringLiteral("not a Chromium extension id");
    QTest::newRow("Firefox id without a domain")
        << chromium << QStringLiteral("browser-tunnel") << QStringLiteral("not a Firefox");
    QTest::newRow("Firefox GUID without braces")
        << chromium << QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")
        << QStringLiteral("not a Firefox");
    QTest::newRow("Firefox id with a quote")
        << chromium << QStringLiteral("a\"b@ostrel.org") << QStringLiteral("not a Firefox");
    QTest::newRow("no Chromium id") << QString() << firefox << QStringLiteral("is empty");
    QTest::newRow("no Firefox id") << chromium << QString() << QStringLiteral("is empty");
}

void TestRegistration::extensionIds()
{
#ifndef Q_OS_UNIX
    QSKIP("needs CMake and the Unix install layout; Windows has registerWindows");
#endif
    QFETCH(QString, chromiumIds);
    QFETCH(QString, firefoxIds);
    QFETCH(QString, error);

    // With -P CMake runs a script without configuring a project. The definitions have to come
    // before -P, since CMake only hands the script those that precede it.
    const Run check = run(QStringLiteral(OSTREL_CMAKE_COMMAND),
                          {QStringLiteral("-DCHROMIUM_IDS=") + chromiumIds,
                           QStringLiteral("-DFIREFOX_IDS=") + firefoxIds, QStringLiteral("-P"),
                           QStringLiteral(OSTREL_SOURCE_DIR)
                               + QStringLiteral("/tests/packaging/check_extension_ids.cmake")});
    // Both directions are checked by one comparison: a row without an error must exit with 0, and
    // a row with one must not. For an accepted row the search for the message below holds
    // trivially, because every text contains the empty string.
    QCOMPARE(check.exitCode == 0, error.isEmpty());
    // CMake wraps its messages; compare with the line breaks folded.
    QVERIFY2(QString::fromUtf8(check.errors).simplified().contains(error),
             check.errors.constData());
}

void TestRegistration::install()
{
#ifndef Q_OS_UNIX
    QSKIP("needs CMake and the Unix install layout; Windows has registerWindows");
#endif
    const QString hostPath = QStringLiteral("/usr/libexec/ostrel-browser-tunnel/"
                                            "ostrel-browser-tunnel-host");
    // The staged path is looked up here, while the manifests are compared further down with
    // `hostPath` itself. Together the two checks say that the file the manifests name will be
    // there once the stage becomes the root of a system.
    QVERIFY(QFileInfo(staged(hostPath)).isExecutable());
    QVERIFY(QFileInfo(m_registerScript).isExecutable());
    // Browsers accept only lower-case letters, digits, underscores and dots in a host's name, with
    // no dot at either end and no two in a row. "org.a_b.c1" matches, "org..a" and "Org.a" do not.
    QVERIFY(QRegularExpression(QStringLiteral("^[a-z0-9_]+(\\.[a-z0-9_]+)*$"))
                .match(hostName)
                .hasMatch());

    // Every folder for all users of the table, and the copies the register
    // program hands out.
    const QString libraryFolder = QFileInfo::exists(staged(QStringLiteral("usr/lib64/mozilla")))
                                      ? QStringLiteral("/usr/lib64")
                                      : QStringLiteral("/usr/lib");
    const QStringList chromiumFamily =
        systemManifestDirs(false, libraryFolder)
        + QStringList{QStringLiteral("usr/share/ostrel-browser-tunnel/chromium")};
    const QStringList firefox =
        systemManifestDirs(true, libraryFolder)
        + QStringList{QStringLiteral("usr/share/ostrel-browser-tunnel/firefox")};
    // One folder is asked for by name as a check on the computed list itself. Without it a mistake
    // in the filtering could shorten the list, and the loop would pass over fewer folders without
    // anyone noticing.
    QVERIFY(chromiumFamily.contains(QStringLiteral("etc/thorium/native-messaging-hosts")));
    for (const QString &dir : chromiumFamily + firefox) {
        const QJsonObject manifest =
            readJson(staged(dir + QLatin1Char('/') + hostName + QStringLiteral(".json")));
        QCOMPARE(manifest.value(QLatin1String("name")).toString(), hostName);
        QCOMPARE(manifest.value(QLatin1String("type")).toString(), QStringLiteral("stdio"));
        // The path the browser will run, without the staging folder.
        QCOMPARE(manifest.value(QLatin1String("path")).toString(), hostPath);
        // The family decides which key must be there: Chromium browsers go by allowed_origins,
        // Firefox by allowed_extensions. The key of the other family must be absent, which catches
        // a manifest installed in a folder of the wrong family.
        const bool chromium = chromiumFamily.contains(dir);
        const QJsonArray allowed =
            manifest.value(QLatin1String(chromium ? "allowed_origins" : "allowed_extensions"))
                .toArray();
        QVERIFY2(!allowed.isEmpty(), qPrintable(dir));
        QVERIFY(
            !manifest.contains(QLatin1String(chromium ? "allowed_extensions" : "allowed_origins")));
        for (const QJsonValue &entry : allowed) {
            if (chromium) {
                // The slash at the end is part of the origin, and the pattern is anchored at both
                // ends, so an origin without it or with a path after it fails. Firefox ids are
                // only required to be present.
                QVERIFY(QRegularExpression(QStringLiteral("^chrome-extension://[a-p]{32}/$"))
                            .match(entry.toString())
                            .hasMatch());
            }
        }
    }

    // Anyone can load an unpacked extension with the test extension's key.
    for (const QString &file : filesBelow(staged(QString()))) {
        // The file's bytes are searched, whatever its type, so the id would also be found inside a
        // program or script and not just in a manifest.
        QVERIFY2(!readFile(staged(file)).contains(testExtensionId.toLatin1()), qPrintable(file));
    }
}

// The exit statuses follow one scheme: 0 when the wanted state is reached, which includes having
// nothing to remove; 1 when registering is not possible; 2 for wrong usage. `registeredBefore`
// makes the test register once beforehand, and `registeredAfter` says which of the two end states
// is checked.
void TestRegistration::registerScript_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("hostInstalled");
    QTest::addColumn<bool>("registeredBefore");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("registeredAfter");

    const QStringList registerArgs;
    const QStringList unregister{QStringLiteral("--unregister")};
    QTest::newRow("register") << registerArgs << true << false << 0 << true;
    QTest::newRow("register again") << registerArgs << true << true << 0 << true;
    QTest::newRow("unregister") << unregister << true << true << 0 << false;
    QTest::newRow("unregister what is not there") << unregister << true << false << 0 << false;
    QTest::newRow("host not installed") << registerArgs << false << false << 1 << false;
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--everyone")} << true << false << 2 << false;
    QTest::newRow("--version writes nothing")
        << QStringList{QStringLiteral("--version")} << true << false << 0 << false;
    QTest::newRow("--help writes nothing")
        << QStringList{QStringLiteral("--help")} << true << false << 0 << false;
    QTest::newRow("--dry-run writes nothing")
        << QStringList{QStringLiteral("--dry-run")} << true << false << 0 << false;
    QTest::newRow("--dry-run removes nothing")
        << QStringList{QStringLiteral("--unregister"), QStringLiteral("--dry-run")} << true << true
        << 0 << true;
    // The valid --unregister comes before the unknown option, and the manifests must still be
    // there afterwards. The program therefore has to go through all its arguments before it acts
    // on the first.
    QTest::newRow("unknown option changes nothing")
        << QStringList{QStringLiteral("--unregister"), QStringLiteral("-x")} << true << true << 2
        << true;
}

void TestRegistration::registerScript()
{
#ifndef Q_OS_UNIX
    QSKIP("needs CMake and the Unix install layout; Windows has registerWindows");
#endif
    QFETCH(QStringList, arguments);
    QFETCH(bool, hostInstalled);
    QFETCH(bool, registeredBefore);
    QFETCH(int, exitCode);
    QFETCH(bool, registeredAfter);

    // Manifests that name a host that exists, or one that does not.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString home = work.filePath(QStringLiteral("home"));
    // Both cases write proper manifests; they differ only in whether the path inside leads to a
    // file. "gone" is never created, so the refusal has to come from a look at the host itself.
    const QString manifests =
        writeManifests(work.filePath(QStringLiteral("manifests")),
                       hostInstalled ? hostForAll() : work.filePath(QStringLiteral("gone")));
    QVERIFY(QDir().mkpath(home));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    // With SUDO_USER set, the program registers for that account in its home from the account
    // database and not in HOME, as throughSudo shows. Were it left in place, a test run started
    // through sudo would write outside the temporary folder.
    environment.remove(QStringLiteral("SUDO_USER"));
    const auto registerScript = [&](const QStringList &extra) {
        return run(m_registerScript,
                   extra + QStringList{QStringLiteral("--manifest-dir"), manifests}, environment);
    };
    // The earlier registration uses the same manifests and home and has to succeed, or the rows
    // about unregistering and registering again would be testing an empty home.
    if (registeredBefore) {
        QCOMPARE(registerScript({}).exitCode, 0);
    }

    const Run result = registerScript(arguments);
    QCOMPARE(result.exitCode, exitCode);
    if (arguments.contains(QStringLiteral("--dry-run"))) {
        // It says what it would do, for every manifest; unregistering, also
        // the folders registering made and the record of them.
        const QByteArray manifestLine =
            (registeredBefore ? QStringLiteral("would remove ") : QStringLiteral("would write "))
                .toUtf8();
        qsizetype manifestLines = 0;
        for (const QByteArray &line : result.output.split('\n')) {
            // Each matching line adds 1. Asking for ".json" at the end leaves out the lines for
            // the record and for the folders, which also start with "would remove " when
            // unregistering.
            manifestLines += line.startsWith(manifestLine) && line.endsWith(".json");
        }
        QCOMPARE(manifestLines, qsizetype(userManifestDirs().size()));
        if (registeredBefore) {
            QVERIFY2(result.output.contains(
                         (QStringLiteral("would remove ") + home + u'/' + createdFolders).toUtf8()),
                     result.output.constData());
            QVERIFY2(result.output.contains((QStringLiteral("would remove the folder ") + home
                                             + QStringLiteral("/.mozilla"))
                                                .toUtf8()),
                     result.output.constData());
        }
    }

    // The home was empty when it was created, so an empty listing, folders included, shows that a
    // refused, dry or undone run left nothing behind.
    if (!registeredAfter) {
        QCOMPARE(everythingBelow(home), QStringList()); // no file, and no folder made for one
        return;
    }
    QStringList expected{createdFolders};
    for (const QString &dir : userManifestDirs()) {
        const QString manifest = dir + QLatin1Char('/') + hostName + QStringLiteral(".json");
        expected.append(manifest);
        // The table's Firefox folder in the home starts with .mozilla, and this decides which of
        // the two source manifests the copy is compared with. The comparison is byte for byte: for
        // these browsers the program copies the manifest and does not build a new one.
        const bool firefox = dir.startsWith(QLatin1String(".mozilla"));
        QCOMPARE(readFile(home + QLatin1Char('/') + manifest),
                 readFile(manifests + QLatin1String(firefox ? "/firefox/" : "/chromium/") + hostName
                          + QStringLiteral(".json")));
        // A run that ends in a usage error leaves the earlier manifests in place but does not list
        // them, so the output is only searched after success. A dry run passes as well, since its
        // "would remove" lines hold the same paths.
        if (exitCode == 0) {
            QVERIFY2(result.output.contains((home + QLatin1Char('/') + manifest).toUtf8()),
                     result.output.constData()); // each place written is reported
        }
    }
    expected.sort();
    QCOMPARE(filesBelow(home), expected);
}

void TestRegistration::everyBrowser_data()
{
    QTest::addColumn<QStringList>("made");     // in the home before: "x/" a folder, "x" a file
    QTest::addColumn<QStringList>("blockers"); // "path" a file, "path>target" a link
    QTest::addColumn<QString>("configHome");   // this variable set to ~/xdg
    QTest::addColumn<QStringList>("written");  // manifests and wrappers expected
    QTest::addColumn<int>("exitCode");

    // The Chromium-family browsers registered before they are installed.
    const auto manifestsIn = [](const QString &config) -> QStringList {
        // `config` is used for both configuration homes. That suits a run where XDG_CONFIG_HOME
        // moves all of these browsers; for CHROME_CONFIG_HOME, which moves only some, the list is
        // adjusted further down.
        QStringList written;
        for (const BrowserRow &row : browserRows) {
            if (row.always && !row.firefox) {
                written.append(tablePath(QString::fromUtf8(row.userFolder), row, config, config)
                               + u'/' + hostName + QStringLiteral(".json"));
            }
        }
        return written;
    };
    const QString firefox =
        QStringLiteral(".mozilla/native-messaging-hosts/") + hostName + QStringLiteral(".json");
    // What registering writes for a home without any browser in it. The rows below add to this
    // list or take from it, so it is the base for all of them.
    const QStringList stable = manifestsIn(QStringLiteral(".config")) + QStringList{firefox};
    const auto in = [](const QString &folder) -> QString {
        return folder + QStringLiteral("/NativeMessagingHosts/") + hostName
               + QStringLiteral(".json");
    };

    QTest::newRow("stable channels") << QStringList() << QStringList() << QString() << stable << 0;
    QTest::newRow("XDG_CONFIG_HOME")
        << QStringList() << QStringList() << QStringLiteral("XDG_CONFIG_HOME")
        << manifestsIn(QStringLiteral("xdg")) + QStringList{firefox} << 0;
    // Only Chrome (every channel) and Chromium follow CHROME_CONFIG_HOME.
    QStringList chromes = stable;
    // ".config/google-chrome/NativeMessagingHosts/..." becomes
    // "xdg/google-chrome/NativeMessagingHosts/...", and the same for chromium. Entries such as
    // microsoft-edge do not match and stay under .config.
    chromes.replaceInStrings(
        QRegularExpression(QStringLiteral("^\\.config/(chromium|google-chrome)")),
        QStringLiteral("xdg/\\1"));
    // The beta channel's Local State lies under xdg here, and its manifest is expected beside it.
    // This shows that the moved folder is also where the program looks for channels that have run.
    QTest::newRow("CHROME_CONFIG_HOME")
        << QStringList{QStringLiteral("xdg/google-chrome-beta/Local State")} << QStringList()
        << QStringLiteral("CHROME_CONFIG_HOME")
        << chromes + QStringList{in(QStringLiteral("xdg/google-chrome-beta"))} << 0;
    // A channel is there once it has run: its Local State proves it, a
    // bare folder does not.
    QTest::newRow("other channels where they have run")
        << QStringList{QStringLiteral(".config/google-chrome-beta/Local State"),
                       QStringLiteral(".config/microsoft-edge-dev/Local State"),
                       QStringLiteral(".config/BraveSoftware/Brave-Browser-Nightly/Local State"),
                       QStringLiteral(".config/vivaldi-snapshot/Local State"),
                       QStringLiteral(".config/google-chrome-unstable/")}
        << QStringList() << QString()
        << stable
               + QStringList{in(QStringLiteral(".config/google-chrome-beta")),
                             in(QStringLiteral(".config/microsoft-edge-dev")),
                             in(QStringLiteral(".config/BraveSoftware/Brave-Browser-Nightly")),
                             in(QStringLiteral(".config/vivaldi-snapshot"))}
        << 0;
    // Each Flatpak browser in the next row adds two files, a manifest in the folder it reads and
    // this wrapper, to which the manifest points. Having the application's folder is enough to
    // count as installed, no Local State is needed.
    const QString wrapper =
        QStringLiteral("/data/ostrel-browser-tunnel/ostrel-browser-tunnel-host");
    QTest::newRow("Flatpak browsers")
        << QStringList{QStringLiteral(".var/app/org.chromium.Chromium/"),
                       QStringLiteral(".var/app/org.mozilla.firefox/")}
        << QStringList() << QString()
        << stable
               + QStringList{in(QStringLiteral(".var/app/org.chromium.Chromium/config/chromium")),
                             QStringLiteral(".var/app/org.chromium.Chromium") + wrapper,
                             QStringLiteral(".var/app/org.mozilla.firefox/.mozilla/"
                                            "native-messaging-hosts/")
                                 + hostName + QStringLiteral(".json"),
                             QStringLiteral(".var/app/org.mozilla.firefox") + wrapper}
        << 0;
    // What cannot be written is reported and the rest still written; a
    // folder left read-only would not stop root, so these stand for it.
    QStringList rest = stable;
    // The later entry is removed first, because removing index 1 would shift the other one down.
    // Both indexes follow the order of the rows in the browser table, so a change in that order
    // has to be carried over here.
    rest.removeAt(2); // microsoft-edge
    rest.removeAt(1); // google-chrome
    // Chrome's manifest folder is a link to nowhere, and a file sits where Edge's folder should
    // be. Both count as failures and give exit status 1, while the manifests left in `rest` must
    // still be written.
    QTest::newRow("a dangling link and a file in the way stop nothing else")
        << QStringList{QStringLiteral(".config/google-chrome/")}
        << QStringList{QStringLiteral(".config/google-chrome/NativeMessagingHosts>gone"),
                       QStringLiteral(".config/microsoft-edge")}
        << QString() << rest << 1;
}

void TestRegistration::everyBrowser()
{
#ifndef Q_OS_UNIX
    QSKIP("the Unix register script");
#endif
    QFETCH(QStringList, made);
    QFETCH(QStringList, blockers);
    QFETCH(QString, configHome);
    QFETCH(QStringList, written);
    QFETCH(int, exitCode);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString home = work.filePath(QStringLiteral("home"));
    const QString manifests =
        writeManifests(work.filePath(QStringLiteral("manifests")), hostForAll());
    QStringList madeFiles;
    for (const QString &path : made) {
        // The trailing slash tells a folder from a file. Only files are kept in `madeFiles`,
        // because the list they are added to later comes from filesBelow, which does not show
        // folders.
        if (path.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(home + QLatin1Char('/') + path));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(home + QLatin1Char('/') + path).path()));
            QVERIFY(writeFile(home + QLatin1Char('/') + path, "{}"));
            madeFiles.append(path);
        }
    }
    QStringList blockerFiles;
    for (const QString &blocker : blockers) {
        // For ".config/x>gone" the first section is the path and the second the link's target.
        // Text without ">" is all in the first section, so plain files take the same way through
        // this line.
        const QString path = home + QLatin1Char('/') + blocker.section(QLatin1Char('>'), 0, 0);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (blocker.contains(QLatin1Char('>'))) {
            QVERIFY(QFile::link(blocker.section(QLatin1Char('>'), 1), path));
        } else {
            QVERIFY(writeFile(path, "in the way"));
            blockerFiles.append(blocker);
        }
    }

    // Taken after the browsers' folders and the blockers are in place but before the program has
    // run. It is the state that unregistering has to restore exactly.
    const QStringList before = everythingBelow(home);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    // These variables are cleared so that a setting of the machine that runs the test cannot move
    // the manifests. The one a row asks for is put back just below, pointing into the temporary
    // home.
    environment.remove(QStringLiteral("SUDO_USER"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("CHROME_CONFIG_HOME"));
    if (!configHome.isEmpty()) {
        environment.insert(configHome, home + QStringLiteral("/xdg"));
    }
    const QStringList manifestDir{QStringLiteral("--manifest-dir"), manifests};
    const Run registered = run(m_registerScript, manifestDir, environment);
    QCOMPARE(registered.exitCode, exitCode);
    // Everything written, everything the test put there and the record have to add up to the whole
    // listing. An extra manifest, such as one for a channel that has only a bare folder, fails the
    // comparison just like one that was not written.
    QStringList expected = written + blockerFiles + madeFiles + QStringList{createdFolders};
    expected.sort();
    QCOMPARE(filesBelow(home), expected);
    for (const QString &file : written) {
        // Wrappers are recognised by their name's ending in "-host" and need no line of their own;
        // for them it is enough that the file listing above contains them.
        QVERIFY2(registered.output.contains((home + QLatin1Char('/') + file).toUtf8())
                     || file.endsWith(QLatin1String("-host")),
                 registered.output.constData()); // each manifest written is reported
    }
    if (exitCode != 0) {
        for (const QString &blocker : blockers) {
            // For ".config/google-chrome/NativeMessagingHosts>gone" the part before ">" is cut at
            // the slashes, and field 1 is "google-chrome". The error output must name that
            // browser's folder, for each of the blockers.
            QVERIFY2(registered.errors.contains(blocker.section(QLatin1Char('>'), 0, 0)
                                                    .section(QLatin1Char('/'), 1, 1)
                                                    .toUtf8()),
                     registered.errors.constData()); // each failure is reported
        }
    }

    // Unregistering takes away all of it, wrappers and the folders made for
    // them included, and nothing else.
    const Run unregistered = run(
        m_registerScript, QStringList{QStringLiteral("--unregister")} + manifestDir, environment);
    // The status is 0 also in the row with the blockers: what stood in the way of registering is
    // no failure for taking things away, and the blockers themselves must survive.
    QCOMPARE(unregistered.exitCode, 0);
    QCOMPARE(everythingBelow(home), before);
}

void TestRegistration::everyRowOfTheTable_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("installed"); // a file made in the home, or "program:" on PATH
    // For a Flatpak application that can start hosts through
    // xdg-native-messaging-proxy: "used" (its version and the proxy
    // installed), "too old" (a version before), "not installed" (the proxy).
    QTest::addColumn<QString>("proxy");

    // The row travels as its index, and everyRowOfTheTable looks it up in browserRows again. The
    // index therefore counts every row, also one that adds no test.
    int index = 0;
    for (const BrowserRow &row : browserRows) {
        for (const QString &file : tableList(row.installed)) {
            QTest::addRow("%s: %s", row.name, qPrintable(file)) << index << file << QString();
            // The field is a C string, so this asks whether it has any content. Such a row is
            // tested four times for each way of being installed: once without any version file or
            // proxy, then in the three combinations.
            if (*row.proxySince) {
                for (const char *proxy : {"used", "too old", "not installed"}) {
                    QTest::addRow("%s: %s, proxy %s", row.name, qPrintable(file), proxy)
                        << index << file << QString::fromLatin1(proxy);
                }
            }
        }
        for (const QString &program : tableList(row.programs)) {
            QTest::addRow("%s: %s on PATH", row.name, qPrintable(program))
                << index << QStringLiteral("program:") + program << QString();
        }
        ++index;
    }
}

// Each row of the browser table, its browser installed in each of its
// ways: registering writes a manifest where that browser reads, and the
// doctor finds the browser installed, finds that manifest and gets the
// host's answer through it. The per-user folder comes first in every
// browser's order, so the system's own folders cannot stand in for it.
void TestRegistration::everyRowOfTheTable()
{
#ifndef Q_OS_UNIX
    QSKIP("the Unix register script and doctor");
#endif
    QFETCH(int, row);
    QFETCH(QString, installed);
    QFETCH(QString, proxy);
    const BrowserRow &browser = browserRows[row];

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString home = work.filePath(QStringLiteral("home"));
    const QString bin = work.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString manifests =
        writeManifests(work.filePath(QStringLiteral("manifests")), hostForAll());
    if (installed.startsWith(QLatin1String("program:"))) {
        const QString program = bin + u'/' + installed.mid(8);
        QVERIFY(writeFile(program, "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    } else {
        const QString file = home + u'/' + tablePath(installed, browser);
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        if (QLatin1String(browser.flatpak).isEmpty()) {
            QVERIFY(writeFile(file, "{}"));
        } else {
            QVERIFY(QDir().mkpath(file)); // Flatpak's application folder
        }
    }

    // The proxy as installed for the session, and the application's version
    // as Flatpak installs it, in the home.
    const QStringList proxySince = tableList(browser.proxySince);
    if (!proxy.isEmpty()) {
        const int version = proxySince.value(0).toInt() - (proxy == QLatin1String("too old"));
        const QString versionFile =
            home + QStringLiteral("/.local/share/flatpak/app/") + QLatin1String(browser.flatpak)
            + QStringLiteral("/current/active/files/") + proxySince.value(1);
        QVERIFY(QDir().mkpath(QFileInfo(versionFile).path()));
        QVERIFY(writeFile(versionFile, "[App]\nVersion=" + QByteArray::number(version) + ".0.1\n"));
        const QString services = home + QStringLiteral("/.local/share/dbus-1/services");
        if (proxy != QLatin1String("not installed")) {
            QVERIFY(QDir().mkpath(services));
            QVERIFY(writeFile(services + u'/' + QLatin1String(nativeMessagingProxyService)
                                  + QStringLiteral(".service"),
                              "[D-BUS Service]\n"));
        }
    }
    const bool throughProxy = proxy == QLatin1String("used");
    if (*browser.flatpak) {
        // Installed as Flatpak installs it, with the right on the session bus
        // that its way of starting the host needs, so that the doctor, which
        // reads that right, reaches the host as the browser would.
        const QString metadata = home + QStringLiteral("/.local/share/flatpak/app/")
                                 + QLatin1String(browser.flatpak)
                                 + QStringLiteral("/current/active/metadata");
        QVERIFY(QDir().mkpath(QFileInfo(metadata).path()));
        QVERIFY(writeFile(metadata, "[Application]\nname=" + QByteArray(browser.flatpak)
                                        + "\n\n[Session Bus Policy]\n"
                                        + (throughProxy ? "org.freedesktop.NativeMessagingProxy"
                                                        : "org.freedesktop.Flatpak")
                                        + "=talk\n"));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    // Only the home's services: not the proxy of the machine running this.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), work.filePath(QStringLiteral("none")));
    for (const char *name :
         {"SUDO_USER", "XDG_CONFIG_HOME", "CHROME_CONFIG_HOME", "XDG_DATA_HOME"}) {
        environment.remove(QLatin1String(name));
    }
    const Run registered =
        run(m_registerScript, {QStringLiteral("--manifest-dir"), manifests}, environment);
    QCOMPARE(registered.exitCode, 0);
    const QString folder = throughProxy ? tableList(browser.proxyFolders).value(0)
                                        : QString::fromUtf8(browser.userFolder);
    const QString manifest =
        home + u'/' + tablePath(folder, browser) + u'/' + hostName + QStringLiteral(".json");
    if (*browser.flatpak) {
        // Through the proxy the manifest names the host itself; otherwise
        // our wrapper, and the right it needs is named.
        const QString wrapper = flatpakWrapper(home, QLatin1String(browser.flatpak));
        QCOMPARE(QFileInfo::exists(wrapper), !throughProxy);
        QCOMPARE(readJson(manifest).value(QLatin1String("path")).toString(),
                 throughProxy ? hostForAll() : wrapper);
        QCOMPARE(registered.output.contains("starts hosts through xdg-native-messaging-proxy"),
                 throughProxy);
        QCOMPARE(registered.output.contains("Installing xdg-native-messaging-proxy"),
                 proxy == QLatin1String("not installed"));
        // The right it has already, it is not told to get.
        QCOMPARE(registered.output.contains("may already run programs outside its sandbox"),
                 !throughProxy);
        QVERIFY(!registered.output.contains("flatpak override"));
    }
    const QJsonObject written = readJson(manifest);
    QCOMPARE(written.value(QLatin1String("name")).toString(), hostName);
    QCOMPARE(written.contains(QLatin1String("allowed_extensions")), browser.firefox);

    QJsonObject report;
    for (const QJsonValue &entry : doctorBrowsers(environment, {})) {
        if (entry.toObject().value(QLatin1String("browser")).toString()
            == QLatin1String(browser.name)) {
            report = entry.toObject();
        }
    }
    QVERIFY2(report.value(QLatin1String("installed")).toBool(),
             QJsonDocument(report).toJson().constData());
    QCOMPARE(report.value(QLatin1String("manifest")).toString(), manifest);
    QVERIFY2(report.value(QLatin1String("hostResponds")).toBool(),
             QJsonDocument(report).toJson().constData());
    QCOMPARE(report.value(QLatin1String("problems")).toArray(), QJsonArray());
    QCOMPARE(report.value(QLatin1String("startsHostsThrough")).toString(),
             throughProxy ? QStringLiteral("xdg-native-messaging-proxy") : QString());

    const Run unregistered = run(
        m_registerScript,
        {QStringLiteral("--unregister"), QStringLiteral("--manifest-dir"), manifests}, environment);
    QCOMPARE(unregistered.exitCode, 0);
    QVERIFY2(!QFileInfo::exists(manifest), unregistered.output.constData());
}

// A folder the user names, for a browser started with --user-data-dir:
// registered, checked by the doctor and unregistered again, with the
// folders made for it.
void TestRegistration::namedFolder()
{
#ifndef Q_OS_UNIX
    QSKIP("the Unix register script and doctor");
#endif
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString home = work.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    const QString manifests =
        writeManifests(work.filePath(QStringLiteral("manifests")), hostForAll());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("SUDO_USER"));
    const QString profile = work.filePath(QStringLiteral("portable/profile"));
    const QString folder = profile + QStringLiteral("/NativeMessagingHosts");

    // Both kinds use the same folder one after the other. The second round only works on a clean
    // start, so the first must have taken away its manifest and its folders.
    for (const QString &kind : {QStringLiteral("chromium"), QStringLiteral("firefox")}) {
        const QStringList options{QStringLiteral("--folder"),       folder,
                                  QStringLiteral("--kind"),         kind,
                                  QStringLiteral("--manifest-dir"), manifests};
        const Run registered = run(m_registerScript, options, environment);
        QCOMPARE(registered.exitCode, 0);
        // The profile folder did not exist, so registering has to make the whole way down to it.
        // Besides the manifest nothing may appear there: the record of the folders made is kept in
        // the home, as the next comparison shows.
        QCOMPARE(filesBelow(work.filePath(QStringLiteral("portable"))),
                 QStringList{QStringLiteral("profile/NativeMessagingHosts/") + hostName
                             + QStringLiteral(".json")});
        QCOMPARE(filesBelow(home), QStringList{createdFolders}); // nothing else written
        const QJsonObject manifest = readJson(folder + u'/' + hostName + QStringLiteral(".json"));
        QCOMPARE(manifest.contains(QLatin1String("allowed_extensions")),
                 kind == QLatin1String("firefox"));

        const QJsonArray browsers = doctorBrowsers(
            environment, {QStringLiteral("--folder"), folder, QStringLiteral("--kind"), kind});
        // With a folder named, the doctor reports on that folder and not on the browsers of the
        // table. The size is checked first because taking the first element of an empty array is
        // not allowed.
        QCOMPARE(browsers.size(), 1);
        const QJsonObject report = browsers.first().toObject();
        QVERIFY2(report.value(QLatin1String("hostResponds")).toBool(),
                 QJsonDocument(report).toJson().constData());
        QCOMPARE(report.value(QLatin1String("problems")).toArray(), QJsonArray());

        const Run unregistered = run(
            m_registerScript, QStringList{QStringLiteral("--unregister")} + options, environment);
        QCOMPARE(unregistered.exitCode, 0);
        // "portable" itself was made by registering, so it must disappear along with the two
        // folders inside it, although none of them lies in the home.
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("portable"))));
        QCOMPARE(everythingBelow(home), QStringList()); // the record's folders too
    }
    // Either option alone is a usage error.
    QCOMPARE(run(m_registerScript, {QStringLiteral("--folder"), folder}, environment).exitCode, 2);
}

void TestRegistration::flatpakWrapperReachesTheHost()
{
#ifndef Q_OS_UNIX
    QSKIP("Flatpak is Linux's");
#endif
    // The whole chain: the Flatpak browser's manifest, its wrapper, a
    // stand-in flatpak-spawn that runs the command outside (here: as it is),
    // and the host answering a ping.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString home = work.filePath(QStringLiteral("home"));
    const QString app = home + QStringLiteral("/.var/app/org.chromium.Chromium");
    QVERIFY(QDir().mkpath(app));
    const QString bin = work.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString spawn = bin + QStringLiteral("/flatpak-spawn");
    // This script takes the place of flatpak-spawn. It insists on --host as the first argument and
    // ends with status 97 without it, so a wrapper that asked for something else fails in a
    // recognisable way. After the shift it becomes the command itself, which keeps input and
    // output connected to the test.
    QVERIFY(writeFile(spawn, "#!/bin/sh\n[ \"$1\" = --host ] || exit 97\nshift\nexec \"$@\"\n"));
    QVERIFY(QFile::setPermissions(spawn, QFile::permissions(spawn) | QFileDevice::ExeOwner));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("SUDO_USER"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    const QString manifests =
        writeManifests(work.filePath(QStringLiteral("manifests")), hostForAll());
    const Run registered =
        run(m_registerScript, {QStringLiteral("--manifest-dir"), manifests}, environment);
    QCOMPARE(registered.exitCode, 0);
    // It tells what right the browser needs, and what that right gives it.
    QVERIFY(registered.output.contains(
        "flatpak override --user --talk-name=org.freedesktop.Flatpak org.chromium.Chromium"));
    QVERIFY(registered.output.contains("any program"));

    const QJsonObject manifest =
        readJson(app + QStringLiteral("/config/chromium/NativeMessagingHosts/") + hostName
                 + QStringLiteral(".json"));
    QCOMPARE(manifest.value(QLatin1String("name")).toString(), hostName);
    const QString wrapper = manifest.value(QLatin1String("path")).toString();
    // The path must lie in the application's own data folder. The host's real location could not
    // be used here, as a Flatpak browser does not see it.
    QVERIFY2(wrapper.startsWith(app + QStringLiteral("/data/")), qPrintable(wrapper));

    QProcess browser;
    // The folder is put on PATH only after registering, so only the wrapper runs with it. It comes
    // first, so that a flatpak-spawn of the machine is not picked up instead.
    environment.insert(QStringLiteral("PATH"),
                       bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    browser.setProcessEnvironment(environment);
    // Started as a browser of the Chromium family does it, with the extension's origin as the
    // argument. The wrapper has to pass this on to the host.
    browser.start(wrapper,
                  {QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop/")});
    QVERIFY(browser.waitForStarted());
    browser.write(frame(requestBody(QStringLiteral("1"), QStringLiteral("ping"))));
    // End of input is how a browser tells a native host that it is finished. The host must then
    // end by itself within the time limit and with status 0.
    browser.closeWriteChannel();
    QVERIFY(browser.waitForFinished(30000));
    QCOMPARE(browser.exitCode(), 0);
    // All output is compared with one framed answer. A single line printed by the wrapper would
    // put the framing out of step for a browser, and it fails the test here.
    QCOMPARE(browser.readAllStandardOutput(), frame(pongBody(QStringLiteral("1"))));
}

void TestRegistration::rootForAnotherAccount()
{
#ifdef Q_OS_UNIX
    const QString unavailable = ThrowawayAccount::unavailable();
    if (!unavailable.isEmpty()) {
        QSKIP(qPrintable(unavailable));
    }
    // As su -p or doas leave it: root, no SUDO_USER, and a HOME that belongs
    // to another account. The writes must be that account's, so that no
    // link of theirs can lead root's writes anywhere.
    QTemporaryDir shared(QStringLiteral("/tmp/ostrel-home-XXXXXX"));
    QVERIFY(shared.isValid());
    const QString manifests = installForAll(shared);
    QVERIFY(!manifests.isEmpty());
    ThrowawayAccount account;
    QVERIFY(account.make(QStringLiteral("home"), shared.filePath(QStringLiteral("home"))));
    const QString home = account.home();
    const QStringList before = filesBelow(home);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("SUDO_USER"));
    const QStringList manifestDir{QStringLiteral("--manifest-dir"), manifests};
    const Run registered = run(m_registerScript, manifestDir, environment);
    QVERIFY2(registered.exitCode == 0, registered.errors.constData());
    QStringList files = filesBelow(home);
    for (const QString &file : before) {
        files.removeOne(file);
    }
    QCOMPARE(files.size(), 7); // six manifests and the note of the folders made
    for (const QString &file : std::as_const(files)) {
        QCOMPARE(QFileInfo(home + QLatin1Char('/') + file).ownerId(), account.uid());
    }

    // A SUDO_USER who is nobody here is a plain error, in the script's name.
    environment.insert(QStringLiteral("SUDO_USER"), QStringLiteral("no-such-user-ostrel"));
    const Run unknown = run(m_registerScript, manifestDir, environment);
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY2(unknown.errors.startsWith("ostrel-browser-tunnel-register: "),
             unknown.errors.constData());
#else
    QSKIP("the Unix register script");
#endif
}

void TestRegistration::flatpakStepAsTheAccount_data()
{
    QTest::addColumn<bool>("throughSudo"); // else with the account's HOME, as su -p leaves it

    QTest::newRow("another account's HOME") << false;
    QTest::newRow("through sudo") << true;
}

// Root registering for another account runs flatpak as that account, with
// the account's own HOME, USER and LOGNAME, a PATH of the system's, and
// nothing else of root's environment: no secret of root's, not root's PATH.
void TestRegistration::flatpakStepAsTheAccount()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, throughSudo);
    const QString unavailable = ThrowawayAccount::unavailable();
    if (!unavailable.isEmpty()) {
        QSKIP(qPrintable(unavailable));
    }
    QTemporaryDir shared(QStringLiteral("/tmp/ostrel-flatpak-XXXXXX"));
    QVERIFY(shared.isValid());
    const QString manifests = installForAll(shared);
    QVERIFY(!manifests.isEmpty());
    ThrowawayAccount account;
    QVERIFY(account.make(QStringLiteral("fp"), shared.filePath(QStringLiteral("home"))));
    QVERIFY(account.run(QStringLiteral("mkdir -p .var/app/org.chromium.Chromium")));
    // A stand-in flatpak, first on root's PATH, that records who runs it,
    // with what arguments and what environment, as it was started, whether
    // in a session of its own (away from root's terminal) and whether it
    // holds the descriptor 9 that root's caller left open.
    const QString bin = shared.filePath(QStringLiteral("bin"));
    const QString record = shared.filePath(QStringLiteral("record"));
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(writeFile(bin + QStringLiteral("/flatpak"),
                      QStringLiteral("#!/bin/sh\n{ id -u; echo \"$*\"; tr '\\0' '\\n' "
                                     "</proc/$$/environ | grep -v '^LANG=' | sort; "
                                     "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo own "
                                     "session; [ ! -e /proc/$$/fd/9 ] || echo descriptor 9; "
                                     "} >'%1'\n")
                          .arg(record)
                          .toUtf8()));
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/flatpak"), OpenToAll));
    QVERIFY(QFile::setPermissions(bin, OpenToAll));
    QVERIFY(writeFile(record, {}));
    QVERIFY(QFile::setPermissions(record, WritableByAll));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("CHROME_CONFIG_HOME"));
    environment.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    environment.insert(QStringLiteral("OSTREL_ROOTS_OWN"), QStringLiteral("secret"));
    environment.insert(QStringLiteral("TMPDIR"), shared.path());
    if (throughSudo) {
        environment.insert(QStringLiteral("SUDO_USER"), account.name());
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/root"));
    } else {
        environment.remove(QStringLiteral("SUDO_USER"));
        environment.insert(QStringLiteral("HOME"), account.home());
    }
    // Root's caller leaves a descriptor open on a file only root may read.
    const QString secret = shared.filePath(QStringLiteral("secret"));
    QVERIFY(writeFile(secret, "root's alone\n"));
    const Run registered =
        run(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("exec 9<\"$0\" && exec \"$@\""), secret,
             m_registerScript, QStringLiteral("--manifest-dir"), manifests,
             QStringLiteral("--allow-flatpak-spawn")},
            environment);
    QVERIFY2(registered.exitCode == 0, registered.errors.constData());
    QVERIFY2(registered.output.contains("  (done)"), registered.output.constData());
    const QByteArray name = QFile::encodeName(account.name());
    QCOMPARE(readFile(record),
             QByteArray::number(account.uid())
                 + "\noverride --user --talk-name=org.freedesktop.Flatpak org.chromium.Chromium\n"
                 + "HOME=" + QFile::encodeName(account.home()) + "\nLOGNAME=" + name
                 + "\nPATH=/usr/local/bin:/usr/bin:/bin\nTMPDIR=" + QFile::encodeName(shared.path())
                 + "\nUSER=" + name + "\nown session\n");
#else
    QSKIP("root is Unix's");
#endif
}

void TestRegistration::oddHomes_data()
{
    QTest::addColumn<QString>("suffix"); // what the home's name holds
    QTest::addColumn<bool>("flatpakOk"); // whether a manifest can name the wrapper there

    // The names hold characters with a meaning for the shell, for sed or for JSON. A path pasted
    // into one of them without quoting comes out changed, or runs a command: two of the rows would
    // then leave a file called "pwned", which oddHomes looks for.
    QTest::newRow("ampersand") << QStringLiteral("a&b") << true;
    QTest::newRow("bar") << QStringLiteral("a|b") << true;
    QTest::newRow("command substitution") << QStringLiteral("$(touch pwned)") << true;
    QTest::newRow("backquote") << QStringLiteral("a`touch pwned`b") << true;
    QTest::newRow("dollar") << QStringLiteral("$HOME") << true;
    QTest::newRow("quote") << QStringLiteral("a\"b") << true;
    QTest::newRow("backslash") << QStringLiteral("a\\b") << true;
    QTest::newRow("tab") << QStringLiteral("a\tb") << true;
    QTest::newRow("line feed") << QStringLiteral("a\nb") << true;
}

void TestRegistration::oddHomes()
{
#ifndef Q_OS_UNIX
    QSKIP("the Unix register script");
#endif
    QFETCH(QString, suffix);
    QFETCH(bool, flatpakOk);

    // Every manifest reported as written is valid JSON naming the host or
    // its wrapper; a Flatpak manifest that cannot name the wrapper is a
    // "failed:" line, and the rest are still written.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString home = work.filePath(QStringLiteral("home-") + suffix);
    // All five Flatpak browsers are made present, because their manifests are the ones that hold a
    // path inside the home. Those for the other browsers name the host, which lies elsewhere.
    for (const QString &id : flatpakIds) {
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.var/app/") + id));
    }
    const QStringList before = everythingBelow(home);
    const QString manifests =
        writeManifests(work.filePath(QStringLiteral("manifests")), hostForAll());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("SUDO_USER"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    const QStringList manifestDir{QStringLiteral("--manifest-dir"), manifests};
    const Run registered = run(m_registerScript, manifestDir, environment);
    QCOMPARE(registered.exitCode, flatpakOk ? 0 : 1);

    for (const QString &dir : userManifestDirs()) {
        const QString manifest = home + u'/' + dir + u'/' + hostName + QStringLiteral(".json");
        // The odd name is in the manifest's own location and not in its content, so this path must
        // come out untouched. The report must show the location as it is, with a tab or a line
        // feed included.
        QCOMPARE(readJson(manifest).value(QLatin1String("path")).toString(), hostForAll());
        QVERIFY(registered.output.contains((QStringLiteral("wrote ") + manifest).toUtf8()));
    }
    for (const QString &id : flatpakIds) {
        const QString manifest = flatpakManifest(home, id);
        if (flatpakOk) {
            QJsonParseError error;
            // Parsed here and not with readJson, so that a quote or backslash left unescaped shows
            // up as a parse error and not just as an empty path.
            const QJsonObject object = QJsonDocument::fromJson(readFile(manifest), &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            // Reading the JSON undoes its escapes. The result has to equal the real path of the
            // wrapper, character for character, or the browser would start nothing.
            QCOMPARE(object.value(QLatin1String("path")).toString(), flatpakWrapper(home, id));
            QVERIFY(registered.output.contains((QStringLiteral("wrote ") + manifest).toUtf8()));
        } else {
            QVERIFY2(!QFileInfo::exists(manifest), qPrintable(manifest));
            QVERIFY2(registered.errors.contains((QStringLiteral("failed: ") + id).toUtf8()),
                     registered.errors.constData());
        }
    }
    // A command run from the home's name would leave its file in the current folder of whichever
    // process ran it. Both the temporary folder and the test's own working folder are searched.
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("pwned"))));
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));

    const Run unregistered = run(
        m_registerScript, QStringList{QStringLiteral("--unregister")} + manifestDir, environment);
    QCOMPARE(unregistered.exitCode, 0);
    QCOMPARE(everythingBelow(home), before);
}

// A home whose name is not valid UTF-8: no manifest can name a path in it,
// so each Flatpak browser's (naming the wrapper there) is a "failed:" line;
// the others, naming the host, are written and valid.
void TestRegistration::homeNotUtf8()
{
#ifdef Q_OS_UNIX
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The byte 0xff does not occur in UTF-8. The path is kept as bytes and the folders are made
    // with mkdir, because a QString could not carry that byte to the file system unchanged.
    const QByteArray home = QFile::encodeName(work.path()) + "/home-\xff";
    // mkdir makes one level at a time, so the list runs from the home itself, the empty string,
    // down to the application's folder.
    for (const char *folder : {"", "/.var", "/.var/app", "/.var/app/org.chromium.Chromium"}) {
        QVERIFY(::mkdir(QByteArray(home + folder).constData(), 0755) == 0);
    }
    const QString manifests =
        writeManifests(work.filePath(QStringLiteral("manifests")), hostForAll());
    // HOME as bytes: through the shell, which passes them on as they are.
    const auto inHome = [&](const QString &command, const QStringList &arguments) {
        // The first argument after the script becomes $0, here the home's path up to "home-".
        // printf '\377' adds the byte 0xff, which is 377 in octal, and the remaining arguments are
        // "$@" for the command. This keeps the byte out of Qt's strings altogether.
        return run(
            QStringLiteral("/bin/sh"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("HOME=\"$0\"$(printf '\\377') && export HOME && ") + command,
                        work.path() + QStringLiteral("/home-")}
                + arguments);
    };
    const Run registered = inHome(QStringLiteral("unset XDG_CONFIG_HOME SUDO_USER; exec \"$@\""),
                                  {m_registerScript, QStringLiteral("--manifest-dir"), manifests});
    // One browser that cannot be registered is enough for exit status 1. The manifests for the
    // others are written all the same, as the next check shows with Chromium's.
    QCOMPARE(registered.exitCode, 1);
    QVERIFY2(registered.errors.contains("failed: org.chromium.Chromium"),
             registered.errors.constData());
    // Read back by cat in the same kind of shell, since the path holds the byte that a QString
    // cannot. `command` expands $HOME after it has been set, and $1 is the path below it.
    const Run written = inHome(QStringLiteral("cat \"$HOME/$1\""),
                               {QStringLiteral(".config/chromium/NativeMessagingHosts/") + hostName
                                + QStringLiteral(".json")});
    QCOMPARE(written.exitCode, 0);
    QJsonParseError error;
    const QJsonObject manifest = QJsonDocument::fromJson(written.output, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(manifest.value(QLatin1String("path")).toString(), hostForAll());
    // Nothing names the home: no Flatpak manifest, no wrapper.
    QCOMPARE(inHome(QStringLiteral("test -e \"$HOME/.var/app/org.chromium.Chromium/config\""), {})
                 .exitCode,
             1);
    // And a --folder of that kind is refused, writing nothing.
    const Run folder =
        run(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("exec \"$0\" --folder \"$1\"$(printf '\\377') --kind chromium "
                            "--manifest-dir \"$2\""),
             m_registerScript, work.filePath(QStringLiteral("folder-")), manifests});
    QCOMPARE(folder.exitCode, 1);
    QVERIFY2(folder.errors.contains("not valid UTF-8"), folder.errors.constData());
#else
    QSKIP("Unix paths are bytes");
#endif
}

// The files are written with their own modes, whatever the umask: under
// 000 a folder writable by all would let anyone replace what the browser
// runs.
void TestRegistration::umaskPlaysNoPart()
{
#ifdef Q_OS_UNIX
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString home = work.filePath(QStringLiteral("home"));
    // Makes the Flatpak browser present, so that the wrapper, the one executable file that
    // registering writes into the home, is checked as well.
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.var/app/org.chromium.Chromium")));
    const QString manifests =
        writeManifests(work.filePath(QStringLiteral("manifests")), hostForAll());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("SUDO_USER"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    process.setProcessEnvironment(environment);
    // Runs in the child between fork and exec, so the mask of 0 holds for the register program
    // alone. The test's own files are still made with its usual mask.
    process.setChildProcessModifier([] { ::umask(0); });
    process.start(m_registerScript, {QStringLiteral("--manifest-dir"), manifests});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        struct stat status;
        // lstat looks at the entry itself and does not follow a link, so the mode checked is that
        // of what was written at this place.
        QCOMPARE(::lstat(QFile::encodeName(entry.filePath()).constData(), &status), 0);
        const bool app = entry.filePath().endsWith(QLatin1String("org.chromium.Chromium"))
                         || entry.filePath().endsWith(QLatin1String("/.var"))
                         || entry.filePath().endsWith(QLatin1String("/.var/app"));
        if (app) {
            continue; // made here, with the test's own umask
        }
        // Folders and the wrapper must be 0755, other files 0644: readable by all, writable by the
        // owner. With the mask of 0 a program that left the mode to the system would give 0777 and
        // 0666 and fail here.
        const mode_t expected =
            entry.isDir() || entry.fileName() == QLatin1String("ostrel-browser-tunnel-host") ? 0755
                                                                                             : 0644;
        // The mask 07777 keeps the set-uid, set-gid and sticky bits in the comparison and drops
        // the file type, which lstat returns in the same field.
        QVERIFY2((status.st_mode & 07777) == expected,
                 qPrintable(entry.filePath() + QStringLiteral(": %1").arg(status.st_mode, 0, 8)));
        files += entry.isFile();
    }
    QCOMPARE(files, 9); // six manifests, the Flatpak one and its wrapper, the note
#else
    QSKIP("Unix modes");
#endif
}

// Through sudo: root registers for SUDO_USER, in the account database's
// home, as that account; everything written is the account's.
void TestRegistration::throughSudo()
{
#ifdef Q_OS_UNIX
    const QString unavailable = ThrowawayAccount::unavailable();
    if (!unavailable.isEmpty()) {
        QSKIP(qPrintable(unavailable));
    }
    QTemporaryDir shared(QStringLiteral("/tmp/ostrel-sudo-XXXXXX"));
    QVERIFY(shared.isValid());
    const QString manifests = installForAll(shared);
    QVERIFY(!manifests.isEmpty());
    ThrowawayAccount account;
    QVERIFY(account.make(QStringLiteral("reg"), shared.filePath(QStringLiteral("home"))));
    const QString home = account.home();
    const QStringList before = everythingBelow(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SUDO_USER"), account.name());
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/root"));
    const QStringList manifestDir{QStringLiteral("--manifest-dir"), manifests};
    const Run registered = run(m_registerScript, manifestDir, environment);
    QVERIFY2(registered.exitCode == 0, registered.errors.constData());
    const QStringList files = filesBelow(home);
    QVERIFY2(files.contains(QStringLiteral(".config/google-chrome/NativeMessagingHosts/") + hostName
                            + QStringLiteral(".json")),
             qPrintable(files.join(u'\n')));
    QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(QFileInfo(path).ownerId() == account.uid(), qPrintable(path));
    }
    const Run unregistered = run(
        m_registerScript, QStringList{QStringLiteral("--unregister")} + manifestDir, environment);
    QCOMPARE(unregistered.exitCode, 0);
    QCOMPARE(everythingBelow(home), before);
#else
    QSKIP("sudo is Unix's");
#endif
}

void TestRegistration::unregisterKeepsWhatIsNotOurs()
{
#ifdef Q_OS_UNIX
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString home = work.filePath(QStringLiteral("home"));
    const QString manifests =
        writeManifests(work.filePath(QStringLiteral("manifests")), hostForAll());
    QJsonObject other =
        readJson(manifests + QStringLiteral("/chromium/") + hostName + QStringLiteral(".json"));
    other.insert(QStringLiteral("path"), QStringLiteral("/usr/bin/another-program"));
    const QString chromium = home + QStringLiteral("/.config/chromium/NativeMessagingHosts/");
    const QString chrome = home + QStringLiteral("/.config/google-chrome/NativeMessagingHosts/");
    const QString edge = home + QStringLiteral("/.config/microsoft-edge/NativeMessagingHosts/");
    const QString wrapper = flatpakWrapper(home, QStringLiteral("org.chromium.Chromium"));
    for (const QString &dir : {chromium, chrome, edge, QFileInfo(wrapper).path()}) {
        QVERIFY(QDir().mkpath(dir));
    }
    // Our name, another program; another host's name; a FIFO under our
    // name; a wrapper the user wrote.
    QVERIFY(
        writeFile(chromium + hostName + QStringLiteral(".json"), QJsonDocument(other).toJson()));
    // The same object is changed a second time, so this manifest has another name but our host's
    // path, the reverse of the one before. Both must stay: removal needs the name and the path to
    // match.
    other.insert(QStringLiteral("name"), QStringLiteral("org.example.other"));
    other.insert(QStringLiteral("path"), hostForAll());
    QVERIFY(writeFile(chrome + hostName + QStringLiteral(".json"), QJsonDocument(other).toJson()));
    // Opening a FIFO for reading waits until someone writes to it. The program has to look at the
    // type first, or the test would hang at this file and not just fail.
    QCOMPARE(
        ::mkfifo(QFile::encodeName(edge + hostName + QStringLiteral(".json")).constData(), 0644),
        0);
    // Has the name and the place of our wrapper and even calls flatpak-spawn, but runs something
    // else. It can only be told apart by its content.
    QVERIFY(writeFile(wrapper, "#!/bin/sh\nexec flatpak-spawn --host my-own-host \"$@\"\n"));
    const QStringList before = everythingBelow(home);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("SUDO_USER"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    const Run unregistered = run(
        m_registerScript,
        {QStringLiteral("--unregister"), QStringLiteral("--manifest-dir"), manifests}, environment);
    QCOMPARE(unregistered.exitCode, 0);
    QCOMPARE(everythingBelow(home), before);
    // Leaving the files alone is not enough: each one kept must also be named in the output. The
    // status stays 0, since finding other people's files is no error.
    for (const QString &kept : {chromium, chrome, edge}) {
        QVERIFY2(
            unregistered.output.contains(
                (QStringLiteral("kept ") + kept + hostName + QStringLiteral(".json")).toUtf8()),
            unregistered.output.constData());
    }
    QVERIFY(unregistered.output.contains((QStringLiteral("kept ") + wrapper).toUtf8()));
#else
    QSKIP("the Unix register script");
#endif
}

void TestRegistration::rootNeverFollowsAnotherAccountsLinks_data()
{
    // The tree changed below {base}, the environment's "NAME=VALUE" lines,
    // and a piece each run must print (empty: none).
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("said");

    QTest::newRow("another account's home through a link")
        << QStringList{QStringLiteral("l 0 root home-link {base}/user")}
        << QStringList{QStringLiteral("HOME={base}/home-link")} << QString();
    QTest::newRow("root, with another account's XDG_CONFIG_HOME")
        << QStringList{QStringLiteral("d 0755 root root-home")}
        << QStringList{QStringLiteral("HOME={base}/root-home"),
                       QStringLiteral("XDG_CONFIG_HOME={base}/user/.config")}
        << QStringLiteral("XDG_CONFIG_HOME");
}

// The home of another account ({account}, at {base}/user), whose folders
// lead to root's own: a folder with a manifest of ours (as the package's)
// and a folder of programs. Registering and unregistering, reaching it as a
// row says, leave both as they were.
void TestRegistration::rootNeverFollowsAnotherAccountsLinks()
{
#ifdef Q_OS_UNIX
    QFETCH(QStringList, tree);
    QFETCH(QStringList, environment);
    QFETCH(QString, said);
    const QString unavailable = ThrowawayAccount::unavailable();
    if (!unavailable.isEmpty()) {
        QSKIP(qPrintable(unavailable));
    }
    QTemporaryDir work(QStringLiteral("/tmp/ostrel-links-XXXXXX"));
    QVERIFY(work.isValid());
    const QString manifests = installForAll(work);
    QVERIFY(!manifests.isEmpty());
    ThrowawayAccount user;
    QVERIFY(user.make(QStringLiteral("links"), work.filePath(QStringLiteral("user"))));
    const QString app = QStringLiteral("user/.var/app/org.chromium.Chromium");
    const Placeholders values{{QStringLiteral("base"), work.path()},
                              {QStringLiteral("account"), user.name()},
                              {QStringLiteral("name"), hostName + QStringLiteral(".json")},
                              {QStringLiteral("manifest"),
                               QString::fromUtf8(readFile(manifests + QStringLiteral("/chromium/")
                                                          + hostName + QStringLiteral(".json")))}};
    QVERIFY(
        makeTree(work.path(),
                 {QStringLiteral("d 0755 root etc-native-messaging-hosts"),
                  QStringLiteral("f 0644 root etc-native-messaging-hosts/{name} {manifest}"),
                  QStringLiteral("d 0755 root etc-cron.hourly"),
                  QStringLiteral("d 0755 {account} user/.config"),
                  QStringLiteral("d 0755 {account} user/.config/google-chrome"),
                  QStringLiteral("l 0 {account} user/.config/google-chrome/NativeMessagingHosts "
                                 "{base}/etc-native-messaging-hosts"),
                  QStringLiteral("d 0755 {account} user/.var"),
                  QStringLiteral("d 0755 {account} user/.var/app"),
                  QStringLiteral("d 0755 {account} ") + app,
                  QStringLiteral("d 0755 {account} ") + app + QStringLiteral("/data"),
                  QStringLiteral("l 0 {account} ") + app
                      + QStringLiteral("/data/ostrel-browser-tunnel {base}/etc-cron.hourly")},
                 values));
    QVERIFY(changeTree(work.path(), tree, values));
    const auto roots = [&] {
        return everythingBelow(work.filePath(QStringLiteral("etc-native-messaging-hosts")))
               + everythingBelow(work.filePath(QStringLiteral("etc-cron.hourly")));
    };
    const QStringList rootsBefore = roots();

    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.remove(QStringLiteral("SUDO_USER"));
    base.remove(QStringLiteral("XDG_CONFIG_HOME"));
    const QStringList manifestDir{QStringLiteral("--manifest-dir"), manifests};
    for (const QStringList &arguments :
         {manifestDir, QStringList{QStringLiteral("--unregister")} + manifestDir}) {
        const Run result =
            runWith(base, filled(environment, values), QStringList{m_registerScript} + arguments);
        QVERIFY2(result.exitCode >= 0, result.errors.constData());
        QCOMPARE(roots(), rootsBefore);
        QVERIFY2(result.errors.contains(said.toUtf8()), result.errors.constData());
    }
#else
    QSKIP("the Unix register script");
#endif
}

namespace {

// Rows of rootForItselfRefuses whose manifests to hand out will not do.
void addManifestsRefused()
{
    const QStringList none;
    const QStringList malsManifests{
        QStringLiteral("d 0755 {account} mal/m"), QStringLiteral("d 0755 {account} mal/m/chromium"),
        QStringLiteral("f 0644 {account} mal/m/chromium/{name} {chromium manifest}"),
        QStringLiteral("d 0755 {account} mal/m/firefox"),
        QStringLiteral("f 0644 {account} mal/m/firefox/{name} {firefox manifest}")};
    const QStringList inMals{QStringLiteral("--manifest-dir"), QStringLiteral("{base}/mal/m")};
    QTest::newRow("--manifest-dir in mal's folder")
        << malsManifests << none << inMals << QStringLiteral("--manifest-dir") << none;
    QTest::newRow("--dry-run shows the same refusal")
        << malsManifests << none << inMals + QStringList{QStringLiteral("--dry-run")}
        << QStringLiteral("--manifest-dir") << none;
    const QString namingMals =
        QStringLiteral("{\"name\":\"" OSTREL_NATIVE_HOST_NAME
                       "\",\"path\":\"{base}/mal/host\",\"type\":\"stdio\"}");
    QTest::newRow("manifests naming mal's host")
        << QStringList{QStringLiteral("f 0755 {account} mal/host #!/bin/sh\n"),
                       QStringLiteral("d 0755 root naming"),
                       QStringLiteral("d 0755 root naming/chromium"),
                       QStringLiteral("f 0644 root naming/chromium/{name} ") + namingMals,
                       QStringLiteral("d 0755 root naming/firefox"),
                       QStringLiteral("f 0644 root naming/firefox/{name} ") + namingMals}
        << none << QStringList{QStringLiteral("--manifest-dir"), QStringLiteral("{base}/naming")}
        << QStringLiteral("cannot be registered") << none;
    QTest::newRow("a FIFO where a manifest is read")
        << QStringList{QStringLiteral("d 0755 root fifo"),
                       QStringLiteral("d 0755 root fifo/chromium"),
                       QStringLiteral("p 0644 root fifo/chromium/{name}"),
                       QStringLiteral("d 0755 root fifo/firefox"),
                       QStringLiteral("f 0644 root fifo/firefox/{name} {firefox manifest}")}
        << none << QStringList{QStringLiteral("--manifest-dir"), QStringLiteral("{base}/fifo")}
        << QStringLiteral("not a regular file") << none;
}

} // namespace

void TestRegistration::rootForItselfRefuses_data()
{
    // What another account ({account}, its home {base}/mal) set up: the
    // tree changed below {base}, the environment's "NAME=VALUE" lines
    // (VALUE a printf format), the program's arguments; a piece of the
    // "failed:" line, and what root may still write of its own, where no
    // other account can change it (none but in the sticky home).
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("failed");
    QTest::addColumn<QStringList>("written");

    const QStringList manifestDir{QStringLiteral("--manifest-dir"), QStringLiteral("{manifests}")};
    const QStringList none;
    QTest::newRow("XDG_CONFIG_HOME: mal's link to a root-only folder")
        << QStringList{QStringLiteral("l 0 {account} mal/cfg {base}/root-only")}
        << QStringList{QStringLiteral("XDG_CONFIG_HOME={base}/mal/cfg")} << manifestDir
        << QStringLiteral("XDG_CONFIG_HOME") << none;
    QTest::newRow("CHROME_CONFIG_HOME in mal's folder")
        << QStringList{QStringLiteral("d 0755 {account} mal/chrome")}
        << QStringList{QStringLiteral("CHROME_CONFIG_HOME={base}/mal/chrome")} << manifestDir
        << QStringLiteral("CHROME_CONFIG_HOME") << none;
    addManifestsRefused();
    // Where a Flatpak browser's rights are read.
    QTest::newRow("XDG_DATA_HOME: mal's link to a root-only folder")
        << QStringList{QStringLiteral("l 0 {account} mal/data {base}/root-only")}
        << QStringList{QStringLiteral("XDG_DATA_HOME={base}/mal/data")} << manifestDir
        << QStringLiteral("XDG_DATA_HOME") << none;
    QTest::newRow("FLATPAK_USER_DIR in mal's folder")
        << QStringList{QStringLiteral("d 0755 {account} mal/flatpak")}
        << QStringList{QStringLiteral("FLATPAK_USER_DIR={base}/mal/flatpak")} << manifestDir
        << QStringLiteral("FLATPAK_USER_DIR") << none;
    QTest::newRow("FLATPAK_SYSTEM_DIR in mal's folder")
        << QStringList{QStringLiteral("d 0755 {account} mal/system")}
        << QStringList{QStringLiteral("FLATPAK_SYSTEM_DIR={base}/mal/system")} << manifestDir
        << QStringLiteral("FLATPAK_SYSTEM_DIR") << none;
    QTest::newRow("--folder: mal's link to a root-only folder")
        << QStringList{QStringLiteral("l 0 {account} mal/ff {base}/root-only")} << none
        << manifestDir
               + QStringList{QStringLiteral("--folder"), QStringLiteral("{base}/mal/ff"),
                             QStringLiteral("--kind"), QStringLiteral("firefox")}
        << QStringLiteral("--folder") << none;
    QTest::newRow("XDG_CONFIG_HOME not valid UTF-8")
        << none << QStringList{QStringLiteral("XDG_CONFIG_HOME={base}/root-home/cfg-\\377")}
        << manifestDir << QStringLiteral("not valid UTF-8") << none;
    QTest::newRow("HOME a sticky folder writable by all, with mal's .config in it")
        << QStringList{QStringLiteral("d 0755 {account} sticky/.config")}
        << QStringList{QStringLiteral("HOME={base}/sticky")} << manifestDir
        << QStringLiteral("can be changed by")
        << QStringList{QStringLiteral("sticky/.local"),
                       QStringLiteral("sticky/.local/share"),
                       QStringLiteral("sticky/.local/share/ostrel-browser-tunnel"),
                       QStringLiteral("sticky/.local/share/ostrel-browser-tunnel/created-folders"),
                       QStringLiteral("sticky/.mozilla"),
                       QStringLiteral("sticky/.mozilla/native-messaging-hosts"),
                       QStringLiteral("sticky/.mozilla/native-messaging-hosts/{name}")};
    // A Flatpak browser of root's, and mal's flatpak, which leaves a mark
    // where it runs.
    QTest::newRow("--allow-flatpak-spawn with mal's flatpak first on PATH")
        << QStringList{QStringLiteral("d 0755 root root-home/.var"),
                       QStringLiteral("d 0755 root root-home/.var/app"),
                       QStringLiteral("d 0755 root root-home/.var/app/org.chromium.Chromium"),
                       QStringLiteral("d 0755 {account} mal/bin"),
                       QStringLiteral(
                           "f 0755 {account} mal/bin/flatpak #!/bin/sh\nid >'{base}/mal/ran'\n")}
        << QStringList{QStringLiteral("PATH={base}/mal/bin:/usr/bin:/bin")}
        << manifestDir + QStringList{QStringLiteral("--allow-flatpak-spawn")}
        << QStringLiteral("flatpak as PATH finds it") << none;
}

// Root registering for itself takes no path that another account could
// change: each such input is a "failed:" line, exit status 1, and nothing
// is written or removed anywhere but what the row allows.
void TestRegistration::rootForItselfRefuses()
{
#ifdef Q_OS_UNIX
    QFETCH(QStringList, tree);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(QString, failed);
    QFETCH(QStringList, written);
    const QString unavailable = ThrowawayAccount::unavailable();
    if (!unavailable.isEmpty()) {
        QSKIP(qPrintable(unavailable));
    }
    QTemporaryDir work(QStringLiteral("/tmp/ostrel-hostile-XXXXXX"));
    QVERIFY(work.isValid());
    const QString manifests = installForAll(work);
    QVERIFY(!manifests.isEmpty());
    ThrowawayAccount mal;
    QVERIFY(mal.make(QStringLiteral("mal"), work.filePath(QStringLiteral("mal"))));
    const QString manifestFile = u'/' + hostName + QStringLiteral(".json");
    const Placeholders values{
        {QStringLiteral("base"), work.path()},
        {QStringLiteral("manifests"), manifests},
        {QStringLiteral("account"), mal.name()},
        {QStringLiteral("name"), hostName + QStringLiteral(".json")},
        {QStringLiteral("chromium manifest"),
         QString::fromUtf8(readFile(manifests + QStringLiteral("/chromium") + manifestFile))},
        {QStringLiteral("firefox manifest"),
         QString::fromUtf8(readFile(manifests + QStringLiteral("/firefox") + manifestFile))}};
    // Root's home, a folder of root's alone with a file in it, and a
    // sticky folder open to all, as /tmp is.
    QVERIFY(makeTree(work.path(), {QStringLiteral("d 0755 root root-home"),
                                   QStringLiteral("d 0700 root root-only"),
                                   QStringLiteral("f 0644 root root-only/keep root's\n"),
                                   QStringLiteral("d 1777 root sticky")}));
    QVERIFY(changeTree(work.path(), tree, values));

    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"SUDO_USER", "XDG_CONFIG_HOME", "CHROME_CONFIG_HOME"}) {
        base.remove(QLatin1String(variable));
    }
    base.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("root-home")));
    const QStringList before = everythingBelow(work.path());
    const Run result = runWith(base, filled(environment, values),
                               QStringList{m_registerScript} + filled(arguments, values));
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.errors.contains("failed: ") && result.errors.contains(failed.toUtf8()),
             result.errors.constData());
    QStringList after = before + filled(written, values);
    after.sort();
    QCOMPARE(everythingBelow(work.path()), after);
#else
    QSKIP("root is Unix's");
#endif
}

// Unregistering takes away the folders the record names, as they were
// made, reached again through the walk: a link on the way, repointed
// since, leads it nowhere else. --dry-run names the folders and the
// record.
void TestRegistration::unregisterGoesByTheRecordNotByLinks()
{
#ifdef Q_OS_UNIX
    if (::geteuid() != 0) {
        QSKIP("needs root: the walk judges paths by root's rule");
    }
    QTemporaryDir work(QStringLiteral("/tmp/ostrel-record-XXXXXX"));
    QVERIFY(work.isValid());
    const QString manifests =
        writeManifests(work.filePath(QStringLiteral("manifests")), hostForAll());
    const QString home = work.filePath(QStringLiteral("home"));
    const QString first = work.filePath(QStringLiteral("first"));
    const QString second = work.filePath(QStringLiteral("second"));
    const QString link = work.filePath(QStringLiteral("config"));
    for (const QString &dir : {home, first, second}) {
        QVERIFY(QDir().mkpath(dir));
    }
    // XDG_CONFIG_HOME will name this link and not the folder behind it, so that the link can later
    // be pointed elsewhere while the variable keeps its value.
    QVERIFY(QFile::link(first, link));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("SUDO_USER"));
    environment.remove(QStringLiteral("CHROME_CONFIG_HOME"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), link);
    const QStringList manifestDir{QStringLiteral("--manifest-dir"), manifests};
    const Run registered = run(m_registerScript, manifestDir, environment);
    QVERIFY2(registered.exitCode == 0, registered.errors.constData());
    const QByteArray record = readFile(home + u'/' + createdFolders);
    // Each folder in the record ends with a zero byte, which no path can contain, so a name with a
    // line feed in it stays in one piece. Looking for the zero byte too makes sure that the whole
    // path is matched and not the start of a longer one.
    QVERIFY2(
        record.contains(QByteArray(QFile::encodeName(first + QStringLiteral("/chromium")) + '\0')),
        record.constData());
    // The record must hold where the folders really are. With the link's own name in it,
    // unregistering would follow the link to wherever it leads by then.
    QVERIFY(!record.contains(QFile::encodeName(link)));

    // The same folders, empty, where the link leads now.
    const QStringList firstBefore = everythingBelow(first);
    // Copies just the folders, without the manifests. Empty folders of the right names are what a
    // program going by names would remove first.
    for (const QString &entry : firstBefore) {
        if (QFileInfo(first + u'/' + entry).isDir()) {
            QVERIFY(QDir().mkpath(second + u'/' + entry));
        }
    }
    const QStringList secondBefore = everythingBelow(second);
    // From here on the configuration home is `second`, while the record still speaks of `first`.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second, link));

    const QStringList unregister = QStringList{QStringLiteral("--unregister")} + manifestDir;
    const Run dryRun =
        run(m_registerScript, unregister + QStringList{QStringLiteral("--dry-run")}, environment);
    QCOMPARE(dryRun.exitCode, 0);
    QVERIFY2(dryRun.output.contains(
                 (QStringLiteral("would remove the folder ") + first + QStringLiteral("/chromium"))
                     .toUtf8()),
             dryRun.output.constData());
    QVERIFY2(dryRun.output.contains(
                 (QStringLiteral("would remove ") + home + u'/' + createdFolders).toUtf8()),
             dryRun.output.constData());

    const Run unregistered = run(m_registerScript, unregister, environment);
    QCOMPARE(unregistered.exitCode, 0);
    QCOMPARE(everythingBelow(second), secondBefore);
    // The manifests are looked for through the variable, and so in `second`, where there are none.
    // Those in `first` stay, and a folder that is not empty cannot be removed, so this tree is
    // unchanged too.
    QCOMPARE(everythingBelow(first), firstBefore); // its manifests keep its folders
#else
    QSKIP("the Unix register script");
#endif
}

namespace {

// Rows of forAllUsers whose record or tree is changed between registering
// and unregistering.
void addRowsChangedBetween()
{
    const QStringList all = systemBrowsers();
    const QStringList none;
    // Root's own empty folders off every browser's way (as /srv is), the
    // folder a Firefox-family folder lies in, and a link to our manifest
    // in no browser's folder: a forged record names them all. Beside them,
    // a link and a folder on a browser's way that were noted but never
    // made, as a run stopped between the two leaves.
    QTest::newRow("folders and a link of ours the record names off the browsers' ways are kept")
        << QStringList{QStringLiteral("d 0755 root srv"), QStringLiteral("d 0755 root system/srv"),
                       QStringLiteral("d 0755 root elsewhere"),
                       QStringLiteral("l 0 root elsewhere/{name} {data}/chromium/{name}")}
        << QString() << all
        << QStringList{QStringLiteral("folder {base}/srv"),
                       QStringLiteral("folder {base}/system/srv"),
                       QStringLiteral("folder {base}/system/usr/lib"),
                       QStringLiteral("folder {base}/system/usr/lib/librewolf/nmh"),
                       QStringLiteral("link {base}/elsewhere/{name}"),
                       QStringLiteral("link {base}/system/usr/lib/librewolf/nmh/{name}")}
        << none << none << none
        << QStringList{QStringLiteral("kept {base}/srv"), QStringLiteral("kept {base}/system/srv"),
                       QStringLiteral("kept {base}/system/usr/lib"),
                       QStringLiteral("kept {base}/elsewhere/{name}")}
        << QStringList{QStringLiteral("librewolf")} << none;
    // The account's folder, holding a link to our manifest as ours did,
    // where the folder made for chrome was: nothing is removed through it.
    QTest::newRow("a recorded folder now another account's link: nothing removed through it")
        << none << QString() << all << none
        << QStringList{QStringLiteral("m 0 root system/etc/opt/chrome moved-chrome"),
                       QStringLiteral("d 0755 {account} mal/chrome"),
                       QStringLiteral("d 0755 {account} mal/chrome/native-messaging-hosts"),
                       QStringLiteral("l 0 {account} mal/chrome/native-messaging-hosts/{name} "
                                      "{data}/chromium/{name}"),
                       QStringLiteral("l 0 {account} system/etc/opt/chrome {base}/mal/chrome")}
        << none << none
        << QStringList{QStringLiteral("can be changed by"), QStringLiteral("kept the record in")}
        << none
        << QStringList{QStringLiteral("mal/chrome"),
                       QStringLiteral("mal/chrome/native-messaging-hosts"),
                       QStringLiteral("mal/chrome/native-messaging-hosts/{name} -> "
                                      "{data}/chromium/{name}"),
                       QStringLiteral("moved-chrome"),
                       QStringLiteral("moved-chrome/native-messaging-hosts"),
                       QStringLiteral("moved-chrome/native-messaging-hosts/{name} -> "
                                      "{data}/chromium/{name}"),
                       // The record stays, naming the link it could not
                       // examine, for a run once the place is root's again.
                       QStringLiteral("prefix/state"), QStringLiteral("prefix/state/made-folders"),
                       QStringLiteral("prefix/state/made-links"),
                       QStringLiteral("system/etc/opt/chrome -> {base}/mal/chrome")};
    // As an earlier version wrote it: "LINK TARGET" lines, a folder a line.
    QString oldLinks;
    QString oldFolders = QStringLiteral("{prefix}/state\n");
    for (const QString &browser : all) {
        const QString folder = QStringLiteral("{base}/system") + systemFolderOf(browser);
        oldLinks += folder + QStringLiteral("/{name} {data}/chromium/{name}\n");
        oldFolders += folder.left(folder.lastIndexOf(u'/')) + u'\n' + folder + u'\n';
    }
    QTest::newRow("the text record of an earlier version is read once")
        << none << QString() << all << none
        << QStringList{QStringLiteral("r 0 root prefix/state/made-links"),
                       QStringLiteral("r 0 root prefix/state/made-folders"),
                       QStringLiteral("f 0644 root prefix/state/created-links ") + oldLinks,
                       QStringLiteral("f 0644 root prefix/state/created-folders ") + oldFolders}
        << none << none << none << none << none;
}

} // namespace

void TestRegistration::forAllUsers_data()
{
    // Before registering: the tree changed below {base}. Then: a piece of
    // its warnings, and the folders (of chrome, edge, vivaldi, "my
    // browser", mozilla) that must hold our link. Between registering and
    // unregistering: "link PATH" and "folder PATH" lines added to the
    // record, and the tree changed. What each dry run before them must
    // print; what unregistering must, and must not, print; and what is
    // left after it beside what was there before registering.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("warned");
    QTest::addColumn<QStringList>("linked");
    QTest::addColumn<QStringList>("noted");
    QTest::addColumn<QStringList>("between");
    QTest::addColumn<QStringList>("wouldRegister");
    QTest::addColumn<QStringList>("wouldUnregister");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("unsaid");
    QTest::addColumn<QStringList>("left");

    const QStringList all = systemBrowsers();
    const QStringList none;
    QTest::newRow("links where nothing is; a Firefox folder only where the system has its own")
        << none << QString() << all << none << none << none << none << none << none << none;
    QTest::newRow("a file and a dangling link where folders should be: skipped, the rest made")
        << QStringList{QStringLiteral("f 0644 root system/etc/opt/edge in the way\n"),
                       QStringLiteral("l 0 root system/etc/opt/vivaldi /nonexistent-ostrel")}
        << QStringLiteral("edge is not a folder")
        << QStringList{QStringLiteral("chrome"), QStringLiteral("my browser"),
                       QStringLiteral("mozilla")}
        << none << none << none << none << none << none << none;
    addRowsChangedBetween();
    QTest::newRow("--dry-run changes nothing, and names what it would do")
        << none << QString() << all << none << none
        << QStringList{QStringLiteral("would link {base}/system/etc/my browser/"
                                      "native-messaging-hosts/{name}")}
        << QStringList{QStringLiteral("would remove {base}/system/etc/opt/chrome/"
                                      "native-messaging-hosts/{name}"),
                       QStringLiteral("would remove the folder {base}/system/etc/my browser"),
                       QStringLiteral("would remove {prefix}/state/made-links")}
        << none << none << none;
    // The manifests written are the installation's, for its own
    // uninstaller to remove; written from templates, they name its host.
    const QString templates =
        QStringLiteral("prefix/share/ostrel-browser-tunnel/manifest-templates");
    const QString manifests = QStringLiteral("prefix/share/ostrel-browser-tunnel/");
    QTest::newRow("an installation that ships templates: its manifests written first")
        << QStringList{QStringLiteral("r 0 root ") + manifests + QStringLiteral("chromium/{name}"),
                       QStringLiteral("r 0 root ") + manifests + QStringLiteral("firefox/{name}"),
                       QStringLiteral("d 0755 root ") + templates,
                       QStringLiteral("d 0755 root ") + templates + QStringLiteral("/chromium"),
                       QStringLiteral("d 0755 root ") + templates + QStringLiteral("/firefox"),
                       QStringLiteral("f 0644 root ") + templates
                           + QStringLiteral("/chromium/{name} ") + manifestTemplate(false),
                       QStringLiteral("f 0644 root ") + templates
                           + QStringLiteral("/firefox/{name} ") + manifestTemplate(true)}
        << QString() << all << none << none << none << none << none << none
        << QStringList{manifests + QStringLiteral("chromium/{name}"),
                       manifests + QStringLiteral("firefox/{name}")};
}

// --system against a fake prefix whose list names folders in a fake system
// (the list is the installation's own file, so a test writes its own):
// registered and unregistered, each after a dry run that must change
// nothing; what was there before is all that is there after.
void TestRegistration::forAllUsers()
{
#ifdef Q_OS_UNIX
    QFETCH(QStringList, tree);
    QFETCH(QString, warned);
    QFETCH(QStringList, linked);
    QFETCH(QStringList, noted);
    QFETCH(QStringList, between);
    QFETCH(QStringList, wouldRegister);
    QFETCH(QStringList, wouldUnregister);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, unsaid);
    QFETCH(QStringList, left);
    const QString unavailable = ThrowawayAccount::unavailable();
    if (!unavailable.isEmpty()) {
        QSKIP(qPrintable(unavailable));
    }
    SystemFixture fixture;
    QVERIFY(fixture.make());
    const Placeholders values = fixture.values();
    QVERIFY(changeTree(fixture.base, tree, values));
    const QStringList before = everythingBelow(fixture.base);
    const QStringList system{QStringLiteral("--system"), QStringLiteral("--prefix"),
                             fixture.prefix};
    const QStringList dryRun{QStringLiteral("--dry-run")};
    const QStringList unregister{QStringLiteral("--unregister")};

    const Run tried = fixture.registerForAll(m_registerScript, system + dryRun);
    QCOMPARE(tried.exitCode, 0);
    QCOMPARE(everythingBelow(fixture.base), before);
    QCOMPARE(missingFrom(tried.output, wouldRegister, values), QString());
    const Run registered = fixture.registerForAll(m_registerScript, system);
    QCOMPARE(registered.exitCode, 0);
    QVERIFY2(registered.errors.contains(warned.toUtf8()), registered.errors.constData());
    QCOMPARE(everythingBelow(fixture.cwd), QStringList());
    QCOMPARE(fixture.wrongLinks(linked), QString());
    // What the record names was made, whatever was noted before making.
    QCOMPARE(recordedButNotMade(fixture.prefix + QStringLiteral("/state")), QByteArray());

    QVERIFY(fixture.addToRecord(noted));
    QVERIFY(changeTree(fixture.base, between, values));
    const QStringList registeredTree = everythingBelow(fixture.base);
    const Run triedUndoing = fixture.registerForAll(m_registerScript, unregister + system + dryRun);
    QCOMPARE(triedUndoing.exitCode, 0);
    QCOMPARE(everythingBelow(fixture.base), registeredTree);
    QCOMPARE(missingFrom(triedUndoing.output, wouldUnregister, values), QString());
    const Run unregistered = fixture.registerForAll(m_registerScript, unregister + system);
    QVERIFY2(unregistered.exitCode == 0, unregistered.errors.constData());
    QCOMPARE(everythingBelow(fixture.cwd), QStringList());
    QCOMPARE(missingFrom(unregistered.errors, kept, values), QString());
    for (const QString &piece : std::as_const(unsaid)) {
        QVERIFY2(!unregistered.errors.contains(piece.toUtf8()), unregistered.errors.constData());
    }
    QStringList expected = before + filled(left, values);
    expected.sort();
    QCOMPARE(everythingBelow(fixture.base), expected);
#else
    QSKIP("--system is Linux's");
#endif
}

void TestRegistration::forAllUsersChangesNothingWhenItFails_data()
{
    // The tree changed below {base}, whether the account runs the program
    // (not root), the program's arguments, a folder filled to its last
    // byte before; the exit status of a dry run, and a piece of the
    // "failed:" line.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("asTheAccount");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("full");
    QTest::addColumn<int>("dryRunExitCode");
    QTest::addColumn<QString>("failed");

    const QStringList system{QStringLiteral("--system"), QStringLiteral("--prefix"),
                             QStringLiteral("{prefix}")};
    // A dry run notes nothing, so only the run that would note fails.
    QTest::newRow("a record that cannot be written: nothing is made")
        << QStringList{QStringLiteral("d 0755 root prefix/state")} << false << system
        << QStringLiteral("prefix/state") << 0
        << QStringLiteral("made-links: No space left on device");
    QTest::newRow("a prefix in another account's folder is refused")
        << QStringList{QStringLiteral("m 0 root prefix mal/prefix")} << false
        << QStringList{QStringLiteral("--system"), QStringLiteral("--prefix"),
                       QStringLiteral("{base}/mal/prefix")}
        << QString() << 1 << QStringLiteral("is not root's alone");
    QTest::newRow("not root: refused") << QStringList() << true << system << QString() << 1
                                       << QStringLiteral("--system needs root");
}

void TestRegistration::forAllUsersChangesNothingWhenItFails()
{
#ifdef Q_OS_UNIX
    QFETCH(QStringList, tree);
    QFETCH(bool, asTheAccount);
    QFETCH(QStringList, arguments);
    QFETCH(QString, full);
    QFETCH(int, dryRunExitCode);
    QFETCH(QString, failed);
    const QString unavailable = ThrowawayAccount::unavailable();
    if (!unavailable.isEmpty()) {
        QSKIP(qPrintable(unavailable));
    }
    SystemFixture fixture;
    QVERIFY(fixture.make());
    QVERIFY(changeTree(fixture.base, tree, fixture.values()));
    std::optional<FullFileSystem> filledUp;
    if (!full.isEmpty()) {
        filledUp.emplace(fixture.base + u'/' + full);
        if (!filledUp->mounted()) {
            QSKIP("no tmpfs can be mounted here");
        }
    }
    const QStringList before = everythingBelow(fixture.base);
    const Run tried = fixture.registerForAll(
        m_registerScript, arguments + QStringList{QStringLiteral("--dry-run")}, asTheAccount);
    QCOMPARE(tried.exitCode, dryRunExitCode);
    QCOMPARE(everythingBelow(fixture.base), before);
    const Run registered = fixture.registerForAll(m_registerScript, arguments, asTheAccount);
    QCOMPARE(registered.exitCode, 1);
    QVERIFY2(registered.errors.startsWith("failed: ")
                 && registered.errors.contains(failed.toUtf8()),
             registered.errors.constData());
    QCOMPARE(everythingBelow(fixture.base), before);
#else
    QSKIP("--system is Linux's");
#endif
}

// The same scheme as for the Unix program, with 0 for done, 1 for not possible and 2 for wrong
// usage. --register is the same as giving no argument. The unknown option starts from a registered
// state, which it must leave as it was.
void TestRegistration::registerWindows_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("hostInstalled");
    QTest::addColumn<bool>("registeredBefore");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("registeredAfter");

    const QStringList unregister{QStringLiteral("--unregister")};
    QTest::newRow("register") << QStringList() << true << false << 0 << true;
    QTest::newRow("register again")
        << QStringList{QStringLiteral("--register")} << true << true << 0 << true;
    QTest::newRow("unregister") << unregister << true << true << 0 << false;
    QTest::newRow("unregister what is not there") << unregister << true << false << 0 << false;
    QTest::newRow("host not installed") << QStringList() << false << false << 1 << false;
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("/everyone")} << true << true << 2 << true;
    QTest::newRow("--dry-run writes nothing")
        << QStringList{QStringLiteral("--dry-run")} << true << false << 0 << false;
    QTest::newRow("--dry-run removes nothing")
        << QStringList{QStringLiteral("--unregister"), QStringLiteral("--dry-run")} << true << true
        << 0 << true;
}

// On Windows the register program points each browser's key under HKCU at
// the manifests installed beside it, and takes away only keys that lead to
// them.
void TestRegistration::registerWindows()
{
#ifdef Q_OS_WIN
    QFETCH(QStringList, arguments);
    QFETCH(bool, hostInstalled);
    QFETCH(bool, registeredBefore);
    QFETCH(int, exitCode);
    QFETCH(bool, registeredAfter);

    // The installed layout: the program, the host and both manifests in one
    // folder.
    QTemporaryDir installed;
    QVERIFY(installed.isValid());
    // The registry holds paths with backslashes, so the folder is converted before it is compared
    // with them. The separator at the end lets file names be added directly.
    const QString dir = QDir::toNativeSeparators(installed.path()) + QLatin1Char('\\');
    const QString program = dir + QStringLiteral("ostrel-browser-tunnel-register.exe");
    // The program is copied because it looks for the manifests in its own folder. Run from the
    // build folder it would find none of those written here.
    QVERIFY(QFile::copy(QStringLiteral(OSTREL_REGISTER_PROGRAM), program));
    if (hostInstalled) {
        QVERIFY(
            QFile::copy(hostExecutable(), dir + QStringLiteral("ostrel-browser-tunnel-host.exe")));
    }
    for (const char *browser : {"chromium", "firefox"}) {
        // The host is named without a folder: on Windows a browser looks for a relative path
        // beside the manifest. The allowed extensions are left out, as no browser reads these
        // files and only the keys leading to them are checked.
        const QJsonObject manifest{
            {QStringLiteral("name"), hostName},
            {QStringLiteral("path"), QStringLiteral("ostrel-browser-tunnel-host.exe")},
            {QStringLiteral("type"), QStringLiteral("stdio")}};
        QVERIFY(writeFile(dir + hostName + QLatin1Char('.') + QLatin1String(browser)
                              + QStringLiteral(".json"),
                          QJsonDocument(manifest).toJson()));
    }

    // The default value of each browser's key, or nothing.
    const auto registered = [](const QString &browser) {
        // The option /ve asks for the key's default value, where browsers look for the manifest's
        // path. A key that does not exist makes reg.exe fail, which becomes an empty string here.
        // Otherwise the result is the whole printed text, so callers search in it.
        const Run query = run(
            QStringLiteral("reg.exe"),
            {QStringLiteral("query"),
             QStringLiteral("HKCU\\Software\\%1\\NativeMessagingHosts\\%2").arg(browser, hostName),
             QStringLiteral("/ve")});
        return query.exitCode == 0 ? QString::fromLocal8Bit(query.output) : QString();
    };
    // Every key of the table, with the manifest it leads to.
    QList<QPair<QString, QString>> browsers;
    for (const BrowserRow &row : browserRows) {
        // Rows without a key are left out. The table writes the keys with forward slashes, which
        // the registry takes as part of a name, so they become backslashes.
        if (*row.windowsKey) {
            browsers.append({QString::fromUtf8(row.windowsKey).replace(u'/', u'\\'),
                             QLatin1String(row.firefox ? "firefox" : "chromium")});
        }
    }
    QVERIFY(!browsers.isEmpty());

    // The registry outlives the temporary folder, so the program is asked to clear its keys first.
    // The result is not looked at, since there is usually nothing to remove.
    run(program, {QStringLiteral("--unregister")});
    if (registeredBefore) {
        QVERIFY(QFile::exists(dir + QStringLiteral("ostrel-browser-tunnel-host.exe")));
        QCOMPARE(run(program, {}).exitCode, 0);
    }
    QCOMPARE(run(program, arguments).exitCode, exitCode);
    // The loop covers all keys of the table in each row: after registering each must lead to its
    // own family's manifest, otherwise each must have no value.
    for (const auto &[browser, manifest] : browsers) {
        const QString value = registered(browser);
        if (registeredAfter) {
            // Windows takes no account of case in paths, and the folder's name may be spelled
            // differently by the program and by Qt. The search is for the path inside the text
            // that reg.exe prints.
            QVERIFY2(value.contains(dir + hostName + QLatin1Char('.') + manifest
                                        + QStringLiteral(".json"),
                                    Qt::CaseInsensitive),
                     qPrintable(browser + QStringLiteral(": ") + value));
        } else {
            QVERIFY2(value.isEmpty(), qPrintable(browser + QStringLiteral(": ") + value));
        }
    }
    // Has to run while the program and its manifests are still there, as the temporary folder is
    // removed when the function returns.
    run(program, {QStringLiteral("--unregister")});
#else
    QSKIP("the Windows registry; Unix has registerScript");
#endif
}

// Uses a main function with QCoreApplication and no windows, so the tests run on machines without
// a display.
QTEST_GUILESS_MAIN(TestRegistration)
#include "tst_registration.moc"
