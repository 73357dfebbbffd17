// The doctor against broken and hostile setups: a fake home and a fake root
// (--root) holding the manifests, policies and hosts of each case, with the
// stand-in client application serving or not. Each case must name its
// problem; the healthy setup must name none and exit with status 0. Run as
// root, it must act as the account whose setup it examines.

#include "browsers/manifest.h"
#include "doctor/confinement.h"
#include "doctor/doctor.h"
#include "doctor/permission_store.h"
#include "doctor/platform.h"
#include "doctor/problems.h"
#include "ostrel_names.h"
#include "support/doctor_checks.h"
#include "support/test_support.h"
#include "support/throwaway_account.h"

#include <QCryptographicHash>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

using Policies = QMap<QString, QByteArray>;

const QString hostName = QStringLiteral(OSTREL_NATIVE_HOST_NAME);
const QString chromiumId = QStringLiteral("abcdefghijklmnopabcdefghijklmnop");
const QString firefoxId = QStringLiteral("browser-tunnel@ostrel.org");
const QString hostPath =
    QStringLiteral("/usr/libexec/ostrel-browser-tunnel/ostrel-browser-tunnel-host");
// The stand-in host, as a manifest names it: putManifest writes its path
// under --root's folder in a manifest for all users, and its real path in a
// per-user one, which --root does not move.
const QString standInHost = QStringLiteral("<the stand-in host>");

QByteArray manifest(bool firefox, const QString &path = standInHost, const char *name = nullptr,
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

const QString chromeUser = QStringLiteral("~/.config/google-chrome/NativeMessagingHosts");
const QString chromeSystem = QStringLiteral("/etc/opt/chrome/native-messaging-hosts");
const QString chromePolicies = QStringLiteral("/etc/opt/chrome/policies/managed");
const QString chrome = QStringLiteral("google-chrome");

// The manifest with more extensions allowed: ids, or this build's own.
QByteArray allowing(const QByteArray &text, bool firefox, QStringList ids)
{
    if (ids.isEmpty()) {
        ids = QString::fromLatin1(firefox ? OSTREL_FIREFOX_EXTENSION_IDS
                                          : OSTREL_CHROMIUM_EXTENSION_IDS)
                  .split(u';', Qt::SkipEmptyParts);
    }
    QJsonObject object = QJsonDocument::fromJson(text).object();
    const QLatin1String list =
        firefox ? QLatin1String("allowed_extensions") : QLatin1String("allowed_origins");
    QJsonArray allowed = object.value(list).toArray();
    for (const QString &id : std::as_const(ids)) {
        allowed.append(firefox ? id : QStringLiteral("chrome-extension://%1/").arg(id));
    }
    object.insert(list, allowed);
    return QJsonDocument(object).toJson();
}

// The id Chromium gives an extension: the first 128 bits of the SHA-256 of
// its public key ("key" in its manifest.json) or, unpacked without one, of
// its folder's path, each hexadecimal digit written as a letter a to p.
QString chromiumIdOf(const QByteArray &bytes)
{
    QString id;
    for (const char digit :
         QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).left(16).toHex()) {
        id += QChar(u'a' + QByteArray::fromHex(QByteArray(1, '0') + digit).at(0));
    }
    return id;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// GVariant's framing: `body`, then the ends it lists, each as wide as the
// whole needs.
QByteArray framed(const QByteArray &body, const QList<qsizetype> &ends)
{
    for (const int width : {1, 2, 4}) {
        const qint64 limit = width == 1 ? 0xff : width == 2 ? 0xffff : 0xffffffffLL;
        if (body.size() + ends.size() * width <= limit) {
            QByteArray whole = body;
            for (const qsizetype end : ends) {
                for (int i = 0; i < width; ++i) {
                    whole.append(char(end >> (8 * i)));
                }
            }
            return whole;
        }
    }
    return {};
}

void put32(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char(value >> (8 * i));
    }
}

// Each id's permissions, by application.
using StoredPermissions = QMap<QString, QMap<QString, QStringList>>;

// An id's entry as the permission store keeps it: (va{sas}), a byte as its
// data, stored as a variant.
QByteArray storedEntry(const QMap<QString, QStringList> &applications)
{
    QByteArray array;
    QList<qsizetype> ends;
    for (auto application = applications.cbegin(); application != applications.cend();
         ++application) {
        QByteArray strings;
        QList<qsizetype> stringEnds;
        for (const QString &permission : application.value()) {
            strings += permission.toUtf8() + '\0';
            stringEnds.append(strings.size());
        }
        const QByteArray key = application.key().toUtf8() + '\0';
        array += framed(key + framed(strings, stringEnds), {key.size()});
        ends.append(array.size());
    }
    const QByteArray data("\0\0y", 3);
    return framed(data + framed(array, ends), {data.size()}) + '\0' + "(va{sas})";
}

// A table of the permission store, as it writes one: a GVariant database
// whose root table holds "main" (each id's entry) and "apps".
QByteArray permissionTable(const StoredPermissions &ids)
{
    constexpr qsizetype rootAt = 24;
    constexpr qsizetype mainAt = rootAt + 12 + 2 * 24;
    const qsizetype appsAt = mainAt + 12 + ids.size() * 24;
    QByteArray file(appsAt + 8, '\0');
    put32(file, 0, 0x72615647);
    put32(file, 4, 0x746e6169);
    put32(file, 16, rootAt);
    put32(file, 20, mainAt);
    for (const qsizetype at : {rootAt, mainAt}) {
        put32(file, at, 5u << 27); // no Bloom filter; one bucket, from the first item
        put32(file, at + 4, 1);
        put32(file, at + 8, 0);
    }
    put32(file, appsAt, 5u << 27);
    const auto item = [&file](qsizetype at, const QString &key, char type, const QByteArray &value,
                              qsizetype start, qsizetype end) {
        quint32 hash = 5381;
        for (const char c : key.toUtf8()) {
            hash = hash * 33 + quint32(qint32(c));
        }
        put32(file, at, hash);
        put32(file, at + 4, 0xffffffff);
        put32(file, at + 8, quint32(file.size()));
        file[at + 12] = char(key.toUtf8().size());
        file[at + 13] = char(key.toUtf8().size() >> 8);
        file[at + 14] = type;
        file += key.toUtf8();
        if (!value.isEmpty()) {
            file += QByteArray((8 - file.size() % 8) % 8, '\0');
            start = file.size();
            file += value;
            end = file.size();
        }
        put32(file, at + 16, quint32(start));
        put32(file, at + 20, quint32(end));
    };
    item(rootAt + 12, QStringLiteral("main"), 'H', {}, mainAt, appsAt);
    item(rootAt + 12 + 24, QStringLiteral("apps"), 'H', {}, appsAt, appsAt + 8);
    qsizetype at = mainAt + 12;
    for (auto id = ids.cbegin(); id != ids.cend(); ++id, at += 24) {
        item(at, id.key(), 'v', storedEntry(id.value()), 0, 0);
    }
    return file;
}

// A root table of a million bytes whose every item's key is one long part
// under a chain of 62 parents, each that same part: a table the store
// never writes, whose forty thousand items, read as copies, take gigabytes,
// and whose whole keys come to megabytes each.
QByteArray deepKeysTable()
{
    constexpr qsizetype size = 1048576;
    constexpr qsizetype partLength = 60000;
    constexpr qsizetype rootAt = 24;
    constexpr qsizetype itemsAt = rootAt + 8; // no Bloom filter, no bucket
    const qsizetype partAt = size - partLength;
    const qsizetype items = (partAt - itemsAt) / 24;
    QByteArray file = QByteArray(partAt, '\0') + QByteArray(partLength, 'k');
    put32(file, 0, 0x72615647);
    put32(file, 4, 0x746e6169);
    put32(file, 16, rootAt);
    put32(file, 20, quint32(itemsAt + items * 24));
    for (qsizetype i = 0; i < items; ++i) {
        const qsizetype at = itemsAt + i * 24;
        put32(file, at + 4, i == 0 ? 0xffffffff : quint32(std::min<qsizetype>(i - 1, 61)));
        put32(file, at + 8, quint32(partAt));
        file[at + 12] = char(partLength & 0xff);
        file[at + 13] = char(partLength >> 8);
        file[at + 14] = 'H';
        put32(file, at + 16, quint32(rootAt));
        put32(file, at + 20, quint32(rootAt + 8));
    }
    return file;
}

// The stand-in hosts, by what they do. Each is put at `hostPath` under the
// root; the real host, where one runs it, beside it as "real-host". Each
// finds what lies beside it through its working folder, its own folder as
// browsers start it: started from its descriptor, a script's $0 names that
// descriptor, not the file.
const char *hostScript(const QString &kind)
{
    static const QHash<QString, const char *> scripts{
        {QStringLiteral("exits"), "exit 3\n"},
        {QStringLiteral("garbage"), "printf 'HTTP/1.1 200 OK\\r\\n'\nsleep 10\n"},
        // A frame just under 1 MiB long that never ends, and no frame.
        {QStringLiteral("floods output"), "printf '\\377\\377\\017\\000'\nexec cat /dev/zero\n"},
        {QStringLiteral("floods after answering"), "cat ./answers\nexec cat /dev/zero\n"},
        {QStringLiteral("floods its error output"), "exec cat /dev/zero >&2\n"},
        // More than the doctor's memory limit in the test, as lines, then
        // the end without an answer.
        {QStringLiteral("floods its error output, then exits"),
         "yes 'ostrel stand-in: out of order' | head -c 300000000 >&2\nexit 1\n"},
        {QStringLiteral("leaves a child"),
         "\"$PWD/lingering\" 300 &\nexec \"$PWD/real-host\" \"$@\"\n"},
        // Out of its group: a child in a session of its own, and an orphan
        // in one, whose parent is gone before the check ends, with a child
        // of its own.
        {QStringLiteral("leaves a child in a session of its own"),
         "setsid \"$PWD/lingering\" 300 &\nexec \"$PWD/real-host\" \"$@\"\n"},
        {QStringLiteral("leaves an orphan in a session of its own"),
         "(setsid sh -c '\"$0\" 300 & exec \"$0\" 301' \"$PWD/lingering\" &)\n"
         "exec \"$PWD/real-host\" \"$@\"\n"},
        {QStringLiteral("records"), "id -u >>./record\nexec \"$PWD/real-host\" \"$@\"\n"},
        // Who it runs as, where, with what environment (as it was started,
        // before the script's own PATH) and what open descriptors, a line
        // each.
        {QStringLiteral("records how it runs"),
         "{ id -u; id -G; pwd -P; tr '\\0' '\\n' </proc/$$/environ | sort | tr '\\n' ' '; echo;\n"
         "  ls -l /proc/$$/fd | tr '\\n' ' '; echo; } >>./record\n"
         "exec \"$PWD/real-host\" \"$@\"\n"},
    };
    return scripts.value(kind);
}

// A stand-in browser: a program of the browser's name that only waits,
// started with these arguments, in this folder (empty: the home), with the
// doctor's environment changed by these variables (an empty value: unset).
// In each, {home} is the setup's.
struct StandInBrowser
{
    QString program;
    QStringList arguments;
    QMap<QString, QString> environment;
    QString folder;
};

// One machine's worth of setup in a world-readable folder, so that another
// account can serve or run from it: a HOME, a root for --root, a TMPDIR and
// a PATH with no browser of this machine on it.
class Setup
{
public:
    Setup() : m_work(QStringLiteral("/tmp/ostrel-doctor-XXXXXX"))
    {
        m_valid = m_work.isValid() && QFile::setPermissions(m_work.path(), OpenToAll);
        for (const QString &dir : {home(), root(), tmp(), bin()}) {
            m_valid = m_valid && QDir().mkpath(dir);
        }
        m_valid = m_valid && QFile::setPermissions(tmp(), WritableByAll);
    }
    bool isValid() const { return m_valid; }
    QString work(const QString &name = {}) const { return m_work.filePath(name); }
    QString home() const { return work(QStringLiteral("home")); }
    QString root() const { return work(QStringLiteral("root")); }
    QString tmp() const { return work(QStringLiteral("tmp")); }
    QString bin() const { return work(QStringLiteral("bin")); }
    QString hostFile() const { return root() + hostPath; }
    QString hostFolder() const { return QFileInfo(hostFile()).path(); }

    // ~/... in the home, /... under the root.
    QString place(const QString &where) const
    {
        return where.startsWith(QLatin1Char('~')) ? home() + where.mid(1) : root() + where;
    }
    bool put(const QString &folder, const QString &name, const QByteArray &bytes) const
    {
        return QDir().mkpath(place(folder)) && writeFile(place(folder) + u'/' + name, bytes);
    }
    bool putManifest(const QString &folder, QByteArray bytes) const
    {
        const bool perUser = folder.startsWith(QLatin1Char('~'));
        bytes.replace(standInHost.toUtf8(), (perUser ? hostFile() : hostPath).toUtf8());
        return put(folder, hostName + QStringLiteral(".json"), bytes);
    }
    // The browser counts as installed: a file only it writes exists.
    bool install(const QString &browser) const
    {
        return put(browser == QLatin1String("firefox") ? QStringLiteral("~/.mozilla/firefox")
                                                       : QStringLiteral("~/.config/google-chrome"),
                   browser == QLatin1String("firefox") ? QStringLiteral("profiles.ini")
                                                       : QStringLiteral("Local State"),
                   {});
    }

    bool installHost(const QString &kind) const
    {
        if (!QDir().mkpath(hostFolder())) {
            return false;
        }
        if (kind == QLatin1String("good")) {
            return QFile::copy(hostExecutable(), hostFile());
        }
        if (kind == QLatin1String("plain")) {
            return QFile::copy(hostExecutable(), hostFile())
                   && QFile::setPermissions(hostFile(), QFileDevice::ReadOwner);
        }
        if (kind == QLatin1String("gone")) {
            return true;
        }
        const QString folder = hostFolder() + u'/';
        const QByteArray answers =
            frame(pongBody(QStringLiteral("doctor-1")))
            + frame(R"({"id":"doctor-2","ok":true,"result":{"version":"1.0.0"}})");
        const char *script = hostScript(kind);
        return script && QFile::copy(hostExecutable(), folder + QStringLiteral("real-host"))
               && QFile::copy(QStringLiteral("/bin/sleep"), folder + QStringLiteral("lingering"))
               && writeFile(folder + QStringLiteral("answers"), answers)
               && writeFile(folder + QStringLiteral("record"), {})
               && QFile::setPermissions(folder + QStringLiteral("record"), WritableByAll)
               && writeFile(hostFile(), QByteArray("#!/bin/sh\nPATH=/usr/bin:/bin\n") + script)
               && QFile::setPermissions(hostFile(), OpenToAll);
    }
    QByteArray recorded() const { return readFile(hostFolder() + QStringLiteral("/record")); }

    struct Outcome
    {
        QJsonObject report;
        QByteArray printed; // as printed: the text report, or the JSON one
        int exitCode = -1;
        qint64 peakResidentKiB = 0;
        bool finished = false;

        QJsonObject browser(const QString &name) const
        {
            for (const QJsonValue &entry : report.value(QLatin1String("browsers")).toArray()) {
                if (entry.toObject().value(QLatin1String("browser")).toString() == name) {
                    return entry.toObject();
                }
            }
            return {};
        }
        // Every problem named, as "browser: text" or "client: text", and
        // those of no one browser as "browsers: text".
        QStringList problems() const
        {
            QStringList all;
            for (const QJsonValue &text : report.value(QLatin1String("problems")).toArray()) {
                all.append(QStringLiteral("browsers: ") + text.toString());
            }
            for (const QJsonValue &entry : report.value(QLatin1String("browsers")).toArray()) {
                const QJsonObject object = entry.toObject();
                for (const QJsonValue &text : object.value(QLatin1String("problems")).toArray()) {
                    all.append(object.value(QLatin1String("browser")).toString()
                               + QStringLiteral(": ") + text.toString());
                }
            }
            for (const QJsonValue &text : report.value(QLatin1String("client"))
                                              .toObject()
                                              .value(QLatin1String("problems"))
                                              .toArray()) {
                all.append(QStringLiteral("client: ") + text.toString());
            }
            return all;
        }
    };

    // Runs the doctor on this setup; `prepare` changes its environment, and
    // a non-empty `launcher` (a command prefix) starts it. Its memory is
    // sampled while it runs. A doctor still running after a minute has hung.
    // The doctor run while a stand-in browser, a program of that name that
    // only waits, runs with the given TMPDIR.
    Outcome runBesideBrowser(const QString &name, const QString &tmpdir,
                             const std::function<void(QProcessEnvironment &)> &prepare = {}) const
    {
        const QString program = bin() + u'/' + name;
        QFile::copy(QStringLiteral("/bin/sleep"), program);
        QProcess browser;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmpdir);
        browser.setProcessEnvironment(environment);
        browser.start(program, {QStringLiteral("60")});
        if (!browser.waitForStarted()) {
            return {};
        }
        const Outcome outcome = run(prepare);
        browser.kill();
        browser.waitForFinished();
        return outcome;
    }

    // A stand-in browser as `given` says, {home} in it filled in. It is the
    // shell, under the browser's name, waiting on its input: a program that
    // takes any arguments and starts nothing.
    bool startBrowser(QProcess &browser, const StandInBrowser &given) const
    {
        const auto filled = [this](QString text) {
            return text.replace(QStringLiteral("{home}"), home());
        };
        const QString program = bin() + u'/' + given.program;
        if (!QFile::exists(program) && !QFile::copy(QStringLiteral("/bin/sh"), program)) {
            return false;
        }
        QProcessEnvironment environment = doctorEnvironment();
        for (auto change = given.environment.begin(); change != given.environment.end(); ++change) {
            if (change.value().isEmpty()) {
                environment.remove(change.key());
            } else {
                environment.insert(change.key(), filled(change.value()));
            }
        }
        QStringList arguments{QStringLiteral("-c"), QStringLiteral("read line; :")};
        for (const QString &argument : given.arguments) {
            arguments.append(filled(argument));
        }
        browser.setProcessEnvironment(environment);
        browser.setWorkingDirectory(given.folder.isEmpty() ? home() : filled(given.folder));
        browser.start(program, arguments);
        return browser.waitForStarted();
    }

    // The environment the doctor runs with, before `prepare`.
    QProcessEnvironment doctorEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("PATH"), bin());
        environment.insert(QStringLiteral("TMPDIR"), tmp());
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        environment.remove(QStringLiteral("SUDO_USER"));
        // Flatpak's installations and the permission store: the home's and
        // the root's own.
        for (const char *moved : {"XDG_DATA_HOME", "FLATPAK_USER_DIR", "FLATPAK_SYSTEM_DIR"}) {
            environment.remove(QLatin1String(moved));
        }
        return environment;
    }

    // Without `extensionIds`, the extensions that must be allowed are the
    // build's own; without `json`, the text report is printed.
    Outcome run(const std::function<void(QProcessEnvironment &)> &prepare = {},
                const QStringList &launcher = {}, const QStringList &options = {},
                bool extensionIds = true, bool json = true) const
    {
        QProcess doctor;
        QProcessEnvironment environment = doctorEnvironment();
        if (prepare) {
            prepare(environment);
        }
        doctor.setProcessEnvironment(environment);
        QStringList command = launcher
                              + QStringList{QFileInfo(hostExecutable()).path()
                                                + QStringLiteral("/ostrel-browser-tunnel-doctor"),
                                            QStringLiteral("--root"), root()};
        if (json) {
            command << QStringLiteral("--json");
        }
        if (extensionIds) {
            command << QStringLiteral("--extension-id") << chromiumId
                    << QStringLiteral("--extension-id") << firefoxId;
        }
        command += options;
        doctor.start(command.first(), command.mid(1));
        Outcome outcome;
        const QString status = QStringLiteral("/proc/%1/status").arg(doctor.processId());
        QDeadlineTimer deadline(60000);
        while (!(outcome.finished = doctor.waitForFinished(20)) && !deadline.hasExpired()) {
            for (const QByteArray &line : readFile(status).split('\n')) {
                if (line.startsWith("VmRSS:")) {
                    outcome.peakResidentKiB =
                        std::max(outcome.peakResidentKiB,
                                 line.mid(6).trimmed().split(' ').value(0).toLongLong());
                }
            }
        }
        if (!outcome.finished) {
            doctor.kill();
            doctor.waitForFinished();
            return outcome;
        }
        outcome.printed = doctor.readAllStandardOutput();
        if (json) {
            keepReport(outcome.printed);
            outcome.report = QJsonDocument::fromJson(outcome.printed).object();
        }
        outcome.exitCode = doctor.exitCode();
        return outcome;
    }

    // A stand-in browser with the doctor's environment, running until the
    // setup ends: its pid, or 0 where it did not start.
    qint64 startBrowser(const QString &name) const
    {
        const QString program = bin() + u'/' + name;
        QFile::copy(QStringLiteral("/bin/sleep"), program);
        auto browser = std::make_unique<QProcess>();
        browser->setProcessEnvironment(doctorEnvironment());
        browser->start(program, {QStringLiteral("60")});
        if (!browser->waitForStarted()) {
            return 0;
        }
        m_browsers.push_back(std::move(browser));
        return m_browsers.back()->processId();
    }
    qint64 browserPid() const { return m_browsers.empty() ? 0 : m_browsers.back()->processId(); }
    ~Setup()
    {
        for (const std::unique_ptr<QProcess> &browser : m_browsers) {
            browser->kill();
            browser->waitForFinished();
        }
    }

    // The processes whose command line starts under this setup's root.
    QStringList processesLeft() const
    {
        QStringList left;
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QByteArray command = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (command.startsWith(QFile::encodeName(root()))) {
                left.append(QString::fromUtf8(command));
            }
        }
        return left;
    }

private:
    QTemporaryDir m_work;
    bool m_valid = false;
    mutable std::vector<std::unique_ptr<QProcess>> m_browsers;
};

// The public key the example extension's manifest.json pins its id with.
QString exampleKey()
{
    return QJsonDocument::fromJson(
               readFile(QStringLiteral(OSTREL_SOURCE_DIR "/examples/extension/manifest.json")))
        .object()
        .value(QLatin1String("key"))
        .toString();
}

// A Chromium-family profile as the browser keeps it: the Local State of its
// user data folder (Chrome's) listing it, and its Preferences with these
// extensions.settings.
bool putChromeProfile(const Setup &setup, const QJsonObject &settings,
                      const QString &folder = QStringLiteral("~/.config/google-chrome"))
{
    const QJsonObject cache{{QStringLiteral("Default"),
                             QJsonObject{{QStringLiteral("name"), QStringLiteral("Person 1")}}}};
    const QJsonObject state{
        {QStringLiteral("profile"), QJsonObject{{QStringLiteral("info_cache"), cache}}}};
    const QJsonObject preferences{
        {QStringLiteral("extensions"), QJsonObject{{QStringLiteral("settings"), settings}}}};
    return setup.put(folder, QStringLiteral("Local State"), QJsonDocument(state).toJson())
           && setup.put(folder + QStringLiteral("/Default"), QStringLiteral("Preferences"),
                        QJsonDocument(preferences).toJson());
}

// A developer's build of the extension, unpacked in a folder of the setup,
// its manifest.json asking for nativeMessaging and, where given, pinning
// its id with `key`: the folder, or empty where it cannot be written.
QString putUnpacked(const Setup &setup, const QString &key)
{
    const QString folder = setup.work(QStringLiteral("src/ext"));
    QJsonObject own{{QStringLiteral("manifest_version"), 3},
                    {QStringLiteral("name"), QStringLiteral("Ostrel (development)")},
                    {QStringLiteral("version"), QStringLiteral("1.0")},
                    {QStringLiteral("permissions"), QJsonArray{QStringLiteral("nativeMessaging")}}};
    if (!key.isEmpty()) {
        own.insert(QStringLiteral("key"), key);
    }
    const bool written =
        QDir().mkpath(folder)
        && writeFile(folder + QStringLiteral("/manifest.json"), QJsonDocument(own).toJson());
    return written ? folder : QString();
}

// Its entry in a profile's extensions.settings, as Chromium keeps an
// unpacked extension: loaded from the folder, its manifest not kept.
QJsonObject unpackedEntry(const QString &folder)
{
    return {{QStringLiteral("location"), 4},
            {QStringLiteral("path"), folder},
            {QStringLiteral("active_permissions"),
             QJsonObject{{QStringLiteral("api"), QJsonArray{QStringLiteral("nativeMessaging")}}}}};
}

// A Firefox profile as the browser keeps it: profiles.ini naming it, and
// its extensions.json with this add-on, granted nativeMessaging.
bool putFirefoxProfile(const Setup &setup, const QString &id, const QString &name)
{
    const QString folder = QStringLiteral("~/.mozilla/firefox");
    const QJsonObject addon{
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), QStringLiteral("extension")},
        {QStringLiteral("location"), QStringLiteral("app-profile")},
        {QStringLiteral("active"), true},
        {QStringLiteral("defaultLocale"), QJsonObject{{QStringLiteral("name"), name}}},
        {QStringLiteral("userPermissions"),
         QJsonObject{{QStringLiteral("permissions"), QJsonArray{QStringLiteral("nativeMessaging")}},
                     {QStringLiteral("origins"), QJsonArray{}}}}};
    const QJsonObject extensions{{QStringLiteral("schemaVersion"), 36},
                                 {QStringLiteral("addons"), QJsonArray{addon}}};
    return setup.put(folder, QStringLiteral("profiles.ini"),
                     "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\n"
                     "IsRelative=1\nPath=k3x9p2qd.default\nDefault=1\n")
           && setup.put(folder + QStringLiteral("/k3x9p2qd.default"),
                        QStringLiteral("extensions.json"), QJsonDocument(extensions).toJson());
}

// What the setup's root shows of the kernel's confinement, which --root
// reads there too: the label of process `pid`, in AppArmor's own file
// (attr/apparmor/current) or in the one the major module gives
// (attr/current); none where empty.
bool putLabel(const Setup &setup, qint64 pid, const QByteArray &label, bool appArmorsOwn = true)
{
    const QString attr = QStringLiteral("/proc/%1/attr").arg(pid);
    return label.isEmpty()
           || setup.put(appArmorsOwn ? attr + QStringLiteral("/apparmor") : attr,
                        QStringLiteral("current"), label);
}

// The signs of a module in use: AppArmor's folder in securityfs, or
// selinuxfs with its enforce switch ("selinux" enforcing, "selinux
// permissive" not); "" for neither.
bool putModule(const Setup &setup, const QString &module)
{
    if (module == QLatin1String("apparmor")) {
        return QDir().mkpath(setup.place(QStringLiteral("/sys/kernel/security/apparmor")));
    }
    if (module.startsWith(QLatin1String("selinux"))) {
        return setup.put(QStringLiteral("/sys/fs/selinux"), QStringLiteral("enforce"),
                         module == QLatin1String("selinux") ? "1" : "0");
    }
    return true;
}

// Firefox's profile as a distribution ships it, named "firefox", in a file
// of the same name that reads its local include.
const QByteArray firefoxProfile =
    "abi <abi/4.0>,\ninclude <tunables/global>\n\n"
    "profile firefox /usr/lib/firefox/firefox flags=(attach_disconnected) {\n"
    "  include <abstractions/base>\n\n"
    "  include if exists <local/firefox>\n}\n";

// Gives `path`, and all below it, to `uid`.
bool giveTo(const QString &path, uid_t uid)
{
    QProcess chown;
    chown.start(QStringLiteral("chown"),
                {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(uid), path});
    return chown.waitForFinished() && chown.exitCode() == 0;
}

// The account the doctor, run by root, gives up to for an account's home
// that is not root's own.
constexpr uid_t Nobody = 65534;

// The environment "records how it runs" wrote; LANG left out, as it is
// passed on only where set.
QByteArray recordedEnvironment(const QByteArray &line)
{
    QByteArrayList kept;
    for (const QByteArray &variable : line.split(' ')) {
        if (!variable.isEmpty() && !variable.startsWith("LANG=")) {
            kept.append(variable);
        }
    }
    return kept.join(' ');
}

// All a host that root's doctor starts as `account` may get, in that
// record's order: what a browser passes that matters to the host, the
// account's own names, and a PATH of the system's; nothing else of root's.
QByteArray environmentAs(const QByteArray &name, const QByteArray &home, const Setup &setup)
{
    return "HOME=" + home + " LOGNAME=" + name + " PATH=/usr/local/bin:/usr/bin:/bin TMPDIR="
           + QFile::encodeName(setup.tmp()) + " USER=" + name;
}

// A setup as a row of adviceClearsProblem meets it, and what the row
// starts, mounts and runs the doctor through there. What it starts and
// mounts ends with it, before its accounts go.
class Scene : public Setup
{
public:
    ~Scene()
    {
        theirs.stop();
        ours.stop();
        if (!mounted.isEmpty()) {
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mounted});
        }
    }
    // The doctor, run in the row's environment and through its launcher. A
    // sanitizer's leak checker cannot examine a process that gave up root.
    Outcome runDoctor(const QStringList &options, bool extensionIds, bool givesUpRoot) const
    {
        const auto adjust = [this, givesUpRoot](QProcessEnvironment &environment) {
            if (prepare) {
                prepare(environment);
            }
            if (givesUpRoot) {
                environment.insert(QStringLiteral("ASAN_OPTIONS"),
                                   QStringLiteral("detect_leaks=0"));
            }
        };
        return run(adjust, launcher, options, extensionIds);
    }
    // {home}, {host}, {manifest}, {mount}, {holder} and {endpoint} in
    // `text`, as the row has them.
    QString fill(QString text) const
    {
        return text.replace(QStringLiteral("{home}"), home())
            .replace(QStringLiteral("{host}"), host)
            .replace(QStringLiteral("{manifest}"), manifest)
            .replace(QStringLiteral("{mount}"), mounted)
            .replace(QStringLiteral("{holder}"), holder.name())
            .replace(QStringLiteral("{endpoint}"),
                     tmp() + QStringLiteral("/" OSTREL_ENDPOINT_NAME));
    }

    QString host;     // the host the manifest names
    QString manifest; // the manifest the problem is about
    QString mounted;  // a file system mounted for the row
    QString skip;     // why the row cannot be met on this machine
    QString named;    // the problem named, whose advice the mending follows
    std::function<void(QProcessEnvironment &)> prepare;
    QStringList launcher;    // the doctor's, where another account runs it
    ThrowawayAccount holder; // another account, holding the endpoint
    ThrowawayAccount user;   // the account the doctor runs as there
    ClientStub theirs;
    ClientStub ours;
};

// The command the advice in `sentence` gives after `lead`, up to `until`
// or to its end.
QString commandIn(const QString &sentence, const QString &lead, const QString &until = {})
{
    const qsizetype start = sentence.indexOf(lead);
    if (start < 0) {
        return {};
    }
    const QString rest = sentence.mid(start + lead.size());
    return until.isEmpty() ? rest : rest.left(rest.indexOf(until));
}

// Runs `command` with sh, as a person would type it.
Run typed(const QString &command)
{
    return run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
}

// A host in a folder whose name the shell must be given quoted, that ends
// as the loader ends a program whose library is missing, until the
// library is there. Its line names the argument it was given, so that the
// command the advice gives shows that it passes it as the browser does.
bool needsMissingLibrary(Scene &scene)
{
    const QString folder = scene.work(QStringLiteral("the host's \"folder\" $HOME"));
    scene.host = folder + QStringLiteral("/ostrel-browser-tunnel-host");
    const QString realHost = scene.work(QStringLiteral("real-host"));
    const QByteArray script =
        "#!/bin/sh\n[ -e \"" + QFile::encodeName(scene.work(QStringLiteral("libostrel.so.1")))
        + "\" ] || { echo \"ostrel-browser-tunnel-host ($1): error while loading shared "
          "libraries: libostrel.so.1: cannot open shared object file: No such file or "
          "directory\" >&2; exit 127; }\nexec \""
        + QFile::encodeName(realHost) + "\" \"$@\"\n";
    return scene.install(chrome) && QDir().mkpath(folder) && QFile::copy(hostExecutable(), realHost)
           && writeFile(scene.host, script) && QFile::setPermissions(scene.host, OpenToAll)
           && scene.putManifest(chromeUser, manifest(false, scene.host));
}

// The command the advice gives runs the host as the browser does, and
// meets the same fault; installing the library mends it.
bool installLibrary(Scene &scene)
{
    const Run byHand = typed(commandIn(scene.named, QStringLiteral("as the browser starts it: ")));
    return byHand.exitCode == 127
           && scene.named.contains(QString::fromUtf8(byHand.errors.trimmed()))
           && writeFile(scene.work(QStringLiteral("libostrel.so.1")), {});
}

// The host on a file system mounted noexec, or why not, where mounting is
// refused.
bool onNoexecMount(Scene &scene)
{
    const QString folder = scene.hostFolder();
    if (!QDir().mkpath(folder)
        || run(QStringLiteral("mount"),
               {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                QStringLiteral("noexec,mode=0755,size=64m"), QStringLiteral("tmpfs"), folder})
                   .exitCode
               != 0) {
        scene.skip = QStringLiteral("needs to mount a tmpfs");
        return true;
    }
    scene.mounted = folder;
    scene.host = scene.hostFile();
    return scene.install(chrome) && scene.installHost(QStringLiteral("good"))
           && scene.putManifest(chromeUser, manifest(false));
}

// Remounting with exec, with the command the advice gives.
bool remount(Scene &scene)
{
    return typed(commandIn(scene.named, QStringLiteral("(as root: "), QStringLiteral(")"))).exitCode
           == 0;
}

// Another account's stand-in client at the endpoint in a TMPDIR open to
// all, sticky as /tmp is, owner-only as a client serves it; the doctor run
// as a second account, from a copy every account reaches.
bool endpointHeld(Scene &scene)
{
    scene.skip = ThrowawayAccount::unavailable();
    if (!scene.skip.isEmpty()) {
        return true;
    }
    const QString stub = scene.work(QStringLiteral("ostrel-client-stub"));
    const QString doctor = scene.work(QStringLiteral("ostrel-browser-tunnel-doctor"));
    if (!scene.holder.make(QStringLiteral("hold"), scene.work(QStringLiteral("holder")))
        || !scene.user.make(QStringLiteral("user"), scene.work(QStringLiteral("user")))
        || ::chmod(QFile::encodeName(scene.tmp()).constData(), 01777) != 0
        || !QFile::copy(ClientStub::stubExecutable(), stub)
        || !QFile::copy(QFileInfo(hostExecutable()).path()
                            + QStringLiteral("/ostrel-browser-tunnel-doctor"),
                        doctor)
        || !QFile::setPermissions(stub, OpenToAll) || !QFile::setPermissions(doctor, OpenToAll)) {
        return false;
    }
    scene.launcher = scene.user.launcher()
                     + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                   QStringLiteral("shift; exec \"$0\" \"$@\""), doctor};
    return scene.theirs.start({}, scene.holder.launcher(), stub);
}

// A folder only the doctor's account may write to, as its TMPDIR, with
// its own client there.
bool ownTmpdir(Scene &scene)
{
    const QString own = scene.work(QStringLiteral("own-tmp"));
    if (!QDir().mkpath(own)
        || ::chown(QFile::encodeName(own).constData(), scene.user.uid(), gid_t(-1)) != 0
        || ::chmod(QFile::encodeName(own).constData(), 0700) != 0) {
        return false;
    }
    scene.prepare = [own](QProcessEnvironment &environment) {
        environment.insert(QStringLiteral("TMPDIR"), own);
    };
    useTemporaryDirectory(own);
    return scene.ours.start({}, scene.user.launcher(),
                            scene.work(QStringLiteral("ostrel-client-stub")));
}

// A manifest naming a program of another name, beside a host that works.
bool namesAnotherProgram(Scene &scene)
{
    scene.host = QStringLiteral("/bin/false");
    scene.manifest = scene.place(chromeUser) + u'/' + hostName + QStringLiteral(".json");
    return scene.install(chrome) && scene.putManifest(chromeUser, manifest(false, scene.host));
}

// A folder for the register program's --manifest-dir, with manifests that
// name the setup's host and allow the extensions the doctor is told of
// (the build's own would not); empty where it cannot be made.
QString manifestsNamingHost(const Setup &setup)
{
    const QString dir = setup.work(QStringLiteral("manifests"));
    const bool made =
        QDir().mkpath(dir + QStringLiteral("/chromium"))
        && QDir().mkpath(dir + QStringLiteral("/firefox"))
        && writeFile(dir + QStringLiteral("/chromium/") + hostName + QStringLiteral(".json"),
                     manifest(false, setup.hostFile()))
        && writeFile(dir + QStringLiteral("/firefox/") + hostName + QStringLiteral(".json"),
                     manifest(true, setup.hostFile()));
    return made ? dir : QString();
}

// Registering, with manifests that name the setup's host.
bool registerAgain(Scene &scene)
{
    const QString dir = manifestsNamingHost(scene);
    return !dir.isEmpty()
           && run(QFileInfo(hostExecutable()).path()
                      + QStringLiteral("/ostrel-browser-tunnel-register"),
                  {QStringLiteral("--manifest-dir"), dir}, scene.doctorEnvironment())
                      .exitCode
                  == 0;
}

// A per-user manifest, in a folder whose name the shell must be given
// quoted, naming the host of an installation that is gone; a manifest for
// all users names one that works.
bool installationGone(Scene &scene)
{
    const QString config = scene.work(QStringLiteral("chrome's config"));
    const QString folder = config + QStringLiteral("/google-chrome");
    scene.host = scene.work(QStringLiteral("gone/ostrel-browser-tunnel-host"));
    scene.manifest =
        folder + QStringLiteral("/NativeMessagingHosts/") + hostName + QStringLiteral(".json");
    scene.prepare = [config](QProcessEnvironment &environment) {
        environment.insert(QStringLiteral("CHROME_CONFIG_HOME"), config);
    };
    return QDir().mkpath(QFileInfo(scene.manifest).path())
           && writeFile(folder + QStringLiteral("/Local State"), {})
           && writeFile(scene.manifest, manifest(false, scene.host))
           && scene.putManifest(chromeSystem, manifest(false));
}

// Removing the manifest with the rm the advice gives.
bool removeAsAdvised(Scene &scene)
{
    return typed(commandIn(scene.named, QStringLiteral("remove it: "))).exitCode == 0;
}

// A setup as a user meets it, and what following the advice of the
// problem it meets does to it.
struct Mending
{
    // A step may be given the setup alone (const Setup &).
    using Step = std::function<bool(Scene &)>;
    Mending() = default;
    Mending(Step meeting, Step mending) : meet(std::move(meeting)), mend(std::move(mending)) {}

    Step meet;
    Step mend;                             // the advice, followed as written (Scene::named)
    std::optional<StandInBrowser> running; // through both runs
    QStringList options;                   // the doctor's, before and after
    QStringList mendedOptions;             // after, where the advice names some
    // Run by root, the doctor acts for nobody, whose HOME the setup's is:
    // what the account may not read, root could.
    bool asAccount = false;
    bool extensionIds = true;              // without: the build's own must be allowed
    QString host = QStringLiteral("good"); // the host installed first, as installHost has it
    bool clientChecked = false;            // without: --no-client
    // A piece of the one problem still named once mended, where the row's
    // setup lacks something else the doctor names (exit status 1).
    QString leftover;

    Mending &withOptions(const QStringList &given)
    {
        options = given;
        return *this;
    }
    Mending &mendedWith(const QStringList &given)
    {
        mendedOptions = given;
        return *this;
    }
    Mending &actingForAccount()
    {
        asAccount = true;
        return *this;
    }
    Mending &withBuildsIds()
    {
        extensionIds = false;
        return *this;
    }
    Mending &withHost(const QString &kind)
    {
        host = kind;
        return *this;
    }
    Mending &checkingClient()
    {
        clientChecked = true;
        return *this;
    }
    Mending &leaving(const QString &problem)
    {
        leftover = problem;
        return *this;
    }
    Mending &besideBrowser(const StandInBrowser &browser)
    {
        running = browser;
        return *this;
    }
};

// Runs the register command the advice gives after `lead`, as typed, with
// manifests to write out that name the setup's host.
Mending::Step registerAsAdvised(const QString &lead)
{
    return [lead](Scene &scene) {
        const QString command = commandIn(scene.named, lead);
        const QString dir = manifestsNamingHost(scene);
        QProcessEnvironment environment = scene.doctorEnvironment();
        environment.insert(QStringLiteral("PATH"),
                           QFileInfo(hostExecutable()).path() + QStringLiteral(":/usr/bin:/bin"));
        return command.startsWith(QLatin1String("ostrel-browser-tunnel-register "))
               && !dir.isEmpty()
               && run(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), command + QStringLiteral(" --manifest-dir ") + dir},
                      environment)
                          .exitCode
                      == 0;
    };
}

// The browser installed and registered where the doctor's environment
// sends it, then running as `browser` says; its advice is to register.
Mending runningAsStarted(const StandInBrowser &browser)
{
    const bool firefox = browser.program == QLatin1String("firefox");
    return Mending{[=](const Setup &setup) {
                       return setup.install(browser.program)
                              && setup.putManifest(
                                  firefox ? QStringLiteral("~/.mozilla/native-messaging-hosts")
                                          : chromeUser,
                                  manifest(firefox));
                   },
                   registerAsAdvised(QStringLiteral("in that folder: "))}
        .besideBrowser(browser);
}

// A snap installed under the root, as snapd links its current revision.
bool snapInstalled(const Setup &setup, const QString &name)
{
    return QDir().mkpath(setup.place(QStringLiteral("/snap/") + name + QStringLiteral("/current")));
}

// The WebExtensions portal as Ubuntu's xdg-desktop-portal serves it, built
// into its program.
bool portalInstalled(const Setup &setup)
{
    return setup.put(QStringLiteral("/usr/libexec"), QStringLiteral("xdg-desktop-portal"),
                     "\177ELF...org.freedesktop.portal.WebExtensions\0...");
}

// The permission store's table of the portal, as `flatpak permission-set
// webextensions <host> snap.firefox <answer>` leaves it; without an
// answer, a table the store did not write.
Mending::Step permissionStored(const QString &answer)
{
    const QByteArray table =
        answer.isEmpty()
            ? QByteArray("GVariant\0\0\0\0", 12)
            : permissionTable({{hostName, {{QStringLiteral("snap.firefox"), {answer}}}}});
    return [=](const Setup &setup) {
        return setup.put(QStringLiteral("~/.local/share/flatpak/db"),
                         QStringLiteral("webextensions"), table);
    };
}

} // namespace

Q_DECLARE_METATYPE(DoctorReport)
Q_DECLARE_METATYPE(Mending)

class TestDoctor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void setups_data();
    void setups();
    void hostileFiles_data();
    void hostileFiles();
    void hostsThatMisbehave_data();
    void hostsThatMisbehave();
    void noHostAnotherAccountCanChange_data();
    void noHostAnotherAccountCanChange();
    void asRoot_data();
    void asRoot();
    void throughSudoTheAccountsFlatpak();
    void hostileInputsAsRoot_data();
    void hostileInputsAsRoot();
    void namesNotUtf8_data();
    void namesNotUtf8();
    void installed_data();
    void installed();
    void chromeConfigHome();
    void runningBrowserIsExamined();
    void runningBrowsersFolder_data();
    void runningBrowsersFolder();
    void runningSnapIsTheSnaps_data();
    void runningSnapIsTheSnaps();
    void tmpdirs_data();
    void tmpdirs();
    void confinementLabels_data();
    void confinementLabels();
    void confinement_data();
    void confinement();
    void textReportEscapesOthersStrings();
    void textReportLeadsWithVerdict();
    void reportWriters_data();
    void reportWriters();
    void options_data();
    void options();
    void manifestReadByTwoBrowsers();
    void problemTextsAreDocumented();
    void problemTextsShowValuesAsWritten_data();
    void problemTextsShowValuesAsWritten();
    void adviceClearsProblem_data();
    void adviceClearsProblem();
    void permissionStore_data();
    void permissionStore();
    void permissionStoreAsTheStoreWritesIt();

private:
    static void manifestRows();
    static void policyRows();
    static void unpackedRows();
    static void installedExtensionRows();
    static void profileFileRows();
    static void hostRunRows();
    static void endpointRows();
    static void confinementRows();
    static void flatpakRightRows();
    static void flatpakFileRows();
    static void flatpakProxyRows();
    static void runningFolderRows();
    static void snapRows();
    static void reportRowsOfProfilesAndNothing();
    static void reportRowOfConfinement();
};

void TestDoctor::initTestCase()
{
    // Only this run's reports are checked.
    const QString folder = qEnvironmentVariable("OSTREL_DOCTOR_REPORTS");
    if (!folder.isEmpty()) {
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
    }
}

void TestDoctor::setups_data()
{
    QTest::addColumn<QString>("browser");     // the one whose report is checked
    QTest::addColumn<QString>("folder");      // where the manifest is: ~/... or /...; empty: none
    QTest::addColumn<QByteArray>("manifest"); // its text
    QTest::addColumn<QString>("host");        // good, gone, plain, exits, garbage
    QTest::addColumn<Policies>("policies");   // Chrome's managed policy files, by name
    QTest::addColumn<QString>("client");      // running, absent, foreign
    QTest::addColumn<QString>("problem");     // a piece of the problem named; empty: none

    const QString running = QStringLiteral("running");
    const QString good = QStringLiteral("good");
    const QByteArray ok = manifest(false);
    const QByteArray blockAll = R"({"NativeMessagingBlocklist":["*"]})";
    const QByteArray blockNone = R"({"NativeMessagingBlocklist":[]})";
    const QByteArray allowUs = R"({"NativeMessagingAllowlist":[")" OSTREL_NATIVE_HOST_NAME R"("]})";
    const QString blocked = QStringLiteral("NativeMessagingAllowlist");

    QTest::newRow("healthy, per user")
        << chrome << chromeUser << ok << good << Policies() << running << QString();
    QTest::newRow("healthy, for all users")
        << chrome << chromeSystem << ok << good << Policies() << running << QString();
    QTest::newRow("healthy Firefox")
        << QStringLiteral("firefox") << QStringLiteral("~/.mozilla/native-messaging-hosts")
        << manifest(true) << good << Policies() << running << QString();
    QTest::newRow("no manifest") << chrome << QString() << ok << good << Policies() << running
                                 << QStringLiteral("No manifest");
    QTest::newRow("a manifest where this browser does not look")
        << chrome << QStringLiteral("/etc/chromium/native-messaging-hosts") << ok << good
        << Policies() << running << QStringLiteral("in a folder this browser does not read");
    QTest::newRow("not JSON") << chrome << chromeUser << QByteArray("{\"name\":") << good
                              << Policies() << running << QStringLiteral("not valid JSON");
    QTest::newRow("wrong name") << chrome << chromeUser
                                << manifest(false, standInHost, "org.ostrel.other") << good
                                << Policies() << running << QStringLiteral("names the host");
    QTest::newRow("relative path on Linux")
        << chrome << chromeUser << manifest(false, QStringLiteral("ostrel-browser-tunnel-host"))
        << good << Policies() << running << QStringLiteral("relative path");
    // A stale manifest of one user is the register script's to mend; one
    // for all users, the package's.
    QTest::newRow("host missing, per user")
        << chrome << chromeUser << ok << QStringLiteral("gone") << Policies() << running
        << QStringLiteral("missing or not executable. Run ostrel-browser-tunnel-register to "
                          "write it again, naming this installation's host, or remove it: rm ");
    QTest::newRow("host missing, for all users")
        << chrome << chromeSystem << ok << QStringLiteral("gone") << Policies() << running
        << QStringLiteral("missing or not executable. Reinstall the package.");
    // --root is for the folders for all users: the host a per-user
    // manifest names is the account's own, looked for where it says.
    QTest::newRow("a per-user manifest's host is not looked for under --root")
        << chrome << chromeUser << manifest(false, hostPath) << good << Policies() << running
        << QStringLiteral("The host %1, named by").arg(hostPath);
    QTest::newRow("no path") << chrome << chromeUser
                             << QByteArray(R"({"name":")" OSTREL_NATIVE_HOST_NAME
                                           R"(","type":"stdio","allowed_origins":[]})")
                             << good << Policies() << running
                             << QStringLiteral("names no host: it has no \"path\"");
    QTest::newRow("host not executable")
        << chrome << chromeUser << ok << QStringLiteral("plain") << Policies() << running
        << QStringLiteral("missing or not executable");
    QTest::newRow("host that exits at once")
        << chrome << chromeUser << ok << QStringLiteral("exits") << Policies() << running
        << QStringLiteral("exited without answering");
    QTest::newRow("host that answers garbage")
        << chrome << chromeUser << ok << QStringLiteral("garbage") << Policies() << running
        << QStringLiteral("not a native message");
    QTest::newRow("malformed origin")
        << chrome << chromeUser
        << manifest(false, standInHost, nullptr, QStringLiteral("chrome-extension://ABC/")) << good
        << Policies() << running << QStringLiteral("which is not of the form");
    QTest::newRow("extension not allowed")
        << chrome << chromeUser
        << manifest(false, standInHost, nullptr,
                    QStringLiteral("chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/"))
        << good << Policies() << running << QStringLiteral("does not allow the extension");
    QTest::newRow("blocklist * without an allowlist entry")
        << chrome << chromeSystem << ok << good << Policies{{QStringLiteral("test.json"), blockAll}}
        << running << blocked;
    QTest::newRow("blocklist * with an allowlist entry")
        << chrome << chromeSystem << ok << good
        << Policies{{QStringLiteral("test.json"),
                     QByteArray(R"({"NativeMessagingBlocklist":["*"],)"
                                R"("NativeMessagingAllowlist":[")" OSTREL_NATIVE_HOST_NAME
                                R"("]})")}}
        << running << QString();
    // Layered files, as Chromium settles them: every file, each policy from
    // the last file in byte order that sets it.
    QTest::newRow("a later file clears the blocklist")
        << chrome << chromeSystem << ok << good
        << Policies{{QStringLiteral("10-block.json"), blockAll},
                    {QStringLiteral("20-clear.json"), blockNone}}
        << running << QString();
    QTest::newRow("9 comes after 10: its blocklist wins")
        << chrome << chromeSystem << ok << good
        << Policies{{QStringLiteral("10-clear.json"), blockNone},
                    {QStringLiteral("9-block.json"), blockAll}}
        << running << blocked;
    QTest::newRow("an earlier allowlist stands where no later file sets one")
        << chrome << chromeSystem << ok << good
        << Policies{{QStringLiteral("10-allow.json"), allowUs},
                    {QStringLiteral("20-block.json"), blockAll}}
        << running << QString();
    QTest::newRow("a later file empties the allowlist")
        << chrome << chromeSystem << ok << good
        << Policies{{QStringLiteral("10-allow.json"), allowUs},
                    {QStringLiteral("20-block.json"),
                     R"({"NativeMessagingBlocklist":["*"],"NativeMessagingAllowlist":[]})"}}
        << running << blocked;
    // Chromium's reader takes comments and trailing commas, which
    // administrators write often; "//" inside a string is no comment.
    QTest::newRow("comments and trailing commas in a policy file")
        << chrome << chromeSystem << ok << good
        << Policies{{QStringLiteral("block.json"),
                     QByteArray(
                         "// set by the administrator\n{\n  \"Homepage\": \"http://a/*b*/\","
                         "\n  /* every host */ \"NativeMessagingBlocklist\": [\"*\",],\n}\n")}}
        << running << blocked;
    QTest::newRow("a file without .json counts")
        << chrome << chromeSystem << ok << good << Policies{{QStringLiteral("policy"), blockAll}}
        << running << blocked;
    QTest::newRow("a blocklist that is not a list counts as unset")
        << chrome << chromeSystem << ok << good
        << Policies{{QStringLiteral("10-block.json"), blockAll},
                    {QStringLiteral("20-text.json"), R"({"NativeMessagingBlocklist":"*"})"}}
        << running << QString();
    QTest::newRow("user-level hosts off, only a per-user manifest")
        << chrome << chromeUser << ok << good
        << Policies{{QStringLiteral("test.json"), R"({"NativeMessagingUserLevelHosts":false})"}}
        << running << QStringLiteral("NativeMessagingUserLevelHosts");
    QTest::newRow("client absent")
        << chrome << chromeUser << ok << good << Policies() << QStringLiteral("absent")
        << QStringLiteral("Ostrel Client is not running");
    QTest::newRow("client of another account")
        << chrome << chromeUser << ok << good << Policies() << QStringLiteral("foreign")
        << QStringLiteral("Another account, {account}");
}

void TestDoctor::setups()
{
    QFETCH(QString, browser);
    QFETCH(QString, folder);
    QFETCH(QByteArray, manifest);
    QFETCH(QString, host);
    QFETCH(Policies, policies);
    QFETCH(QString, client);
    QFETCH(QString, problem);

    const QString unavailable = ThrowawayAccount::unavailable();
    if (client == QLatin1String("foreign") && !unavailable.isEmpty()) {
        QSKIP(qPrintable(unavailable));
    }
    if (problem.startsWith(QStringLiteral("The host ") + hostPath) && QFileInfo::exists(hostPath)) {
        QSKIP("the host is installed on this machine, where the row expects none");
    }

    Setup setup;
    QVERIFY(setup.isValid());
    QVERIFY(setup.install(browser));
    QVERIFY(setup.installHost(host));
    if (!folder.isEmpty()) {
        QVERIFY(setup.putManifest(folder, manifest));
    }
    for (auto policy = policies.cbegin(); policy != policies.cend(); ++policy) {
        QVERIFY(setup.put(chromePolicies, policy.key(), policy.value()));
    }

    const QString previousTemporaryDirectory = QDir::tempPath();
    useTemporaryDirectory(setup.tmp());
    const auto restore = qScopeGuard(
        [&previousTemporaryDirectory] { useTemporaryDirectory(previousTemporaryDirectory); });
    // The account goes after the stand-in it runs has ended.
    ThrowawayAccount other;
    ClientStub stub;
    if (client == QLatin1String("running")) {
        QVERIFY(stub.start());
    } else if (client == QLatin1String("foreign")) {
        QVERIFY(other.make(QStringLiteral("client"), setup.work(QStringLiteral("other"))));
        const QString stubCopy = setup.work(QStringLiteral("ostrel-client-stub"));
        QVERIFY(QFile::copy(ClientStub::stubExecutable(), stubCopy));
        QVERIFY(QFile::setPermissions(stubCopy, OpenToAll));
        QVERIFY(stub.start({}, other.launcher(), stubCopy));
        problem.replace(QLatin1String("{account}"), other.name());
    }

    const Setup::Outcome outcome = setup.run();
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.report.isEmpty());

    for (const QJsonValue &entry : outcome.report.value(QLatin1String("browsers")).toArray()) {
        const QJsonObject object = entry.toObject();
        const bool expectedInstalled = object.value(QLatin1String("browser")).toString() == browser;
        QCOMPARE(object.value(QLatin1String("installed")).toBool(), expectedInstalled);
        if (expectedInstalled && problem.isEmpty()) {
            QVERIFY(object.value(QLatin1String("hostResponds")).toBool());
            QVERIFY(object.value(QLatin1String("manifest")).isString());
        }
    }
    const QStringList problems = outcome.problems();
    QCOMPARE(undocumented(problems), QStringList());
    if (problem.isEmpty()) {
        QCOMPARE(problems, QStringList());
        QCOMPARE(outcome.exitCode, 0);
    } else {
        // That problem, and nothing about any other browser.
        QVERIFY2(!problems.filter(problem).isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        const QString owner =
            client == QLatin1String("running") ? browser : QStringLiteral("client");
        for (const QString &text : problems) {
            QVERIFY2(text.startsWith(owner + QLatin1Char(':')), qPrintable(text));
        }
        QCOMPARE(outcome.exitCode, 1);
    }
    // No host the doctor started outlives it.
    QCOMPARE(setup.processesLeft(), QStringList());
}

namespace {

const QString flatpakChromium = QStringLiteral("org.chromium.Chromium");

// An installed application's metadata, as flatpak deploys it, in the
// account's installation ("~") or the system's ("/", under the root).
QString flatpakMetadata(const QString &installation, const QString &id)
{
    return (installation == QLatin1String("~") ? QStringLiteral("~/.local/share/flatpak")
                                               : QStringLiteral("/var/lib/flatpak"))
           + QStringLiteral("/app/") + id + QStringLiteral("/current/active");
}

// Flathub's Chromium, as the register program leaves it: its manifest names
// our wrapper, which runs the stand-in host through flatpak-spawn. Its
// metadata asks for names of its own, and `granted` besides.
bool flatpakChromiumWithWrapper(const Setup &setup, const QString &installation,
                                const QByteArray &granted)
{
    const QString app = QStringLiteral("~/.var/app/") + flatpakChromium;
    const QString wrapper = setup.place(app)
                            + QStringLiteral("/data/ostrel-browser-tunnel/"
                                             "ostrel-browser-tunnel-host");
    return setup.put(app + QStringLiteral("/data/ostrel-browser-tunnel"),
                     QStringLiteral("ostrel-browser-tunnel-host"), wrapperText(setup.hostFile()))
           && QFile::setPermissions(wrapper, OpenToAll)
           && setup.putManifest(app + QStringLiteral("/config/chromium/NativeMessagingHosts"),
                                manifest(false, wrapper))
           && setup.put(flatpakMetadata(installation, flatpakChromium), QStringLiteral("metadata"),
                        "[Application]\nname=org.chromium.Chromium\n"
                        "runtime=org.freedesktop.Platform/x86_64/24.08\n\n"
                        "[Context]\nshared=network;ipc;\nsockets=x11;wayland;pulseaudio;\n\n"
                        "[Session Bus Policy]\norg.freedesktop.FileManager1=talk\n"
                        "org.freedesktop.Notifications=talk\n"
                            + granted);
}

// What flatpak override --user --talk-name=NAME ID writes: the account's
// override file for the application, with NAME=talk in its policy (the
// file, where one was there, written again with that line changed).
bool overrideAsFlatpakWrites(const Setup &setup, const QString &id, const QByteArray &name)
{
    return setup.put(QStringLiteral("~/.local/share/flatpak/overrides"), id,
                     "[Session Bus Policy]\n" + name + "=talk\n");
}

} // namespace

void TestDoctor::hostileFiles_data()
{
    QTest::addColumn<QString>("file");    // manifest, policy, profile, Flatpak metadata, override
    QTest::addColumn<QString>("kind");    // fifo, zero, dangling, large, sparse
    QTest::addColumn<QString>("problem"); // a piece of the problem named

    for (const char *file : {"manifest", "policy"}) {
        const QString what = QLatin1String(file) == QLatin1String("manifest")
                                 ? QStringLiteral("The manifest ")
                                 : QStringLiteral("The policy file ");
        QTest::addRow("%s a FIFO", file) << QString::fromLatin1(file) << QStringLiteral("fifo")
                                         << what + QStringLiteral("%1 is not a regular file");
        QTest::addRow("%s a link to /dev/zero", file)
            << QString::fromLatin1(file) << QStringLiteral("zero")
            << what + QStringLiteral("%1 is not a regular file");
        QTest::addRow("%s a dangling link", file)
            << QString::fromLatin1(file) << QStringLiteral("dangling")
            << what + QStringLiteral("%1, where the browser is sent, is missing");
        QTest::addRow("%s of 2 MiB", file) << QString::fromLatin1(file) << QStringLiteral("large")
                                           << what + QStringLiteral("%1 is larger than 1 MiB");
    }
    // A Flatpak browser's metadata that is no file, or far too large, is
    // named and not read; an override that is none is taken as none, as
    // flatpak takes one it cannot load, without waiting on it.
    const QString metadata = QStringLiteral(
        "%1, which says what org.chromium.Chromium may do on the session bus, cannot be read as "
        "flatpak reads it (");
    QTest::newRow("Flatpak metadata a FIFO")
        << QStringLiteral("metadata") << QStringLiteral("fifo")
        << metadata + QStringLiteral("it is not a regular file)");
    // Root, for itself, reads none that anyone may write: /dev/zero is one.
    const QString zero = isRoot() ? QStringLiteral("/dev/zero can be changed by anyone)")
                                  : QStringLiteral("it is not a regular file)");
    QTest::newRow("Flatpak metadata a link to /dev/zero")
        << QStringLiteral("metadata") << QStringLiteral("zero") << metadata + zero;
    QTest::newRow("Flatpak metadata of 1 GiB, sparse")
        << QStringLiteral("metadata") << QStringLiteral("sparse")
        << metadata + QStringLiteral("it is larger than 1 MiB)");
    const QString spawn =
        QStringLiteral("may not talk to org.freedesktop.Flatpak on the session bus");
    QTest::newRow("Flatpak override a FIFO")
        << QStringLiteral("override") << QStringLiteral("fifo") << spawn;
    QTest::newRow("Flatpak override a link to /dev/zero")
        << QStringLiteral("override") << QStringLiteral("zero")
        << (isRoot() ? QStringLiteral("%1, which says what org.chromium.Chromium may do on the "
                                      "session bus, cannot be read as flatpak reads it (")
                           + zero
                     : spawn);
    // A profile's file that is no file lists nothing, but is named (one
    // that is missing, a dangling link too, the browser starts afresh
    // from). Only the account's own files are read: not /dev/zero, which
    // anyone may write.
    const QString profile = QStringLiteral("The profile file %1 cannot be read (");
    QTest::newRow("profile a FIFO") << QStringLiteral("profile") << QStringLiteral("fifo")
                                    << profile + QStringLiteral("it is not a regular file");
    QTest::newRow("profile a link to /dev/zero")
        << QStringLiteral("profile") << QStringLiteral("zero")
        << profile + QStringLiteral("/dev/zero can be changed by anyone");
    QTest::newRow("profile of 2 MiB") << QStringLiteral("profile") << QStringLiteral("large")
                                      << profile + QStringLiteral("it is larger than 1 MiB");
}

void TestDoctor::hostileFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, problem);

    Setup setup;
    QVERIFY(setup.isValid());
    QVERIFY(setup.install(chrome));
    QVERIFY(setup.installHost(QStringLiteral("good")));
    QString path;
    if (file == QLatin1String("manifest")) {
        QVERIFY(QDir().mkpath(setup.place(chromeUser)));
        path = setup.place(chromeUser) + u'/' + hostName + QStringLiteral(".json");
    } else if (file == QLatin1String("metadata") || file == QLatin1String("override")) {
        QVERIFY(flatpakChromiumWithWrapper(setup, QStringLiteral("~"), {}));
        path = file == QLatin1String("metadata")
                   ? setup.place(flatpakMetadata(QStringLiteral("~"), flatpakChromium))
                         + QStringLiteral("/metadata")
                   : setup.place(QStringLiteral("~/.local/share/flatpak/overrides/"))
                         + flatpakChromium;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(!QFile::exists(path) || QFile::remove(path));
    } else if (file == QLatin1String("profile")) {
        QVERIFY(setup.putManifest(chromeUser, manifest(false)));
        QVERIFY(putChromeProfile(setup, {}));
        path = setup.place(QStringLiteral("~/.config/google-chrome/Default/Preferences"));
        QVERIFY(QFile::remove(path));
    } else {
        QVERIFY(setup.putManifest(chromeSystem, manifest(false)));
        QVERIFY(QDir().mkpath(setup.place(chromePolicies)));
        path = setup.place(chromePolicies) + QStringLiteral("/hostile.json");
    }
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(setup.work(QStringLiteral("gone")), path));
    } else if (kind == QLatin1String("sparse")) {
        QFile sparse(path);
        QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(1) << 30));
    } else {
        QVERIFY(writeFile(path, QByteArray(2 * 1024 * 1024, ' ')));
    }

    const Setup::Outcome outcome = setup.run();
    QVERIFY2(outcome.finished, "the doctor hung on a hostile file");
    const QStringList problems = outcome.problems();
    QCOMPARE(undocumented(problems), QStringList());
    QVERIFY2(!problems.filter(problem.arg(path)).isEmpty(),
             qPrintable(problems.join(QLatin1Char('\n'))));
    QVERIFY2(outcome.peakResidentKiB < 256 * 1024,
             qPrintable(QString::number(outcome.peakResidentKiB)));
}

void TestDoctor::hostsThatMisbehave_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("problem"); // a piece of the problem named; empty: none

    // Each must cost the doctor little memory and leave no process behind.
    QTest::newRow("floods its output")
        << QStringLiteral("floods output") << QStringLiteral("not a native message");
    QTest::newRow("floods its output after answering")
        << QStringLiteral("floods after answering")
        << QStringLiteral("wrote more than its two answers");
    QTest::newRow("floods its error output") << QStringLiteral("floods its error output")
                                             << QStringLiteral("did not answer within 5 seconds");
    QTest::newRow("leaves a child running") << QStringLiteral("leaves a child") << QString();
    QTest::newRow("leaves a child running in a session of its own")
        << QStringLiteral("leaves a child in a session of its own") << QString();
    QTest::newRow("leaves an orphan running in a session of its own, with a child")
        << QStringLiteral("leaves an orphan in a session of its own") << QString();
}

void TestDoctor::hostsThatMisbehave()
{
    QFETCH(QString, host);
    QFETCH(QString, problem);

    Setup setup;
    QVERIFY(setup.isValid());
    QVERIFY(setup.install(chrome));
    QVERIFY(setup.installHost(host));
    QVERIFY(setup.putManifest(chromeUser, manifest(false)));
    const QString previousTemporaryDirectory = QDir::tempPath();
    useTemporaryDirectory(setup.tmp());
    const auto restore = qScopeGuard(
        [&previousTemporaryDirectory] { useTemporaryDirectory(previousTemporaryDirectory); });
    ClientStub stub;
    QVERIFY(stub.start());

    const Setup::Outcome outcome = setup.run();
    QVERIFY(outcome.finished);
    const QStringList problems = outcome.problems();
    QCOMPARE(undocumented(problems), QStringList());
    if (problem.isEmpty()) {
        QCOMPARE(problems, QStringList());
    } else {
        QVERIFY2(!problems.filter(problem).isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
    QVERIFY2(outcome.peakResidentKiB < 256 * 1024,
             qPrintable(QString::number(outcome.peakResidentKiB)));
    QCOMPARE(setup.processesLeft(), QStringList());
}

void TestDoctor::asRoot_data()
{
    QTest::addColumn<QString>("setup"); // whose setup, and how the doctor is started
    // The user the stand-in host ran as, once ({uid}: the account's); empty:
    // never.
    QTest::addColumn<QByteArray>("ranAs");
    QTest::addColumn<QString>("problem"); // a piece of the problem named; empty: none

    // su -p and doas leave the user's HOME, here reached through a link of
    // root's: the owner of the folder it leads to decides.
    QTest::newRow("another account's HOME, through root's link")
        << QStringLiteral("home") << QByteArray("{uid}") << QString();
    // sudo: the user who ran it, whose HOME is the account database's; the
    // HOME and XDG_CONFIG_HOME sudo kept are root's and never read.
    QTest::newRow("through sudo") << QStringLiteral("sudo") << QByteArray("{uid}") << QString();
    // Root's own setup: a host another account can change is not run.
    QTest::newRow("root's own, with a host another account owns")
        << QStringLiteral("own") << QByteArray()
        << QStringLiteral("was not started, since another");
}

void TestDoctor::asRoot()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, ranAs);
    QFETCH(QString, problem);
    const QString unavailable = ThrowawayAccount::unavailable();
    if (!unavailable.isEmpty()) {
        QSKIP(qPrintable(unavailable));
    }
    Setup machine;
    QVERIFY(machine.isValid());
    ThrowawayAccount other;
    QVERIFY(other.make(QStringLiteral("as"), machine.work(QStringLiteral("other"))));
    ranAs.replace("{uid}", QByteArray::number(other.uid()));
    QVERIFY(machine.installHost(QStringLiteral("records how it runs")));
    std::function<void(QProcessEnvironment &)> prepare;
    QString folderRead; // the first folder Chrome's report must say it read
    QString homeGiven;  // the HOME the host must get
    if (setup == QLatin1String("home")) {
        QVERIFY(machine.install(chrome));
        QVERIFY(machine.putManifest(chromeUser, manifest(false)));
        QVERIFY(giveTo(machine.home(), other.uid()));
        const QString link = machine.work(QStringLiteral("home-link"));
        QVERIFY(QFile::link(machine.home(), link));
        prepare = [link](QProcessEnvironment &environment) {
            environment.insert(QStringLiteral("HOME"), link);
        };
        folderRead = link + chromeUser.mid(1);
        homeGiven = link;
    } else if (setup == QLatin1String("sudo")) {
        // Root's own setup would run another host, which records "root".
        const QString rootsHost = machine.work(QStringLiteral("roots-host"));
        QVERIFY(writeFile(rootsHost, "#!/bin/sh\n/usr/bin/id -un >>./root/usr/libexec/"
                                     "ostrel-browser-tunnel/record\n"));
        QVERIFY(QFile::setPermissions(rootsHost, OpenToAll));
        QVERIFY(machine.install(chrome));
        QVERIFY(machine.putManifest(chromeUser, manifest(false, rootsHost)));
        QVERIFY(machine.putManifest(chromeSystem, manifest(false)));
        // Chrome is installed for everyone: on PATH.
        QVERIFY(writeFile(machine.bin() + QStringLiteral("/google-chrome"), "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(machine.bin() + QStringLiteral("/google-chrome"), OpenToAll));
        const QString config = machine.home() + QStringLiteral("/.config");
        prepare = [config, name = other.name()](QProcessEnvironment &environment) {
            environment.insert(QStringLiteral("SUDO_USER"), name);
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        };
        folderRead = other.path(QStringLiteral(".config/google-chrome/NativeMessagingHosts"));
        homeGiven = other.home();
    } else {
        QVERIFY(machine.install(chrome));
        QVERIFY(machine.putManifest(chromeUser, manifest(false)));
        QCOMPARE(::chown(QFile::encodeName(machine.hostFile()).constData(), other.uid(), gid_t(-1)),
                 0);
        folderRead = machine.place(chromeUser);
    }

    // A process that gave up root cannot be examined by the leak checker of
    // a sanitizer build, which would end it with an error of its own. Root's
    // environment holds a secret, and its PATH (Setup's bin) is its own:
    // neither is the account's to see.
    const Setup::Outcome outcome = machine.run([&prepare](QProcessEnvironment &environment) {
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        environment.insert(QStringLiteral("OSTREL_ROOTS_OWN"), QStringLiteral("secret"));
        if (prepare) {
            prepare(environment);
        }
    });
    QVERIFY(outcome.finished);
    // Five lines a run.
    const QList<QByteArray> lines = machine.recorded().split('\n');
    QCOMPARE(lines.value(0), ranAs);
    QCOMPARE(lines.size(), ranAs.isEmpty() ? 1 : 6);
    if (!ranAs.isEmpty()) {
        QCOMPARE(
            recordedEnvironment(lines.value(3)),
            environmentAs(QFile::encodeName(other.name()), QFile::encodeName(homeGiven), machine));
    }
    const QJsonObject report = outcome.browser(chrome);
    QCOMPARE(report.value(QLatin1String("foldersRead")).toArray().first().toString(), folderRead);
    const QStringList problems = report.value(QLatin1String("problems")).toVariant().toStringList();
    if (problem.isEmpty()) {
        QCOMPARE(problems, QStringList());
    } else {
        QVERIFY2(!problems.filter(problem).isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
    QCOMPARE(machine.processesLeft(), QStringList());
}

// Through sudo, where Flatpak keeps the account's installation is the
// account's own: an XDG_DATA_HOME sudo kept is root's, and so is the
// installation it names, whose rights are not the account's browser's.
void TestDoctor::throughSudoTheAccountsFlatpak()
{
    const QString unavailable = ThrowawayAccount::unavailable();
    if (!unavailable.isEmpty()) {
        QSKIP(qPrintable(unavailable));
    }
    Setup machine;
    QVERIFY(machine.isValid());
    ThrowawayAccount other;
    QVERIFY(other.make(QStringLiteral("fs"), machine.work(QStringLiteral("other"))));
    QVERIFY(machine.installHost(QStringLiteral("good")));
    const QString app = other.path(QStringLiteral(".var/app/") + flatpakChromium);
    const QString wrapper =
        app + QStringLiteral("/data/ostrel-browser-tunnel/ostrel-browser-tunnel-host");
    const QString installed = other.path(QStringLiteral(".local/share/flatpak/app/")
                                         + flatpakChromium + QStringLiteral("/current/active"));
    QVERIFY(QDir().mkpath(QFileInfo(wrapper).path()) && QDir().mkpath(installed)
            && QDir().mkpath(app + QStringLiteral("/config/chromium/NativeMessagingHosts")));
    QVERIFY(writeFile(wrapper, wrapperText(machine.hostFile()))
            && QFile::setPermissions(wrapper, OpenToAll));
    QVERIFY(writeFile(app + QStringLiteral("/config/chromium/NativeMessagingHosts/") + hostName
                          + QStringLiteral(".json"),
                      manifest(false, wrapper)));
    QVERIFY(writeFile(installed + QStringLiteral("/metadata"),
                      "[Application]\nname=org.chromium.Chromium\n"));
    QVERIFY(giveTo(other.home(), other.uid()));
    // Root's own installation holds the browser with the right.
    QVERIFY(machine.put(flatpakMetadata(QStringLiteral("~"), flatpakChromium),
                        QStringLiteral("metadata"),
                        "[Application]\nname=org.chromium.Chromium\n\n[Session Bus Policy]\n"
                        "org.freedesktop.Flatpak=talk\n"));
    const QString rootsData = machine.place(QStringLiteral("~/.local/share"));
    const Setup::Outcome outcome = machine.run([&](QProcessEnvironment &environment) {
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        environment.insert(QStringLiteral("SUDO_USER"), other.name());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), rootsData);
    });
    QVERIFY(outcome.finished);
    const QString shown = outcome.problems().join(u'\n');
    QVERIFY2(shown.contains(QStringLiteral("may not talk to org.freedesktop.Flatpak")),
             qPrintable(shown));
    QCOMPARE(machine.processesLeft(), QStringList());
}

void TestDoctor::hostileInputsAsRoot_data()
{
    QTest::addColumn<QString>("input");   // what another account, {account}, controls
    QTest::addColumn<QString>("problem"); // a piece of the problem named; empty: none

    // In every row the program of {account}'s, or the shell its manifest
    // feeds, writes `id` to a marker: the marker must be absent or not
    // root's. Where {account} could change what would run, nothing is
    // started, and the report names the place.
    const QString changeable =
        QStringLiteral("was not started, since another account could change what it runs: ");
    QTest::newRow("--folder of its own, a manifest that /bin/sh runs")
        << QStringLiteral("folder") << changeable + QStringLiteral("{home} can be changed by");
    QTest::newRow("--root an image of its own, whose bin/sh is its link to /bin/sh")
        << QStringLiteral("root") << changeable + QStringLiteral("{home} can be changed by");
    // What a label says is shown: one that is a file only root may read is
    // not read.
    QTest::newRow("--root an image of its own, a running browser's label its link to a file "
                  "only root may read")
        << QStringLiteral("label")
        << QStringLiteral("The confinement of firefox cannot be read (/proc/");
    QTest::newRow("FLATPAK_USER_DIR its folder, where a Flatpak browser of root's may talk to "
                  "Flatpak")
        << QStringLiteral("flatpak")
        << QStringLiteral("cannot be read as flatpak reads it ({home} can be changed by");
    QTest::newRow("XDG_CONFIG_HOME in its folder")
        << QStringLiteral("xdg") << changeable + QStringLiteral("{home} can be changed by");
    // Chromium hands python3 "chrome-extension://<id>/": a folder
    // "chrome-extension:" in the working folder would be run.
    QTest::newRow("python3, with its __main__.py planted in a working folder open to all")
        << QStringLiteral("python") << QStringLiteral("exited without answering");
    QTest::newRow("a host that is its link to its program") << QStringLiteral("link") << changeable;
    QTest::newRow("a host of root's in its folder, in a sticky folder open to all")
        << QStringLiteral("sticky folder") << changeable + QStringLiteral("{home}/sticky/");
    // A sticky folder keeps root's own entries from everyone else.
    QTest::newRow("a host of root's in a sticky folder open to all")
        << QStringLiteral("sticky host") << QString();
    QTest::newRow("root's own host: run as nobody, in its folder, with a clean environment and "
                  "no descriptor of root's")
        << QStringLiteral("nobody") << QString();
    QTest::newRow("a host nobody cannot run: its folder closed")
        << QStringLiteral("closed folder")
        << QStringLiteral("cannot be run by an account without rights, as every user's browser "
                          "runs it: nobody cannot enter");
    QTest::newRow("a host nobody cannot run: the file closed")
        << QStringLiteral("closed file")
        << QStringLiteral("cannot be run by an account without rights, as every user's browser "
                          "runs it: nobody cannot run it");
    QTest::newRow("a host link it swaps, 200 starts") << QStringLiteral("flip") << QString();
    // Started by the other account, a set-user-ID program's process is
    // root's in /proc, with that account's environment and command line.
    QTest::newRow("a set-user-ID program it starts under a browser's name, moved to its folder")
        << QStringLiteral("set-user-ID") << QString();
}

// Root examining its own setup never starts a program as root, whatever
// another account controls of what it reads.
void TestDoctor::hostileInputsAsRoot()
{
    QFETCH(QString, input);
    QFETCH(QString, problem);
    const QString unavailable = ThrowawayAccount::unavailable();
    if (!unavailable.isEmpty()) {
        QSKIP(qPrintable(unavailable));
    }
    Setup machine;
    QVERIFY(machine.isValid());
    ThrowawayAccount other;
    QVERIFY(other.make(QStringLiteral("doc"), machine.work(QStringLiteral("other"))));
    const QString marker = machine.tmp() + QStringLiteral("/marker");
    const QString payload = QStringLiteral("/usr/bin/id >'%1'").arg(marker);
    // The other account's program, and a manifest that a shell runs.
    QVERIFY(
        other.run(QStringLiteral("printf '#!/bin/sh\\n%1\\n' >evil; chmod 755 evil").arg(payload)));
    const QString evil = other.path(QStringLiteral("evil"));
    const auto shellManifest = [&](const QString &host) {
        return QStringLiteral(
                   "{\"name\":\"%1\",\"description\":\"x\",\n\"$(%2)\":1,\n"
                   "\"path\":\"%3\",\"type\":\"stdio\",\"allowed_extensions\":[\"%4\"]}\n")
            .arg(hostName, payload, host, firefoxId);
    };
    const QString manifestName = hostName + QStringLiteral(".json");
    const QString mozillaSystem = QStringLiteral("/usr/lib/mozilla/native-messaging-hosts");

    QStringList options{QStringLiteral("--no-client")};
    QString workingFolder = machine.work();
    QString launch = QStringLiteral("cd \"$0\" && exec \"$@\"");
    const QString rootsOwn = machine.work(QStringLiteral("roots-own"));
    std::function<void(QProcessEnvironment &)> prepare;
    int runs = 1;
    QProcess beside; // what the other account runs beside the doctor
    const auto stopBeside = qScopeGuard([&beside] {
        beside.kill();
        beside.waitForFinished();
    });
    if (input == QLatin1String("folder")) {
        QVERIFY(other.run(QStringLiteral("mkdir ff; cat >ff/%1 <<'END'\n%2END")
                              .arg(manifestName, shellManifest(QStringLiteral("/bin/sh")))));
        options << QStringLiteral("--folder") << other.path(QStringLiteral("ff"))
                << QStringLiteral("--kind") << QStringLiteral("firefox");
    } else if (input == QLatin1String("root")) {
        QVERIFY(machine.install(QStringLiteral("firefox")));
        QVERIFY(other.run(
            QStringLiteral("mkdir -p img/bin img%1; ln -s /bin/sh img/bin/sh; "
                           "cat >img%1/%2 <<'END'\n%3END")
                .arg(mozillaSystem, manifestName, shellManifest(QStringLiteral("/bin/sh")))));
        options << QStringLiteral("--root") << other.path(QStringLiteral("img"));
    } else if (input == QLatin1String("label")) {
        QVERIFY(writeFile(rootsOwn, "ostrel-roots-own (enforce)\n"));
        QVERIFY(QFile::setPermissions(rootsOwn, QFileDevice::ReadOwner));
        const qint64 pid = machine.startBrowser(QStringLiteral("firefox"));
        QVERIFY(pid > 0);
        QVERIFY(other.run(
            QStringLiteral("mkdir -p img/proc/%4/attr/apparmor img/sys/kernel/security/apparmor "
                           "img%1; ln -s '%5' img/proc/%4/attr/apparmor/current; "
                           "cat >img%1/%2 <<'END'\n%3END")
                .arg(mozillaSystem, manifestName, shellManifest(evil), QString::number(pid),
                     rootsOwn)));
        options << QStringLiteral("--root") << other.path(QStringLiteral("img"));
    } else if (input == QLatin1String("flatpak")) {
        QVERIFY(machine.installHost(QStringLiteral("good")));
        QVERIFY(flatpakChromiumWithWrapper(machine, QStringLiteral("~"), {}));
        QVERIFY(other.run(QStringLiteral("mkdir -p flatpak/app/%1/current/active; "
                                         "printf '[Session Bus Policy]\\norg.freedesktop.Flatpak="
                                         "talk\\n' >flatpak/app/%1/current/active/metadata")
                              .arg(flatpakChromium)));
        const QString installation = other.path(QStringLiteral("flatpak"));
        prepare = [installation](QProcessEnvironment &environment) {
            environment.insert(QStringLiteral("FLATPAK_USER_DIR"), installation);
        };
    } else if (input == QLatin1String("xdg")) {
        QVERIFY(machine.installHost(QStringLiteral("records")));
        QVERIFY(other.run(QStringLiteral("mkdir -p xdg/google-chrome/NativeMessagingHosts; "
                                         "touch 'xdg/google-chrome/Local State'")));
        QVERIFY(writeFile(other.path(QStringLiteral("xdg/google-chrome/NativeMessagingHosts/"))
                              + manifestName,
                          manifest(false, machine.hostFile())));
        QVERIFY(giveTo(other.path(QStringLiteral("xdg")), other.uid()));
        const QString xdg = other.path(QStringLiteral("xdg"));
        prepare = [xdg](QProcessEnvironment &environment) {
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), xdg);
        };
    } else if (input == QLatin1String("python")) {
        const QString python = QStringLiteral("/usr/bin/python3");
        if (!QFileInfo(python).isExecutable()) {
            QSKIP("needs /usr/bin/python3");
        }
        QVERIFY(machine.install(chrome));
        QVERIFY(machine.putManifest(chromeUser, manifest(false, python)));
        // The working folder the doctor is started in, open to all, where
        // the other account plants its program.
        workingFolder = machine.tmp();
        const QString planted = workingFolder + QStringLiteral("/chrome-extension:/") + chromiumId;
        QVERIFY(QDir().mkpath(planted));
        QVERIFY(writeFile(planted + QStringLiteral("/__main__.py"),
                          QStringLiteral("import os\nos.system(\"%1\")\n").arg(payload).toUtf8()));
        QVERIFY(giveTo(workingFolder + QStringLiteral("/chrome-extension:"), other.uid()));
    } else if (input == QLatin1String("link") || input == QLatin1String("flip")) {
        QVERIFY(machine.install(chrome));
        QVERIFY(other.run(QStringLiteral("ln -s evil hostlink")));
        QVERIFY(machine.putManifest(chromeUser,
                                    manifest(false, other.path(QStringLiteral("hostlink")))));
        if (input == QLatin1String("flip")) {
            // The other account swaps its link between a program of root's
            // and its own, as fast as it can, while the doctor starts it.
            runs = 200;
            const QStringList command =
                other.launcher()
                + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              QStringLiteral("cd \"$0\"; while :; do ln -sfn /bin/true hostlink; "
                                             "ln -sfn evil hostlink; done"),
                              other.home()};
            beside.start(command.first(), command.mid(1));
            QVERIFY(beside.waitForStarted());
        }
    } else if (input == QLatin1String("sticky folder") || input == QLatin1String("sticky host")) {
        QVERIFY(machine.install(chrome));
        QVERIFY(machine.installHost(QStringLiteral("good")));
        const QString sticky = other.path(QStringLiteral("sticky"));
        QVERIFY(QDir().mkpath(sticky));
        QCOMPARE(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
        // Under the other account's home, whose folder is open to it: the
        // sticky folder is root's, as /tmp is.
        QCOMPARE(::chown(QFile::encodeName(other.home()).constData(), 0, 0), 0);
        QString host = sticky + QStringLiteral("/host");
        if (input == QLatin1String("sticky folder")) {
            QVERIFY(other.run(QStringLiteral("mkdir sticky/mine")));
            host = sticky + QStringLiteral("/mine/host");
        }
        QVERIFY(QFile::copy(machine.hostFile(), host));
        QVERIFY(machine.putManifest(chromeUser, manifest(false, host)));
    } else if (input == QLatin1String("set-user-ID")) {
        QVERIFY(machine.install(chrome));
        QVERIFY(machine.installHost(QStringLiteral("good")));
        QVERIFY(machine.putManifest(chromeUser, manifest(false)));
        QVERIFY(other.run(QStringLiteral("mkdir -p cc/google-chrome/NativeMessagingHosts; "
                                         "cat >cc/google-chrome/NativeMessagingHosts/%1 <<'END'\n"
                                         "%2END")
                              .arg(manifestName, shellManifest(evil))));
        const QString program = machine.work(QStringLiteral("set-user-ID/") + chrome);
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QCOMPARE(::chmod(QFile::encodeName(program).constData(), 04755), 0);
        const QStringList command =
            other.launcher()
            + QStringList{QStringLiteral("/usr/bin/env"),
                          QStringLiteral("CHROME_CONFIG_HOME=") + other.path(QStringLiteral("cc")),
                          program, QStringLiteral("60")};
        beside.start(command.first(), command.mid(1));
        QVERIFY(beside.waitForStarted());
        QTRY_COMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(beside.processId())),
                     program);
    } else if (input == QLatin1String("nobody")) {
        QVERIFY(machine.install(chrome));
        QVERIFY(machine.installHost(QStringLiteral("records how it runs")));
        QVERIFY(machine.putManifest(chromeUser, manifest(false)));
        prepare = [](QProcessEnvironment &environment) {
            environment.insert(QStringLiteral("OSTREL_ROOTS_OWN"), QStringLiteral("secret"));
        };
        // A file only root may read, which the doctor's caller left open.
        QVERIFY(writeFile(rootsOwn, "root's alone\n"));
        QVERIFY(QFile::setPermissions(rootsOwn, QFileDevice::ReadOwner));
        launch += QStringLiteral(" 9<'%1'").arg(rootsOwn);
    } else {
        QVERIFY(machine.install(chrome));
        QVERIFY(machine.installHost(QStringLiteral("good")));
        QVERIFY(machine.putManifest(chromeUser, manifest(false)));
        const QString closed =
            input == QLatin1String("closed folder") ? machine.hostFolder() : machine.hostFile();
        QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
    }

    const QStringList launcher{QStringLiteral("/bin/sh"), QStringLiteral("-c"), launch,
                               workingFolder};
    Setup::Outcome outcome;
    for (int run = 0; run < runs; ++run) {
        outcome = machine.run(prepare, launcher, options);
        QVERIFY(outcome.finished);
        QVERIFY2(!QFileInfo::exists(marker)
                     || (QFileInfo(marker).ownerId() != 0 && !readFile(marker).contains("uid=0(")),
                 readFile(marker).constData());
    }
    // Not even as nobody: the other account's program is never started.
    QVERIFY2(!QFileInfo::exists(marker), readFile(marker).constData());
    QVERIFY2(!machine.recorded().split('\n').contains("0"), machine.recorded().constData());
    const QString shown = outcome.problems().join(u'\n');
    QCOMPARE(undocumented(outcome.problems()), QStringList());
    if (problem.isEmpty()) {
        QVERIFY2(runs > 1 || outcome.problems().isEmpty(), qPrintable(shown));
    } else {
        const QString expected = QString(problem).replace(QStringLiteral("{home}"), other.home());
        QVERIFY2(shown.contains(expected), qPrintable(shown));
        if (expected.contains(QLatin1String("could change what it runs"))) {
            QVERIFY2(shown.contains(QStringLiteral(" can be changed by ") + other.name()),
                     qPrintable(shown));
        }
    }
    if (input == QLatin1String("nobody")) {
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        const QList<QByteArray> lines = machine.recorded().split('\n');
        QCOMPARE(lines.value(0), QByteArray::number(nobody->pw_uid));
        QCOMPARE(lines.value(1), QByteArray::number(nobody->pw_gid)); // no other group
        QCOMPARE(lines.value(2), QFile::encodeName(machine.hostFolder()));
        const QByteArray environment = ' ' + lines.value(3);
        QVERIFY2(environment.contains(QByteArray(QByteArray(" HOME=") + nobody->pw_dir + ' ')),
                 environment.constData());
        QVERIFY2(!environment.contains("OSTREL_ROOTS_OWN"), environment.constData());
        QCOMPARE(recordedEnvironment(lines.value(3)),
                 environmentAs(nobody->pw_name, nobody->pw_dir, machine));
        QVERIFY2(lines.value(4).contains(" -> ") && !lines.value(4).contains("roots-own"),
                 lines.value(4).constData());
    }
    QCOMPARE(machine.processesLeft(), QStringList());
}

void TestDoctor::namesNotUtf8_data()
{
    QTest::addColumn<QString>("named");  // HOME, --folder
    QTest::addColumn<QString>("script"); // how sh starts the doctor: "$0" is the setup's folder

    // A QString cannot hold such a name: the shell makes it from its escapes.
    QTest::newRow("HOME") << QStringLiteral(
        "HOME") << QStringLiteral("HOME=\"$(printf '%s/home-\\377\\376' \"$0\")\" exec \"$@\"");
    QTest::newRow("--folder") << QStringLiteral("--folder")
                              << QStringLiteral("exec \"$@\" --folder \"$(printf "
                                                "'%s/caf\\351' \"$0\")\" --kind chromium");
}

// Qt cannot name a path that is not valid UTF-8; the doctor must still
// find what is there, and name it escaped.
void TestDoctor::namesNotUtf8()
{
    QFETCH(QString, named);
    QFETCH(QString, script);
    Setup setup;
    QVERIFY(setup.isValid());
    QVERIFY(setup.installHost(QStringLiteral("good")));
    QString folder;           // made under a name Qt can hold, then renamed
    QByteArray renamed;       // the name it gets
    QString browser = chrome; // the report checked
    QString manifestFile;     // the manifest it names, or the end of it
    if (named == QLatin1String("HOME")) {
        QVERIFY(setup.install(chrome));
        QVERIFY(setup.putManifest(chromeUser, manifest(false)));
        folder = setup.home();
        renamed = QFile::encodeName(setup.work()) + "/home-\xff\xfe";
        manifestFile = QStringLiteral("/.config/google-chrome/NativeMessagingHosts/") + hostName
                       + QStringLiteral(".json");
    } else {
        folder = setup.work(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + u'/' + hostName + QStringLiteral(".json"),
                          manifest(false, setup.hostFile())));
        renamed = QFile::encodeName(setup.work()) + "/caf\xe9";
        const QString shown = setup.work() + QStringLiteral("/caf\\xe9");
        browser = QStringLiteral("folder ") + shown;
        manifestFile = shown + u'/' + hostName + QStringLiteral(".json");
    }
    QCOMPARE(::rename(QFile::encodeName(folder).constData(), renamed.constData()), 0);
    const auto restore =
        qScopeGuard([&] { ::rename(renamed.constData(), QFile::encodeName(folder).constData()); });

    const Setup::Outcome outcome =
        setup.run({}, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, setup.work()});
    QVERIFY(outcome.finished);
    const QJsonObject report = outcome.browser(browser);
    QVERIFY2(report.value(QLatin1String("installed")).toBool(),
             QJsonDocument(outcome.report).toJson().constData());
    QVERIFY2(report.value(QLatin1String("manifest")).toString().endsWith(manifestFile),
             QJsonDocument(report).toJson().constData());
    QVERIFY(report.value(QLatin1String("hostResponds")).toBool());
}

void TestDoctor::installed_data()
{
    QTest::addColumn<QString>("browser");
    // ~/path/ a folder, ~/path a file, bin/name a program; /path under the
    // root, whose snap/bin is on PATH too
    QTest::addColumn<QString>("made");
    QTest::addColumn<bool>("installed");

    // The folders registering makes prove nothing; what the browser alone
    // writes, or its program, does.
    QTest::newRow("Chrome: only the manifest folder")
        << chrome << QStringLiteral("~/.config/google-chrome/NativeMessagingHosts/") << false;
    QTest::newRow("Chrome: Local State")
        << chrome << QStringLiteral("~/.config/google-chrome/Local State") << true;
    QTest::newRow("Chrome: on PATH") << chrome << QStringLiteral("bin/google-chrome") << true;
    QTest::newRow("Firefox: only the manifest folder")
        << QStringLiteral("firefox") << QStringLiteral("~/.mozilla/native-messaging-hosts/")
        << false;
    QTest::newRow("Firefox: profiles.ini")
        << QStringLiteral("firefox") << QStringLiteral("~/.mozilla/firefox/profiles.ini") << true;
    QTest::newRow("Firefox: installs.ini")
        << QStringLiteral("firefox") << QStringLiteral("~/.mozilla/firefox/installs.ini") << true;
    for (const char *browser : {"librewolf", "waterfox", "floorp"}) {
        QTest::addRow("%s: installs.ini alone", browser)
            << QString::fromLatin1(browser)
            << QStringLiteral("~/.%1/installs.ini").arg(QLatin1String(browser)) << true;
    }
    QTest::newRow("Flatpak Chromium: its application folder")
        << QStringLiteral("flatpak:org.chromium.Chromium")
        << QStringLiteral("~/.var/app/org.chromium.Chromium/") << true;
    // A snap's current revision, or its Firefox's profiles; the launcher
    // snapd puts in /snap/bin is the snap's, not the package's of that name
    // (keepassxreboot/keepassxc-browser#1823: "make sure you are actually
    // running the snap", where both were installed).
    QTest::newRow("Chromium from Snap: its current revision")
        << QStringLiteral("snap:chromium") << QStringLiteral("/snap/chromium/current/") << true;
    QTest::newRow("Firefox from Snap: its profiles")
        << QStringLiteral("snap:firefox")
        << QStringLiteral("~/snap/firefox/common/.mozilla/firefox/profiles.ini") << true;
    QTest::newRow("Chromium from Snap: its launcher alone is no Chromium")
        << QStringLiteral("chromium") << QStringLiteral("/snap/bin/chromium") << false;
}

void TestDoctor::installed()
{
    QFETCH(QString, browser);
    QFETCH(QString, made);
    QFETCH(bool, installed);

    Setup setup;
    QVERIFY(setup.isValid());
    const QString path =
        made.startsWith(QLatin1String("bin/")) ? setup.work(made) : setup.place(made);
    if (path.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(writeFile(path, "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(path, OpenToAll));
    }
    const Setup::Outcome outcome = setup.run([&setup](QProcessEnvironment &environment) {
        environment.insert(QStringLiteral("PATH"),
                           setup.bin() + u':' + setup.place(QStringLiteral("/snap/bin")));
    });
    QVERIFY(outcome.finished);
    for (const QJsonValue &entry : outcome.report.value(QLatin1String("browsers")).toArray()) {
        const QJsonObject object = entry.toObject();
        const QString name = object.value(QLatin1String("browser")).toString();
        QCOMPARE(object.value(QLatin1String("installed")).toBool(), installed && name == browser);
    }
}

void TestDoctor::chromeConfigHome()
{
    // Chrome and Chromium read their folders under CHROME_CONFIG_HOME; the
    // rest of the family stays under XDG_CONFIG_HOME.
    Setup setup;
    QVERIFY(setup.isValid());
    QVERIFY(setup.installHost(QStringLiteral("good")));
    const QString chromeFolder = QStringLiteral("~/chrome-config/google-chrome");
    const QString edgeFolder = QStringLiteral("~/.config/microsoft-edge");
    for (const QString &folder : {chromeFolder, edgeFolder}) {
        QVERIFY(setup.put(folder, QStringLiteral("Local State"), {}));
        QVERIFY(
            setup.putManifest(folder + QStringLiteral("/NativeMessagingHosts"), manifest(false)));
    }
    // A manifest where Chrome no longer looks.
    QVERIFY(setup.putManifest(chromeUser, manifest(false, QStringLiteral("/nowhere"))));

    const QString chromeConfig = setup.home() + QStringLiteral("/chrome-config");
    const Setup::Outcome outcome = setup.run([&](QProcessEnvironment &environment) {
        environment.insert(QStringLiteral("CHROME_CONFIG_HOME"), chromeConfig);
    });
    QVERIFY(outcome.finished);
    for (const auto &[browser, folder] :
         {std::pair{chrome, chromeFolder},
          std::pair{QStringLiteral("microsoft-edge"), edgeFolder}}) {
        const QJsonObject report = outcome.browser(browser);
        QVERIFY2(report.value(QLatin1String("installed")).toBool(), qPrintable(browser));
        QCOMPARE(report.value(QLatin1String("manifest")).toString(),
                 setup.place(folder) + QStringLiteral("/NativeMessagingHosts/") + hostName
                     + QStringLiteral(".json"));
        QCOMPARE(report.value(QLatin1String("problems")).toArray(), QJsonArray());
    }
}

// A browser started from a folder of its own, not on PATH and with no
// file of its own in the home, is examined all the same.
// A program running from a snap's folder is that snap's, whatever its
// name: the Firefox of the snap is not the Firefox of a package, which
// starts hosts itself.
void TestDoctor::runningSnapIsTheSnaps_data()
{
    QTest::addColumn<QString>("program"); // under the root
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QString>("problem"); // a piece of the one problem named

    QTest::newRow("Firefox") << QStringLiteral("/snap/firefox/5000/usr/lib/firefox/firefox")
                             << QStringLiteral("snap:firefox")
                             << QStringLiteral("does not serve it (or is missing)");
    QTest::newRow("Chromium") << QStringLiteral(
        "/snap/chromium/3000/usr/lib/chromium-browser/chrome")
                              << QStringLiteral("snap:chromium")
                              << QStringLiteral("is Chromium from Snap");
}

void TestDoctor::runningSnapIsTheSnaps()
{
    QFETCH(QString, program);
    QFETCH(QString, browser);
    QFETCH(QString, problem);
    Setup setup;
    QVERIFY(setup.isValid());
    const QString path = setup.place(program);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), path));
    QVERIFY(setup.installHost(QStringLiteral("good")));
    QVERIFY(setup.putManifest(QStringLiteral("~/.mozilla/native-messaging-hosts"), manifest(true)));
    QProcess running;
    running.start(path, {QStringLiteral("60")});
    QVERIFY(running.waitForStarted());
    const auto stop = qScopeGuard([&running] {
        running.kill();
        running.waitForFinished();
    });
    const Setup::Outcome outcome = setup.run({}, {}, {QStringLiteral("--no-client")});
    QVERIFY(outcome.finished);
    const QJsonObject report = outcome.browser(browser);
    const QByteArray shown = QJsonDocument(report).toJson();
    QVERIFY2(!report.value(QLatin1String("installed")).toBool()
                 && report.value(QLatin1String("running")).toBool(),
             shown.constData());
    const QJsonArray problems = report.value(QLatin1String("problems")).toArray();
    QVERIFY2(problems.size() == 1 && problems.at(0).toString().contains(problem),
             shown.constData());
    QCOMPARE(outcome.exitCode, 1);
}

void TestDoctor::runningBrowserIsExamined()
{
    Setup setup;
    QVERIFY(setup.isValid());
    const QString program = setup.work(QStringLiteral("opt/thorium-browser"));
    QVERIFY(QDir().mkpath(QFileInfo(program).path()));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QProcess browser;
    browser.start(program, {QStringLiteral("60")});
    QVERIFY(browser.waitForStarted());
    const auto stop = qScopeGuard([&browser] {
        browser.kill();
        browser.waitForFinished();
    });
    const Setup::Outcome outcome = setup.run({}, {}, {QStringLiteral("--no-client")});
    QVERIFY(outcome.finished);
    const QJsonObject report = outcome.browser(QStringLiteral("thorium"));
    const QByteArray shown = QJsonDocument(report).toJson();
    QVERIFY2(!report.value(QLatin1String("installed")).toBool()
                 && report.value(QLatin1String("running")).toBool(),
             shown.constData());
    QVERIFY2(!report.value(QLatin1String("foldersRead")).toArray().isEmpty(), shown.constData());
    QCOMPARE(report.value(QLatin1String("problems")).toArray(),
             QJsonArray{problemText(Problem::NoManifest)});
    QCOMPARE(outcome.report.value(QLatin1String("problems")).toArray(), QJsonArray());
}

void TestDoctor::runningBrowsersFolder_data()
{
    // How the stand-in is started, as sh takes it: variables, then
    // arguments; {home} is the setup's.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("variables");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("folderGone");  // its working folder removed once it runs
    QTest::addColumn<QString>("examined"); // the name it is examined under; "" not again
    QTest::addColumn<QString>("problem");  // a piece of its problem; "" none at all
    // {started} is the folder it is started in.

    const QString none;
    const QString chrome = QStringLiteral("google-chrome");
    // Chromium's command line parser takes a switch's value only after "=",
    // and no switch after "--"; the last of a switch counts.
    QTest::newRow("a value after a space is no value")
        << chrome << none << QStringLiteral("--user-data-dir {home}/spaced") << false << none
        << none;
    QTest::newRow("after --, no switch")
        << chrome << none << QStringLiteral("-- --user-data-dir={home}/after") << false << none
        << none;
    QTest::newRow("the last one counts")
        << chrome << none
        << QStringLiteral("--user-data-dir={home}/first --user-data-dir={home}/last") << false
        << QStringLiteral("google-chrome with --user-data-dir={home}/last")
        << QStringLiteral("so it reads {home}/last/NativeMessagingHosts, which has no manifest");
    QTest::newRow("one dash") << chrome << none << QStringLiteral("-user-data-dir={home}/one")
                              << false
                              << QStringLiteral("google-chrome with --user-data-dir={home}/one")
                              << QStringLiteral("so it reads {home}/one/NativeMessagingHosts");
    QTest::newRow("the folder the doctor examines anyway")
        << chrome << none << QStringLiteral("--user-data-dir={home}/.config/google-chrome/")
        << false << none << none;
    QTest::newRow("a name that is not UTF-8")
        << chrome << none << QStringLiteral("\"$(printf '%s\\377' --user-data-dir={home}/)\"")
        << false << QStringLiteral("google-chrome with --user-data-dir={home}/\\xff")
        << QStringLiteral("The folder google-chrome reads for hosts cannot be told: it runs with "
                          "--user-data-dir={home}/\\xff, a name that is not valid UTF-8.");
    QTest::newRow("a relative one, its working folder since removed")
        << chrome << none << QStringLiteral("--user-data-dir=relative") << true
        << QStringLiteral("google-chrome with --user-data-dir=relative")
        << QStringLiteral("cannot be told: it runs with --user-data-dir=relative, a relative "
                          "path, and its working folder cannot be read (it is no folder that "
                          "exists now).");
    // Only what moves its own folder names it.
    QTest::newRow("a variable Firefox does not follow")
        << QStringLiteral("firefox") << QStringLiteral("CHROME_CONFIG_HOME={home}/chrome-config")
        << none << false << none << none;
    QTest::newRow("XDG_CONFIG_HOME, where CHROME_CONFIG_HOME is set")
        << chrome << QStringLiteral("CHROME_CONFIG_HOME={home}/cc XDG_CONFIG_HOME={home}/xdg")
        << none << false << QStringLiteral("google-chrome with CHROME_CONFIG_HOME={home}/cc")
        << QStringLiteral("so it reads {home}/cc/google-chrome/NativeMessagingHosts");
    // A relative folder of its environment is its working folder's too.
    QTest::newRow("a relative HOME")
        << chrome << QStringLiteral("HOME=relative") << none << false
        << QStringLiteral("google-chrome with HOME=relative")
        << QStringLiteral(
               "so it reads {started}/relative/.config/google-chrome/NativeMessagingHosts");
    QTest::newRow("a relative CHROME_CONFIG_HOME, its working folder since removed")
        << chrome << QStringLiteral("CHROME_CONFIG_HOME=cc") << none << true
        << QStringLiteral("google-chrome with CHROME_CONFIG_HOME=cc")
        << QStringLiteral("cannot be told: it runs with CHROME_CONFIG_HOME=cc, a relative path, "
                          "and its working folder cannot be read (it is no folder that exists "
                          "now).");
    QTest::newRow("a HOME that is not UTF-8")
        << chrome << QStringLiteral("HOME=\"$(printf '%s\\377' {home}/)\"") << none << false
        << QStringLiteral("google-chrome with HOME={home}/\\xff")
        << QStringLiteral("it runs with HOME={home}/\\xff, a name that is not valid UTF-8.");
}

// The folder a running browser reads, as its command line and its
// environment give it, or why it cannot be told.
void TestDoctor::runningBrowsersFolder()
{
    QFETCH(QString, program);
    QFETCH(QString, variables);
    QFETCH(QString, arguments);
    QFETCH(bool, folderGone);
    QFETCH(QString, examined);
    QFETCH(QString, problem);
    Setup setup;
    QVERIFY(setup.isValid());
    QVERIFY(setup.installHost(QStringLiteral("good")));
    QVERIFY(setup.install(chrome) && setup.putManifest(chromeUser, manifest(false)));
    QVERIFY(
        setup.install(QStringLiteral("firefox"))
        && setup.putManifest(QStringLiteral("~/.mozilla/native-messaging-hosts"), manifest(true)));
    const QString path = setup.bin() + u'/' + program;
    const QString folder = setup.work(QStringLiteral("started-here"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sh"), path) && QDir().mkpath(folder));
    // Started through sh, which gives it its arguments and variables as bytes.
    QProcess browser;
    browser.setProcessEnvironment(setup.doctorEnvironment());
    browser.setWorkingDirectory(folder);
    const QString command =
        variables + QStringLiteral(" exec \"$0\" -c 'read line; :' ") + arguments;
    browser.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QString(command).replace(QStringLiteral("{home}"), setup.home()), path});
    QVERIFY(browser.waitForStarted());
    const auto stop = qScopeGuard([&browser] {
        browser.kill();
        browser.waitForFinished();
    });
    QTRY_COMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(browser.processId())),
                 path);
    if (folderGone) {
        QVERIFY(QDir(folder).removeRecursively());
    }
    const Setup::Outcome outcome = setup.run({}, {}, {QStringLiteral("--no-client")});
    QVERIFY(outcome.finished);
    QStringList moved;
    for (const QJsonValue &entry : outcome.report.value(QLatin1String("browsers")).toArray()) {
        const QString name = entry.toObject().value(QLatin1String("browser")).toString();
        if (name.contains(QLatin1String(" with "))) {
            moved.append(name);
        }
    }
    examined.replace(QStringLiteral("{home}"), setup.home());
    QCOMPARE(moved, examined.isEmpty() ? QStringList() : QStringList{examined});
    const QString shown = outcome.problems().join(u'\n');
    problem.replace(QStringLiteral("{home}"), setup.home())
        .replace(QStringLiteral("{started}"), folder);
    QVERIFY2(problem.isEmpty() ? shown.isEmpty() : shown.contains(problem), qPrintable(shown));
    QCOMPARE(undocumented(outcome.problems()), QStringList());
}

void TestDoctor::tmpdirs_data()
{
    QTest::addColumn<QString>("started");      // how the stand-in browser is named
    QTest::addColumn<QString>("tmpdir");       // its TMPDIR
    QTest::addColumn<QString>("doctorTmpdir"); // the doctor's: "" the setup's own
    QTest::addColumn<QString>("problem");      // the start of the problem named; "" none
    // In each, {tmp} is the setup's TMPDIR, {other} another folder of it,
    // {link} a link to {tmp}, and {endpoint} the endpoint's name.

    const QString elsewhere = QStringLiteral(
        "chromium runs with TMPDIR={other}: the host it starts looks for the Ostrel Client at "
        "{other}/{endpoint}, but this check looked for it at {tmp}/{endpoint}.");
    QTest::newRow("another TMPDIR")
        << QStringLiteral("chromium") << QStringLiteral("{other}") << QString() << elsewhere;
    QTest::newRow("the same TMPDIR")
        << QStringLiteral("chromium") << QStringLiteral("{tmp}") << QString() << QString();
    // Qt makes the folder canonical: the host finds the client through it.
    QTest::newRow("a link to the same TMPDIR")
        << QStringLiteral("chromium") << QStringLiteral("{link}") << QString() << QString();
    // Qt then gives no folder at all: the host looks in "/".
    QTest::newRow("a TMPDIR that does not exist")
        << QStringLiteral("chromium") << QStringLiteral("/nonexistent-tmpdir") << QString()
        << QStringLiteral("chromium runs with TMPDIR=/nonexistent-tmpdir, which is no folder that "
                          "exists: the host it starts looks for the Ostrel Client at /{endpoint}, "
                          "where no client of this account can serve.");
    QTest::newRow("no browser") << QStringLiteral("not-a-browser") << QStringLiteral("{other}")
                                << QString() << QString();
    // The account's own TMPDIR: no client of it can serve, which is the
    // problem, not a client that is not running.
    QTest::newRow("the account's TMPDIR does not exist")
        << QStringLiteral("not-a-browser") << QStringLiteral("{tmp}")
        << QStringLiteral("/nonexistent-tmpdir")
        << QStringLiteral("TMPDIR is /nonexistent-tmpdir, which is no folder that exists");
    QTest::newRow("the account's TMPDIR is a file")
        << QStringLiteral("not-a-browser") << QStringLiteral("{tmp}") << QStringLiteral("{file}")
        << QStringLiteral("TMPDIR is {file}, which is no folder that exists");
}

// Each host looks for the client in the TMPDIR its browser gave it, as Qt
// resolves it: the doctor names a browser whose TMPDIR leads elsewhere, and
// a TMPDIR where no client can serve at all.
void TestDoctor::tmpdirs()
{
    QFETCH(QString, started);
    QFETCH(QString, tmpdir);
    QFETCH(QString, doctorTmpdir);
    QFETCH(QString, problem);
    Setup setup;
    QVERIFY(setup.isValid());
    const QString other = setup.work(QStringLiteral("other"));
    const QString link = setup.work(QStringLiteral("link"));
    const QString file = setup.work(QStringLiteral("file"));
    QVERIFY(QDir().mkpath(other));
    QVERIFY(QFile::link(setup.tmp(), link));
    QVERIFY(writeFile(file, {}));
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("{tmp}"), setup.tmp())
            .replace(QStringLiteral("{other}"), other)
            .replace(QStringLiteral("{link}"), link)
            .replace(QStringLiteral("{file}"), file)
            .replace(QStringLiteral("{endpoint}"), QStringLiteral(OSTREL_ENDPOINT_NAME));
    };
    const Setup::Outcome outcome =
        setup.runBesideBrowser(started, fill(tmpdir), [&](QProcessEnvironment &environment) {
            if (!doctorTmpdir.isEmpty()) {
                environment.insert(QStringLiteral("TMPDIR"), fill(doctorTmpdir));
            }
        });
    QVERIFY(outcome.finished);
    QCOMPARE(undocumented(outcome.problems()), QStringList());
    const QStringList problems = outcome.problems();
    const QString shown = problems.join(u'\n');
    QCOMPARE(problems.filter(QStringLiteral("The Ostrel Client is not running")).size(),
             doctorTmpdir.isEmpty() ? 1 : 0);
    // The account's other processes may be browsers too: only what names
    // the stand-in's TMPDIR counts.
    if (problem.isEmpty()) {
        QVERIFY2(!shown.contains(QStringLiteral("runs with TMPDIR=") + fill(tmpdir)),
                 qPrintable(shown));
    } else {
        QVERIFY2(shown.contains(fill(problem)), qPrintable(shown));
    }
}

// The text report shows what others wrote (a browser's TMPDIR, a manifest's
// path, a host's version) with every control character escaped: nothing
// reaches the terminal that could move its cursor, set its title, forge
// a line of the report or turn its text around (the bidirectional controls,
// and the line and paragraph separators). --json stays exact.
void TestDoctor::textReportEscapesOthersStrings()
{
    Setup setup;
    QVERIFY(setup.isValid());
    const QString hostile = QStringLiteral(
        "/x\x1b]0;owned\x07\n  problem: forged\x1b[2J\u202egnp.exe\u2028\u2066\u2069");
    const Setup::Outcome outcome = setup.runBesideBrowser(QStringLiteral("chromium"), hostile);
    QVERIFY(outcome.finished);
    QVERIFY2(outcome.problems().join(u'\n').contains(hostile), "--json is exact");

    // And in the text report a problem naming such a TMPDIR, as that run's
    // does, beside every other string: a manifest path, a host version, and
    // the rest.
    BrowserReport absent;
    absent.browser = hostile;
    BrowserReport browser;
    browser.browser = hostile;
    browser.installed = true;
    browser.foldersRead = {hostile, hostile};
    browser.startsHostsThrough = hostile;
    browser.manifest = hostile;
    browser.hostResponds = true;
    browser.hostVersion = hostile;
    browser.problems = {
        problemReport(Problem::ManifestWrongName, {{u"path", hostile}, {u"name", hostile}})};
    ClientReport client;
    client.endpoint = hostile;
    client.state = ClientState::Running;
    client.problems = {problemReport(Problem::BrowserTmpdirClientRunning,
                                     {{u"browser", QStringLiteral("chromium")},
                                      {u"folder", hostile},
                                      {u"path", hostile},
                                      {u"endpoint", hostile}})};
    const QString text = describe(DoctorReport{{absent, browser}, client, {}});
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool turns = (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069)
                           || u == 0x2028 || u == 0x2029;
        QVERIFY2(u == u'\n' || (u >= 0x20 && u != 0x7f && !turns),
                 qPrintable(QStringLiteral("U+%1 in the report").arg(int(u), 4, 16)));
    }
    QVERIFY2(!text.contains(QLatin1String("\n  problem: forged")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("/x\\x1b]0;owned\\x07\\n  problem: forged\\x1b[2J"
                                         "\\u202egnp.exe\\u2028\\u2066\\u2069")),
             qPrintable(text));
}

// The text report as printed: its verdict first, then only the browsers
// installed or running, the rest with --all; what to do first is the
// first problem's advice.
void TestDoctor::textReportLeadsWithVerdict()
{
    Setup setup;
    QVERIFY(setup.isValid());
    QVERIFY(setup.install(chrome));
    QVERIFY(setup.installHost(QStringLiteral("good")));
    QVERIFY(setup.putManifest(chromeUser, manifest(false)));
    const QStringList noClient{QStringLiteral("--no-client")};
    const Setup::Outcome healthy = setup.run({}, {}, noClient, true, false);
    QVERIFY(healthy.finished);
    QCOMPARE(healthy.exitCode, 0);
    const QString text = QString::fromUtf8(healthy.printed);
    QVERIFY2(text.startsWith(QStringLiteral("Verdict: no problem found.\nChecked: google-chrome; "
                                            "not the Ostrel Client (--no-client).\n\n"
                                            "google-chrome:\n")),
             qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("not installed")), qPrintable(text));
    const Setup::Outcome all =
        setup.run({}, {}, noClient + QStringList{QStringLiteral("--all")}, true, false);
    QVERIFY(all.printed.contains("\nfirefox: not installed\n"));

    QVERIFY(QFile::remove(setup.hostFile()));
    const Setup::Outcome broken = setup.run({}, {}, noClient, true, false);
    QCOMPARE(broken.exitCode, 1);
    const ProblemReport gone = problemReport(
        Problem::HostMissingPerUser,
        {{u"host", setup.hostFile()},
         {u"manifest", setup.place(chromeUser) + u'/' + hostName + QStringLiteral(".json")}});
    // The advice's {remove}, the rm the doctor quotes for the shell, is the
    // report writers' to test.
    QCOMPARE(QString::fromUtf8(broken.printed).section(u'\n', 0, 1),
             QStringLiteral("Verdict: 1 problem.\n  google-chrome: ") + gone.text);
    QVERIFY(QString::fromUtf8(broken.printed)
                .section(u'\n', 2, 2)
                .startsWith(QStringLiteral("Do first: ")
                            + gone.advice.section(QStringLiteral("{remove}"), 0, 0)));
}

void TestDoctor::reportWriters_data()
{
    QTest::addColumn<DoctorReport>("report");
    QTest::addColumn<QByteArray>("json"); // compact; --json prints it indented
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("problems");

    // The example docs/troubleshooting.md gives.
    BrowserReport healthy;
    healthy.browser = QStringLiteral("chromium");
    healthy.installed = true;
    healthy.foldersRead = {QStringLiteral("/home/ada/.config/chromium/NativeMessagingHosts"),
                           QStringLiteral("/etc/chromium/native-messaging-hosts")};
    healthy.manifest =
        QStringLiteral("/etc/chromium/native-messaging-hosts/" OSTREL_NATIVE_HOST_NAME ".json");
    healthy.hostResponds = true;
    healthy.hostVersion = QStringLiteral("1.0.0");
    QByteArray example;
    for (const QByteArray &line :
         readFile(QStringLiteral(OSTREL_SOURCE_DIR "/docs/troubleshooting.md")).split('\n')) {
        if (line.startsWith("{\"browsers\":")) {
            example = line;
        }
    }
    QTest::newRow("the documented example")
        << DoctorReport{{healthy}, std::nullopt, {}} << example
        << QStringLiteral(
               "Verdict: no problem found.\n"
               "Checked: chromium; not the Ostrel Client (--no-client).\n"
               "\n"
               "chromium:\n"
               "  looks in: /home/ada/.config/chromium/NativeMessagingHosts, "
               "/etc/chromium/native-messaging-hosts\n"
               "  manifest: /etc/chromium/native-messaging-hosts/" OSTREL_NATIVE_HOST_NAME ".json\n"
               "  host: answers, version 1.0.0\n")
        << false;

    // A browser not installed, one that finds no manifest, and a client of
    // another account: each field that is only sometimes there.
    BrowserReport absent;
    absent.browser = QStringLiteral("firefox");
    BrowserReport sandboxed;
    sandboxed.browser = QStringLiteral("flatpak-chromium");
    sandboxed.installed = true;
    sandboxed.foldersRead = {QStringLiteral("/a")};
    sandboxed.startsHostsThrough = QStringLiteral("xdg-native-messaging-proxy");
    sandboxed.problems = {problemReport(Problem::Blocked), problemReport(Problem::NoManifest)};
    ClientReport foreign;
    foreign.endpoint = QStringLiteral("/tmp/e");
    foreign.state = ClientState::Foreign;
    foreign.account = QStringLiteral("mallory");
    foreign.problems = {
        problemReport(Problem::ClientForeign,
                      {{u"account", foreign.account}, {u"endpoint", QStringLiteral("/tmp/e")}})};
    const QString blocked = problemText(Problem::Blocked);
    const QString none = problemText(Problem::NoManifest);
    const QString other =
        problemText(Problem::ClientForeign, {{u"account", QStringLiteral("mallory")},
                                             {u"endpoint", QStringLiteral("/tmp/e")}});
    QTest::newRow("every field")
        << DoctorReport{{absent, sandboxed}, foreign, {}}
        << (R"({"browsers":[{"browser":"firefox","hostResponds":false,"installed":false,)"
            R"("manifest":null,"problems":[],"running":false},{"browser":"flatpak-chromium",)"
            R"("extensions":[],"foldersRead":["/a"],"hostResponds":false,"installed":true,)"
            R"("manifest":null,"problems":[")"
            + blocked.toUtf8() + R"(",")" + none.toUtf8()
            + R"("],"profiles":[],"running":false,)"
              R"("startsHostsThrough":"xdg-native-messaging-proxy"}],)"
              R"("client":{"account":"mallory","endpoint":"/tmp/e","problems":[")"
            + other.toUtf8()
            + R"("],"state":"foreign"},"problems":[],"reportVersion":1,"verdict":)"
              R"({"browsersChecked":["flatpak-chromium"],"doFirst":")"
            + problemReport(Problem::Blocked).advice.toUtf8() + R"(","problemCount":3}})")
        << QStringLiteral("Verdict: 3 problems.\n  flatpak-chromium: ")
               + problemReport(Problem::Blocked).text + QStringLiteral("\n  flatpak-chromium: ")
               + problemReport(Problem::NoManifest).text + QStringLiteral("\n  Ostrel Client: ")
               + foreign.problems.first().text + QStringLiteral("\nDo first: ")
               + problemReport(Problem::Blocked).advice
               + QStringLiteral(
                   "\n\n"
                   "firefox: not installed\n"
                   "flatpak-chromium:\n"
                   "  looks in: /a\n"
                   "  starts hosts through: xdg-native-messaging-proxy (no right to run "
                   "programs outside its sandbox needed)\n"
                   "  manifest: none\n"
                   "  problem: ")
               + blocked + QStringLiteral("\n  problem: ") + none
               + QStringLiteral("\nOstrel Client: foreign (/tmp/e)\n  problem: ") + other + u'\n'
        << true;

    ClientReport running;
    running.endpoint = QStringLiteral("/tmp/e");
    running.state = ClientState::Running;
    running.account = QStringLiteral("left over");
    QTest::newRow("a client running, no browser")
        << DoctorReport{{}, running, {}}
        << QByteArray(R"({"browsers":[],"client":{"account":null,"endpoint":"/tmp/e",)"
                      R"("problems":[],"state":"running"},"problems":[],"reportVersion":1,)"
                      R"("verdict":{"browsersChecked":[],"doFirst":null,"problemCount":0}})")
        << QStringLiteral("Verdict: no problem found.\n"
                          "Checked: the Ostrel Client.\n"
                          "\n"
                          "Ostrel Client: running (/tmp/e)\n")
        << false;

    reportRowsOfProfilesAndNothing();
    reportRowOfConfinement();
}

// A running browser whose profile only complains: its label shown, its
// note given, and neither counted as a problem.
void TestDoctor::reportRowOfConfinement()
{
    BrowserReport complaining;
    complaining.browser = QStringLiteral("firefox");
    complaining.running = true;
    complaining.foldersRead = {QStringLiteral("/a")};
    complaining.manifest = QStringLiteral("/a/m.json");
    complaining.confinement = QStringLiteral("firefox (complain)");
    complaining.notes = {problemReport(Problem::AppArmorComplaining,
                                       {{u"browser", QStringLiteral("firefox")},
                                        {u"profile", QStringLiteral("firefox")},
                                        {u"label", QStringLiteral("firefox (complain)")}})};
    const QString note = complaining.notes.first().sentence();
    QTest::newRow("a browser whose profile only complains")
        << DoctorReport{{complaining}, std::nullopt, {}}
        << (R"x({"browsers":[{"browser":"firefox","confinement":"firefox (complain)",)x"
            R"("extensions":[],"foldersRead":["/a"],"hostResponds":false,"installed":false,)"
            R"("manifest":"/a/m.json","notes":)"
            + QJsonDocument(QJsonArray{note}).toJson(QJsonDocument::Compact)
            + R"(,"problems":[],"profiles":[],"running":true}],"client":null,"problems":[],)"
              R"("reportVersion":1,"verdict":{"browsersChecked":["firefox"],"doFirst":null,)"
              R"("problemCount":0}})")
        << QStringLiteral("Verdict: no problem found.\n"
                          "Checked: firefox; not the Ostrel Client (--no-client).\n"
                          "\n"
                          "firefox (running):\n"
                          "  looks in: /a\n"
                          "  manifest: /a/m.json\n"
                          "  confined: firefox (complain)\n"
                          "  note: ")
               + note + QStringLiteral("\n")
        << false;
}

// A running browser's profiles and extensions, and a report that found no
// browser to check.
void TestDoctor::reportRowsOfProfilesAndNothing()
{
    // A running browser's profiles, and the extensions they list: one
    // allowed, one unpacked and not, without a name.
    BrowserReport profiled;
    profiled.browser = QStringLiteral("vivaldi");
    profiled.running = true;
    profiled.foldersRead = {QStringLiteral("/a")};
    profiled.manifest = QStringLiteral("/a/m.json");
    profiled.profiles = {QStringLiteral("/v/Default"), QStringLiteral("/v/Profile 1")};
    profiled.extensions = {
        {chromiumId, QStringLiteral("Ostrel"), QStringLiteral("/v/Default"), {}, true},
        {QStringLiteral("ponmlkjihgfedcbaponmlkjihgfedcba"),
         {},
         QStringLiteral("/v/Profile 1"),
         QStringLiteral("/src/ext"),
         false}};
    QTest::newRow("a profile's extensions")
        << DoctorReport{{profiled}, std::nullopt, {}}
        << QByteArray(R"({"browsers":[{"browser":"vivaldi","extensions":[{"allowed":true,)"
                      R"("id":"abcdefghijklmnopabcdefghijklmnop","name":"Ostrel",)"
                      R"("profile":"/v/Default","unpacked":null},{"allowed":false,)"
                      R"("id":"ponmlkjihgfedcbaponmlkjihgfedcba","name":"",)"
                      R"("profile":"/v/Profile 1","unpacked":"/src/ext"}],"foldersRead":["/a"],)"
                      R"("hostResponds":false,"installed":false,"manifest":"/a/m.json",)"
                      R"("problems":[],"profiles":["/v/Default","/v/Profile 1"],"running":true}],)"
                      R"("client":null,"problems":[],"reportVersion":1,"verdict":)"
                      R"({"browsersChecked":["vivaldi"],"doFirst":null,"problemCount":0}})")
        << QStringLiteral("Verdict: no problem found.\n"
                          "Checked: vivaldi (2 profiles read); not the Ostrel Client "
                          "(--no-client).\n"
                          "\n"
                          "vivaldi (running):\n"
                          "  looks in: /a\n"
                          "  manifest: /a/m.json\n"
                          "  profiles read: /v/Default, /v/Profile 1\n"
                          "  extension: abcdefghijklmnopabcdefghijklmnop (Ostrel) in /v/Default: "
                          "allowed by the manifest\n"
                          "  extension: ponmlkjihgfedcbaponmlkjihgfedcba in /v/Profile 1, unpacked "
                          "from /src/ext: not allowed by the manifest\n")
        << false;

    BrowserReport absent;
    absent.browser = QStringLiteral("firefox");

    // Nothing found to check: the problem of no one browser leads, with no
    // name before it.
    const ProblemReport nothing =
        problemReport(Problem::NoBrowserFound, {{u"count", QStringLiteral("28")}});
    QTest::newRow("no browser found")
        << DoctorReport{{absent}, std::nullopt, {nothing}}
        << (R"({"browsers":[{"browser":"firefox","hostResponds":false,"installed":false,)"
            R"("manifest":null,"problems":[],"running":false}],"client":null,"problems":[")"
            + nothing.sentence().toUtf8()
            + R"("],"reportVersion":1,"verdict":{"browsersChecked":[],"doFirst":")"
            + nothing.advice.toUtf8() + R"(","problemCount":1}})")
        << QStringLiteral("Verdict: 1 problem.\n  ") + nothing.text + QStringLiteral("\nDo first: ")
               + nothing.advice + QStringLiteral("\n\nproblem: ") + nothing.sentence()
               + QStringLiteral("\nfirefox: not installed\n")
        << true;
}

// Both writers give the report's every field as the schema and the
// documents show it, the JSON with its keys in order; the exit status
// follows the problems.
void TestDoctor::reportWriters()
{
    QFETCH(DoctorReport, report);
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QFETCH(bool, problems);
    QCOMPARE(QJsonDocument(reportJson(report)).toJson(QJsonDocument::Compact), json);
    QCOMPARE(describe(report, true), text);
    // Without --all, a browser neither installed nor running is left out.
    QStringList shown = text.split(u'\n');
    shown.removeIf(
        [](const QString &line) { return line.endsWith(QLatin1String(": not installed")); });
    QCOMPARE(describe(report), shown.join(u'\n'));
    QCOMPARE(hasProblems(report), problems);
}

void TestDoctor::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // a piece of what it prints, on either stream

    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QStringLiteral("ostrel-browser-tunnel-doctor " OSTREL_VERSION);
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0
                            << QStringLiteral("--no-client");
    QTest::newRow("--root on a missing folder")
        << QStringList{QStringLiteral("--root"), QStringLiteral("/nonexistent/root")} << 2
        << QStringLiteral("--root /nonexistent/root is no folder");
    QTest::newRow("an unknown option")
        << QStringList{QStringLiteral("--bogus")} << 2 << QStringLiteral("unknown option --bogus");
}

void TestDoctor::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    QProcess doctor;
    doctor.start(QFileInfo(hostExecutable()).path()
                     + QStringLiteral("/ostrel-browser-tunnel-doctor"),
                 arguments);
    QVERIFY(doctor.waitForFinished(30000));
    QCOMPARE(doctor.exitCode(), exitCode);
    const QString printed =
        QString::fromUtf8(doctor.readAllStandardOutput() + doctor.readAllStandardError());
    QVERIFY2(printed.contains(output), qPrintable(printed));
}

// Two browsers read one manifest for all users whose host is gone: the
// problem is named once, under the first, and the second points there.
// Without the client, only the browsers decide.
void TestDoctor::manifestReadByTwoBrowsers()
{
    Setup setup;
    QVERIFY(setup.isValid());
    QVERIFY(setup.install(chrome));
    QVERIFY(setup.put(QStringLiteral("~/.config/google-chrome-beta"), QStringLiteral("Local State"),
                      {}));
    QVERIFY(setup.installHost(QStringLiteral("gone")));
    QVERIFY(setup.putManifest(chromeSystem, manifest(false)));

    const Setup::Outcome outcome = setup.run({}, {}, {QStringLiteral("--no-client")});
    QVERIFY(outcome.finished);
    const QString manifestFile =
        setup.root() + chromeSystem + u'/' + hostName + QStringLiteral(".json");
    QCOMPARE(outcome.problems().filter(QStringLiteral("missing or not executable")).size(), 1);
    QCOMPARE(outcome.browser(QStringLiteral("google-chrome-beta"))
                 .value(QLatin1String("problems"))
                 .toArray(),
             QJsonArray{QStringLiteral("Its manifest %1 has the problems named under %2. Mending "
                                       "them there mends them here too.")
                            .arg(manifestFile, chrome)});
    QVERIFY(outcome.report.value(QLatin1String("client")).isNull());
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(undocumented(outcome.problems()), QStringList());
    // The page is read at all: a text it does not give is named.
    QCOMPARE(undocumented({QStringLiteral("google-chrome: A problem of no kind. Do nothing.")}),
             QStringList{QStringLiteral("A problem of no kind. Do nothing.")});

    // Mended, and still without a client: no problem at all. With one
    // looked for, its absence is the only problem, and no account applies.
    QVERIFY(setup.installHost(QStringLiteral("good")));
    const Setup::Outcome mended = setup.run({}, {}, {QStringLiteral("--no-client")});
    QCOMPARE(mended.problems(), QStringList());
    QCOMPARE(mended.exitCode, 0);
    const Setup::Outcome withClient = setup.run();
    QCOMPARE(withClient.problems().size(), 1);
    const QJsonObject client = withClient.report.value(QLatin1String("client")).toObject();
    QVERIFY(client.contains(QLatin1String("account")));
    QVERIFY(client.value(QLatin1String("account")).isNull());
}

// The doctor's table of problems and docs/troubleshooting.md give the same
// problems, each with the same advice, in the same order.
void TestDoctor::problemTextsAreDocumented()
{
    QStringList table;
    for (const ProblemText &entry : problemTexts()) {
        table.append(entry.text + QStringLiteral(" | ") + entry.advice);
    }
    QStringList page;
    for (const auto &[problem, advice] : documentedProblems()) {
        page.append(problem + QStringLiteral(" | ") + advice);
    }
    QCOMPARE(page, table);
}

void TestDoctor::problemTextsShowValuesAsWritten_data()
{
    QTest::addColumn<QString>("host");

    QTest::newRow("plain") << QStringLiteral("/opt/host");
    QTest::newRow("%1, as QString::arg would fill it") << QStringLiteral("/opt/h%1x");
    QTest::newRow("a word of the table") << QStringLiteral("/opt/h{status}x");
    QTest::newRow("a brace left open") << QStringLiteral("/opt/h{x");
}

// What the doctor fills in is put in once, as written: a path of another's
// making never becomes part of the pattern.
void TestDoctor::problemTextsShowValuesAsWritten()
{
    QFETCH(QString, host);
    QCOMPARE(problemText(Problem::HostExited,
                         {{u"host", host}, {u"status", QStringLiteral("3")}, {u"command", host}}),
             QStringLiteral("The host ") + host
                 + QStringLiteral(" exited without answering (status 3). Run it by hand as the "
                                  "browser starts it, to see why: ")
                 + host);
}

void TestDoctor::confinementLabels_data()
{
    QTest::addColumn<QByteArray>("label"); // as /proc/PID/attr shows it
    QTest::addColumn<bool>("enforcing");   // SELinux's switch
    QTest::addColumn<int>("module");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("profile");

    const int appArmor = int(SecurityModule::AppArmor);
    const int selinux = int(SecurityModule::SELinux);
    const int no = int(Confined::No);
    const int enforced = int(Confined::Enforced);
    const int complaining = int(Confined::Complaining);
    const QString firefox = QStringLiteral("firefox");
    QTest::newRow("unconfined") << QByteArray("unconfined\n") << true << appArmor << no
                                << QString();
    QTest::newRow("enforced") << QByteArray("firefox (enforce)\n") << true << appArmor << enforced
                              << firefox;
    QTest::newRow("complaining, named by its path")
        << QByteArray("/usr/lib/firefox/firefox{,*[^s][^h]} (complain)") << true << appArmor
        << complaining << QStringLiteral("/usr/lib/firefox/firefox{,*[^s][^h]}");
    // Shipped only to grant user namespaces: it refuses nothing.
    QTest::newRow("a profile in unconfined mode") << QByteArray("chrome (unconfined)\n") << true
                                                  << appArmor << no << QStringLiteral("chrome");
    // The rules of a child, a hat, a stack's first and a namespace's
    // profile are in that profile's file.
    QTest::newRow("a child profile") << QByteArray("firefox//null-/usr/bin/sh (enforce)") << true
                                     << appArmor << enforced << firefox;
    QTest::newRow("a stack") << QByteArray("firefox//&unprivileged_userns (enforce)") << true
                             << appArmor << enforced << firefox;
    QTest::newRow("a namespace's")
        << QByteArray(":lxd-box://firefox (enforce)") << true << appArmor << enforced << firefox;
    QTest::newRow("a mode the doctor does not know")
        << QByteArray("firefox (audit-all)") << true << appArmor << enforced << firefox;
    QTest::newRow("no mode") << QByteArray("firefox") << true << appArmor << enforced << firefox;
    QTest::newRow("a snap's") << QByteArray("snap.chromium.chromium (enforce)") << true << appArmor
                              << int(Confined::BySnap) << QStringLiteral("snap.chromium.chromium");
    const QByteArray mozilla = "unconfined_u:unconfined_r:mozilla_t:s0-s0:c0.c1023";
    QTest::newRow("an SELinux domain, enforced")
        << mozilla << true << selinux << enforced << QStringLiteral("mozilla_t");
    QTest::newRow("an SELinux domain, permissive")
        << mozilla << false << selinux << complaining << QStringLiteral("mozilla_t");
    QTest::newRow("SELinux's unconfined domain")
        << QByteArray("unconfined_u:unconfined_r:unconfined_t:s0-s0:c0.c1023\n") << true << selinux
        << no << QStringLiteral("unconfined_t");
}

// What each label means for starting the host, and whose profile file
// holds its rules.
void TestDoctor::confinementLabels()
{
    QFETCH(QByteArray, label);
    QFETCH(bool, enforcing);
    QFETCH(int, module);
    QFETCH(int, state);
    QFETCH(QString, profile);
    const Confinement confinement = judgeLabel(label, enforcing);
    QCOMPARE(int(confinement.module), module);
    QCOMPARE(int(confinement.state), state);
    QCOMPARE(confinement.profile, profile);
    QCOMPARE(confinement.label, QString::fromLatin1(label.trimmed()));
}

void TestDoctor::confinement_data()
{
    QTest::addColumn<QByteArray>("label");  // of the stand-in firefox; empty: none to read
    QTest::addColumn<bool>("appArmorsOwn"); // in attr/apparmor/current, else attr/current
    QTest::addColumn<QString>("module");    // the signs of one in use (putModule)
    QTest::addColumn<QString>("problem");   // a piece of the problem named; empty: none
    QTest::addColumn<QString>("note");      // a piece of the note given; empty: none
    QTest::addColumn<bool>("confined");     // the report shows the label as confining it
    // In each, {host} is the host the manifest names, {manifest} the manifest.

    const QString exec = QStringLiteral("\"{manifest} r,\" and \"{host} ux,\" to ");
    QTest::newRow("enforced, its profile's file found")
        << QByteArray("firefox (enforce)\n") << true << QStringLiteral("apparmor")
        << QStringLiteral(
               "firefox runs confined by the AppArmor profile firefox (its label: firefox "
               "(enforce))")
               + QStringLiteral("|") + exec
               + QStringLiteral("/etc/apparmor.d/local/firefox |apparmor_parser -r "
                                "/etc/apparmor.d/firefox)")
        << QString() << true;
    // Firefox's profile of older releases, named by the program's path in
    // a file named as such profiles are.
    QTest::newRow("enforced, a profile named by its path, its file found")
        << QByteArray("/usr/lib/firefox/firefox{,*[^s][^h]} (enforce)") << true
        << QStringLiteral("apparmor")
        << exec
               + QStringLiteral("/etc/apparmor.d/local/usr.bin.firefox |aa-complain "
                                "/etc/apparmor.d/usr.bin.firefox)")
        << QString() << true;
    QTest::newRow("enforced, a profile named by its path, no file found")
        << QByteArray("/usr/lib/firefox-esr/firefox-esr (enforce)") << true
        << QStringLiteral("apparmor")
        << exec + QStringLiteral("/etc/apparmor.d/local/usr.lib.firefox-esr.firefox-esr ")
        << QString() << true;
    QTest::newRow("complaining")
        << QByteArray("firefox (complain)") << true << QStringLiteral("apparmor") << QString()
        << QStringLiteral("in complain mode (its label: firefox (complain)): the profile logs what "
                          "it would refuse and refuses nothing")
        << true;
    QTest::newRow("a profile in unconfined mode")
        << QByteArray("firefox (unconfined)") << true << QStringLiteral("apparmor") << QString()
        << QString() << false;
    QTest::newRow("a snap's profile")
        << QByteArray("snap.firefox.firefox (enforce)") << true << QStringLiteral("apparmor")
        << QString() << QString() << true;
    const QByteArray mozilla = "unconfined_u:unconfined_r:mozilla_t:s0-s0:c0.c1023";
    QTest::newRow("an SELinux domain, enforced")
        << mozilla << false << QStringLiteral("selinux")
        << QStringLiteral("confined by SELinux in the domain mozilla_t|grep "
                          "ostrel-browser-tunnel-host /var/log/audit/audit.log | audit2allow -M")
        << QString() << true;
    QTest::newRow("an SELinux domain, permissive")
        << mozilla << false << QStringLiteral("selinux permissive") << QString()
        << QStringLiteral("while SELinux is permissive") << true;
    QTest::newRow("SELinux's unconfined domain")
        << QByteArray("unconfined_u:unconfined_r:unconfined_t:s0-s0:c0.c1023") << false
        << QStringLiteral("selinux") << QString() << QString() << false;
    // Where a module is in use, a label that cannot be read is said; where
    // none is, as on most systems, nothing is.
    QTest::newRow("no label, AppArmor in use")
        << QByteArray() << true << QStringLiteral("apparmor")
        << QStringLiteral(
               "The confinement of firefox cannot be read (/proc/{pid}/attr/current cannot "
               "be read), though this system uses AppArmor")
        << QString() << false;
    QTest::newRow("no label, no module")
        << QByteArray() << true << QString() << QString() << QString() << false;
    QTest::newRow("a label larger than 4 KiB")
        << QByteArray(5000, 'a') << false << QStringLiteral("apparmor")
        << QStringLiteral("(/proc/{pid}/attr/current is larger than 4 KiB)") << QString() << false;
}

// A running browser's confinement, as the root shows it: a problem where a
// profile is enforced, naming what to allow, since the doctor cannot read
// the profile's rules; a note where it only complains; nothing where it is
// unconfined or no module is in use.
void TestDoctor::confinement()
{
    QFETCH(QByteArray, label);
    QFETCH(bool, appArmorsOwn);
    QFETCH(QString, module);
    QFETCH(QString, problem);
    QFETCH(QString, note);
    QFETCH(bool, confined);
    Setup setup;
    QVERIFY(setup.isValid());
    const QString folder = QStringLiteral("~/.mozilla/native-messaging-hosts");
    const qint64 pid = setup.startBrowser(QStringLiteral("firefox"));
    QVERIFY(pid > 0);
    QVERIFY(setup.installHost(QStringLiteral("good")));
    QVERIFY(setup.putManifest(folder, manifest(true)));
    QVERIFY(putLabel(setup, pid, label, appArmorsOwn));
    QVERIFY(putModule(setup, module));
    QVERIFY(
        setup.put(QStringLiteral("/etc/apparmor.d"), QStringLiteral("firefox"), firefoxProfile));
    QVERIFY(setup.put(QStringLiteral("/etc/apparmor.d"), QStringLiteral("usr.bin.firefox"),
                      "#include <tunables/global>\n\n/usr/lib/firefox/firefox{,*[^s][^h]} {\n"
                      "  #include <abstractions/base>\n  #include <local/usr.bin.firefox>\n}\n"));
    const Setup::Outcome outcome = setup.run({}, {}, {QStringLiteral("--no-client")});
    QVERIFY(outcome.finished);
    const QJsonObject firefox = outcome.browser(QStringLiteral("firefox"));
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("{host}"), setup.hostFile())
            .replace(QStringLiteral("{manifest}"),
                     setup.place(folder) + u'/' + hostName + QStringLiteral(".json"))
            .replace(QStringLiteral("{pid}"), QString::number(pid));
    };
    const QStringList problems = outcome.problems().filter(QStringLiteral("firefox: "));
    QCOMPARE(undocumented(problems), QStringList());
    const QString shown = problems.join(u'\n');
    if (problem.isEmpty()) {
        QVERIFY2(problems.isEmpty(), qPrintable(shown));
    } else {
        QCOMPARE(problems.size(), 1);
        for (const QString &piece : problem.split(u'|')) {
            QVERIFY2(shown.contains(fill(piece)), qPrintable(fill(piece) + u'\n' + shown));
        }
    }
    // The account's other processes may be browsers too: the exit status
    // follows the problems alone, whatever the notes.
    QCOMPARE(outcome.exitCode, outcome.problems().isEmpty() ? 0 : 1);
    const QJsonArray notes = firefox.value(QLatin1String("notes")).toArray();
    QCOMPARE(notes.size(), note.isEmpty() ? 0 : 1);
    if (!note.isEmpty()) {
        QVERIFY2(notes.at(0).toString().contains(note), qPrintable(notes.at(0).toString()));
    }
    QCOMPARE(firefox.contains(QLatin1String("confinement")), confined);
}

void TestDoctor::adviceClearsProblem_data()
{
    QTest::addColumn<Mending>("mending");
    // A piece of the problem named before, {home}, {host}, {manifest},
    // {mount}, {holder} and {endpoint} as the row's scene has them.
    QTest::addColumn<QString>("problem");

    manifestRows();
    policyRows();
    unpackedRows();
    installedExtensionRows();
    profileFileRows();
    hostRunRows();
    endpointRows();
    confinementRows();
    flatpakRightRows();
    flatpakFileRows();
    flatpakProxyRows();
    runningFolderRows();
    snapRows();
}

// The manifest of the other family's form, and a browser no row knows.
void TestDoctor::manifestRows()
{
    const QString firefoxUser = QStringLiteral("~/.mozilla/native-messaging-hosts");
    const auto inFolder = [](const QString &browser, const QString &folder, bool firefoxForm) {
        return [=](const Setup &setup) {
            return setup.install(browser) && setup.putManifest(folder, manifest(firefoxForm));
        };
    };
    const auto rewrite = [](const QString &folder, bool firefoxForm) {
        return [=](const Setup &setup) { return setup.putManifest(folder, manifest(firefoxForm)); };
    };

    // The other family's form, rewritten in this family's, as the register
    // program writes it: goauthentik/platform#557 (a Firefox manifest
    // written with "allowed_origins").
    QTest::newRow("a Firefox manifest in a Chromium folder")
        << Mending{inFolder(chrome, chromeUser, true), rewrite(chromeUser, false)}
        << QStringLiteral("is in the Firefox family's form (\"allowed_extensions\")");
    QTest::newRow("a Chromium manifest in a Firefox folder")
        << Mending{inFolder(QStringLiteral("firefox"), firefoxUser, false),
                   rewrite(firefoxUser, true)}
        << QStringLiteral("is in the Chromium family's form (\"allowed_origins\")");

    // A fork the table does not know, with a folder of its own:
    // zen-browser/desktop#10622. Registered there (the manifest the register
    // program's --folder writes) and checked with --folder, it is reached.
    const QString forkFolder = QStringLiteral("~/.zen/native-messaging-hosts");
    QTest::newRow("a fork no row knows, nothing installed")
        << Mending{[](const Setup &setup) {
                       return setup.put(QStringLiteral("~/.zen"), QStringLiteral("profiles.ini"),
                                        {});
                   },
                   rewrite(forkFolder, true)}
               .mendedWith({QStringLiteral("--folder"),
                            QStringLiteral("{home}/.zen/native-messaging-hosts"),
                            QStringLiteral("--kind"), QStringLiteral("firefox")})
        << QStringLiteral("No browser the doctor knows is installed or running");
}

void TestDoctor::policyRows()
{
    // What the account cannot read of the policies, the browser, run as
    // the account, cannot either; the administrator mends it:
    // fleet-commander/fc-client#24 (policy files readable by one user's
    // group alone), ungoogled-software/ungoogled-chromium-archlinux#176
    // (managed policies that chrome://policy does not show).
    const auto policy = [](bool folderClosed) {
        return [=](const Setup &setup) {
            const QString folder = setup.place(chromePolicies);
            return setup.install(chrome) && setup.putManifest(chromeSystem, manifest(false))
                   && setup.put(chromePolicies, QStringLiteral("10-home.json"),
                                R"({"HomepageLocation":"https://example.org/"})")
                   && ::chmod(QFile::encodeName(
                                  folderClosed ? folder : folder + QStringLiteral("/10-home.json"))
                                  .constData(),
                              0)
                          == 0;
        };
    };
    const auto reopen = [](bool folderClosed) {
        return [=](const Setup &setup) {
            const QString folder = setup.place(chromePolicies);
            return ::chmod(QFile::encodeName(folder).constData(), 0755) == 0
                   && (folderClosed
                       || ::chmod(QFile::encodeName(folder + QStringLiteral("/10-home.json"))
                                      .constData(),
                                  0644)
                              == 0);
        };
    };
    QTest::newRow("a policy file the account cannot read")
        << Mending{policy(false), reopen(false)}.actingForAccount()
        << QStringLiteral("10-home.json cannot be read");
    QTest::newRow("a policy folder the account cannot list")
        << Mending{policy(true), reopen(true)}.actingForAccount()
        << QStringLiteral("The policy folder ");
}

// The extensions of a profile that are loaded unpacked.
void TestDoctor::unpackedRows()
{
    // A developer's build loaded unpacked gets an id from its folder's path
    // that no manifest allows: CrossPaste/crosspaste-desktop#4631,
    // Chatterino/chatterino-browser-ext#112. Pinned with the key of one the
    // manifest allows, here the example extension's, and reloaded, it
    // takes that one's id, which is what Chromium then lists.
    const QString exampleId = QStringLiteral("gnbdofmlaiphlomnkdlfojpenmcdhipj");
    QTest::newRow("an unpacked extension whose id the manifest does not allow") << Mending{
        [=](const Setup &setup) {
            const QString folder = putUnpacked(setup, {});
            return !folder.isEmpty()
                   && putChromeProfile(
                       setup, {{chromiumIdOf(QFile::encodeName(folder)), unpackedEntry(folder)}})
                   && setup.putManifest(chromeUser, allowing(manifest(false), false, {exampleId}));
        },
        [=](const Setup &setup) {
            const QString key = exampleKey();
            const QString id = chromiumIdOf(QByteArray::fromBase64(key.toLatin1()));
            const QString folder = putUnpacked(setup, key);
            return id == exampleId && !folder.isEmpty()
                   && putChromeProfile(setup, {{id, unpackedEntry(folder)}});
        }} << QStringLiteral("has the unpacked extension ");

    // A browser started with --user-data-dir (keepassxreboot/
    // keepassxc-browser#885), checked with --folder: its profiles are those
    // of the user data folder its manifest folder lies in.
    const QString portable = QStringLiteral("~/portable/NativeMessagingHosts");
    const QString portableId = QStringLiteral("lkjihgfedcbaponmlkjihgfedcbaponm");
    QTest::newRow("an unpacked extension of a browser with a user data folder of its own")
        << Mending{[=](const Setup &setup) {
                       const QString folder = putUnpacked(setup, {});
                       return !folder.isEmpty()
                              && putChromeProfile(setup, {{portableId, unpackedEntry(folder)}},
                                                  QStringLiteral("~/portable"))
                              && setup.putManifest(portable, manifest(false));
                   },
                   [=](const Setup &setup) {
                       return setup.putManifest(portable,
                                                allowing(manifest(false), false, {portableId}));
                   }}
               .withOptions({QStringLiteral("--folder"),
                             QStringLiteral("{home}/portable/NativeMessagingHosts"),
                             QStringLiteral("--kind"), QStringLiteral("chromium")})
        << QStringLiteral("has the unpacked extension lkjihgfedcbaponmlkjihgfedcbaponm");
}

// The installed extensions of a profile.
void TestDoctor::installedExtensionRows()
{
    const QString firefoxUser = QStringLiteral("~/.mozilla/native-messaging-hosts");
    // An extension of the user's whose id the manifest does not list:
    // samhh/bukubrow-webext#67 (Chromium), JabRef/JabRef-Browser-Extension#88
    // (Firefox). Named without --extension-id; mended in the manifest.
    const QString packedId = QStringLiteral("hgfedcbaponmlkjihgfedcbaponmlkji");
    QTest::newRow("an installed Chromium extension the manifest does not allow")
        << Mending{[=](const Setup &setup) {
                       const QJsonObject entry{
                           {QStringLiteral("location"), 1},
                           {QStringLiteral("manifest"),
                            QJsonObject{{QStringLiteral("name"), QStringLiteral("Ostrel")},
                                        {QStringLiteral("permissions"),
                                         QJsonArray{QStringLiteral("nativeMessaging")}}}}};
                       return putChromeProfile(setup, {{packedId, entry}})
                              && setup.putManifest(chromeUser,
                                                   allowing(manifest(false), false, {}));
                   },
                   [=](const Setup &setup) {
                       return setup.putManifest(
                           chromeUser,
                           allowing(allowing(manifest(false), false, {}), false, {packedId}));
                   }}
               .withBuildsIds()
        << QStringLiteral("has the extension hgfedcbaponmlkjihgfedcbaponmlkji, which asks for "
                          "native messaging");
    const QString nightly = QStringLiteral("browser-tunnel-nightly@ostrel.org");
    const auto firefoxWith = [=](const QString &id) {
        return [=](const Setup &setup) {
            return putFirefoxProfile(setup, id, QStringLiteral("An extension"))
                   && setup.putManifest(firefoxUser, allowing(manifest(true), true, {}));
        };
    };
    QTest::newRow("a Firefox extension the manifest does not allow") << Mending{
        firefoxWith(nightly), [=](const Setup &setup) {
            return setup.putManifest(firefoxUser,
                                     allowing(allowing(manifest(true), true, {}), true, {nightly}));
        }}.withBuildsIds() << QStringLiteral("has the extension browser-tunnel-nightly@ostrel.org");
    // Another host's extension asks for native messaging too, a password
    // manager's (KeePassXC-Browser in Floorp-Projects/Floorp#1385): named
    // with --extension-id, the extensions that matter are only those.
    QStringList buildIds;
    for (const QString &id :
         QString::fromLatin1(OSTREL_FIREFOX_EXTENSION_IDS).split(u';', Qt::SkipEmptyParts)) {
        buildIds << QStringLiteral("--extension-id") << id;
    }
    QTest::newRow("another host's Firefox extension")
        << Mending{firefoxWith(QStringLiteral("keepassxc-browser@keepassxc.org")),
                   [](const Setup &) { return true; }}
               .withBuildsIds()
               .mendedWith(buildIds)
        << QStringLiteral("has the extension keepassxc-browser@keepassxc.org");
}

// A profile's own files.
void TestDoctor::profileFileRows()
{
    // A browser once run through sudo leaves its files root's, which the
    // user's browser cannot read: yeongpin/cursor-free-vip#431. Given back
    // to the account, they are read.
    const auto preferences = [](const Setup &setup) {
        return QFile::encodeName(
            setup.place(QStringLiteral("~/.config/google-chrome/Default/Preferences")));
    };
    QTest::newRow("a profile's Preferences the account cannot read")
        << Mending{[=](const Setup &setup) {
                       return putChromeProfile(setup, {})
                              && setup.putManifest(chromeUser, manifest(false))
                              && ::chmod(preferences(setup).constData(), 0) == 0;
                   },
                   [=](const Setup &setup) {
                       return (!isRoot()
                               || ::chown(preferences(setup).constData(), Nobody, Nobody) == 0)
                              && ::chmod(preferences(setup).constData(), 0600) == 0;
                   }}
               .actingForAccount()
        << QStringLiteral("/Default/Preferences cannot be read (its permissions keep this account "
                          "out)");
}

// Hosts that do not start or end without answering, and where they lie.
void TestDoctor::hostRunRows()
{
    // https://github.com/jasp00/signTextJS/issues/11: "error while loading
    // shared libraries: libjsoncpp.so.0", seen only in the browser's log.
    QTest::newRow("a host that needs a library that is missing")
        << Mending{needsMissingLibrary, installLibrary}
        << QStringLiteral("The host {host} cannot start: a library it needs is missing "
                          "(\"ostrel-browser-tunnel-host (chrome-extension://"
                          "abcdefghijklmnopabcdefghijklmnop/): error while loading shared "
                          "libraries: libostrel.so.1:");
    // https://github.com/andy-portmen/external-application-button/issues/7:
    // a host's error output long enough to bury why it ended. Reinstalling
    // the package mends it.
    QTest::newRow("a host that floods its error output, then exits")
        << Mending{[](Scene &scene) {
                       scene.host = scene.hostFile();
                       return scene.install(chrome)
                              && scene.putManifest(chromeUser, manifest(false));
                   },
                   [](const Setup &setup) {
                       return QFile::remove(setup.hostFile())
                              && setup.installHost(QStringLiteral("good"));
                   }}
               .withHost(QStringLiteral("floods its error output, then exits"))
        << QStringLiteral("The host {host} exited without answering (status 1), its error output "
                          "beginning: \"ostrel stand-in: out of order\".");
    // https://github.com/keepassxreboot/keepassxc/issues/1559: a manifest
    // naming the application itself, not its native messaging host.
    QTest::newRow("a manifest naming another program")
        << Mending{namesAnotherProgram, registerAgain}
        << QStringLiteral("The manifest {manifest} names {host}, which is not the Ostrel Browser "
                          "Tunnel host: it exited without answering (status 1).");
    // https://github.com/keepassxreboot/keepassxc/issues/2706: a per-user
    // manifest still naming the host of an installation since replaced.
    QTest::newRow("a per-user manifest naming the host of an installation that is gone")
        << Mending{installationGone, removeAsAdvised}
        << QStringLiteral("The host {host}, named by {manifest}, is missing or not executable.");
    // https://github.com/netblue30/firejail/issues/2109: a native host in a
    // home mounted noexec, which a mode of 0755 does not change.
    QTest::newRow("a host on a file system mounted noexec")
        << Mending{onNoexecMount, remount}
        << QStringLiteral("The host {host} lies on {mount}, which is mounted noexec");
}

// The client's endpoint.
void TestDoctor::endpointRows()
{
    // https://github.com/ilysenko/codex-desktop-linux/issues/1015: the first
    // account's socket in /tmp keeps every other account's client out. The
    // accounts made for it have no browser at all, which the doctor names
    // too: only the client is this row's matter.
    QTest::newRow("another account's client holds the endpoint")
        << Mending{endpointHeld, ownTmpdir}.checkingClient().leaving(
               QStringLiteral("No browser the doctor knows"))
        << QStringLiteral("Another account, {holder}, holds {endpoint}: the host sends nothing");
}

// A running browser that a security module confines.
void TestDoctor::confinementRows()
{
    // An enforced AppArmor profile lets the browser run only what it
    // allows: Ubuntu's "firefox" profile refusing to run a host
    // (andy-portmen/native-client#140, mended with a local rule), the
    // profile put in complain mode to see what it refuses
    // (keepassxreboot/keepassxc#3096, keepassxreboot/keepassxc-browser#281).
    // The doctor cannot read the rules, so the problem stays while the
    // profile is enforced; followed to complain mode, as the advice says,
    // it is a note.
    const auto labelled = [](const QByteArray &label) {
        return [=](const Setup &setup) { return putLabel(setup, setup.browserPid(), label); };
    };
    QTest::newRow("a browser an enforced AppArmor profile confines") << Mending{
        [=](const Setup &setup) {
            return setup.startBrowser(QStringLiteral("firefox")) > 0
                   && putModule(setup, QStringLiteral("apparmor"))
                   && setup.put(QStringLiteral("/etc/apparmor.d"), QStringLiteral("firefox"),
                                firefoxProfile)
                   && setup.putManifest(QStringLiteral("~/.mozilla/native-messaging-hosts"),
                                        manifest(true))
                   && labelled("firefox (enforce)\n")(setup);
        },
        labelled("firefox (complain)\n")} << QStringLiteral("aa-complain /etc/apparmor.d/firefox");
}

// A Flatpak browser's rights on the session bus, and the overrides over
// them. The test cannot run flatpak: each advice's flatpak override line
// is checked word for word, and the file it writes is written as it
// writes it.
void TestDoctor::flatpakRightRows()
{
    const QString grant = QStringLiteral(
        "flatpak override --user --talk-name=org.freedesktop.Flatpak org.chromium.Chromium");
    const auto granted = [](const Setup &setup) {
        return overrideAsFlatpakWrites(setup, flatpakChromium, "org.freedesktop.Flatpak");
    };
    // Flathub gives no application that right (netxms/netxms-doc#56), and
    // a browser's wrapper through flatpak-spawn needs it: the override that
    // grants it, as in Frewacom/pywalfox#144 and
    // filips123/PWAsForFirefox#142.
    QTest::newRow("a Flatpak Chromium that may not talk to Flatpak")
        << Mending{[](const Setup &setup) {
                       return flatpakChromiumWithWrapper(setup, QStringLiteral("~"), {});
                   },
                   granted}
        << grant;
    // A lockdown that takes the right from every application, as
    // flatpak override --user --no-talk-name=org.freedesktop.Flatpak
    // writes it (secureblue/secureblue#652): the application's own
    // override comes after the global one.
    QTest::newRow("a global override of the account's takes the right away")
        << Mending{[](const Setup &setup) {
                       return flatpakChromiumWithWrapper(setup, QStringLiteral("~"),
                                                         "org.freedesktop.Flatpak=talk\n")
                              && setup.put(QStringLiteral("~/.local/share/flatpak/overrides"),
                                           QStringLiteral("global"),
                                           "[Session Bus Policy]\norg.freedesktop.Flatpak=none\n");
                   },
                   granted}
        << grant;
    // An administrator denying the right that lets an application leave
    // its sandbox (flatpak/flatpak#5161), with flatpak override --system
    // --no-talk-name, to an application installed for the system: the
    // account's override still has the last word.
    QTest::newRow("a system override takes the right away") << Mending{
        [](const Setup &setup) {
            return flatpakChromiumWithWrapper(setup, QStringLiteral("/"),
                                              "org.freedesktop.Flatpak=talk\n")
                   && setup.put(QStringLiteral("/var/lib/flatpak/overrides"), flatpakChromium,
                                "[Session Bus Policy]\norg.freedesktop.Flatpak=none\n");
        },
        granted} << grant;
}

// The files of a Flatpak browser's rights that are not as flatpak reads them.
void TestDoctor::flatpakFileRows()
{
    // An override file edited by hand into what flatpak cannot parse, as
    // in flatpak/flatpak#5292 and tchx84/Flatseal#558: flatpak then starts
    // the browser not at all. flatpak override --user --reset removes the
    // file; this application's own metadata asks for the right.
    const QString userOverride =
        QStringLiteral("~/.local/share/flatpak/overrides/org.chromium.Chromium");
    QTest::newRow("an override of the account's that is no key file")
        << Mending{[](const Setup &setup) {
                       return flatpakChromiumWithWrapper(setup, QStringLiteral("~"),
                                                         "org.freedesktop.Flatpak=talk\n")
                              && setup.put(QStringLiteral("~/.local/share/flatpak/overrides"),
                                           flatpakChromium, "[Environment]\nx\nLANG=C.UTF-8\n");
                   },
                   [=](const Setup &setup) { return QFile::remove(setup.place(userOverride)); }}
        << QStringLiteral("org.chromium.Chromium, which says what org.chromium.Chromium may do on "
                          "the session bus, cannot be read as flatpak reads it (line 2 is not a "
                          "group, a key or a comment)");
    // Uninstalling leaves ~/.var/app/<id> behind (flatpak/flatpak#2309,
    // winepak/applications#24), with the manifest registering wrote there:
    // the browser seems installed, and no installation holds it. Removed as
    // the advice says, the doctor checks the browser that is there.
    QTest::newRow("a Flatpak Chromium uninstalled, its folder left") << Mending{
        [](const Setup &setup) {
            return flatpakChromiumWithWrapper(setup, QStringLiteral("~"), {})
                   && QDir(setup.place(QStringLiteral("~/.local/share/flatpak")))
                          .removeRecursively()
                   && setup.install(chrome) && setup.putManifest(chromeUser, manifest(false));
        },
        [](const Setup &setup) {
            return QDir(setup.place(QStringLiteral("~/.var/app/") + flatpakChromium))
                .removeRecursively();
        }} << QStringLiteral("No installation of org.chromium.Chromium was found");
}

void TestDoctor::flatpakProxyRows()
{
    // Firefox 157 and later ask xdg-native-messaging-proxy, which needs no
    // wrapper, but the right to talk to it (keepassxreboot/keepassxc#12327).
    const QString firefox = QStringLiteral("org.mozilla.firefox");
    QTest::newRow("a Flatpak Firefox that may not ask the proxy")
        << Mending{[=](const Setup &setup) {
                       return QDir().mkpath(setup.place(QStringLiteral("~/.var/app/") + firefox))
                              && setup.put(flatpakMetadata(QStringLiteral("~"), firefox)
                                               + QStringLiteral("/files/lib/firefox"),
                                           QStringLiteral("application.ini"),
                                           "[App]\nVersion=157.0.1\n")
                              && setup.put(flatpakMetadata(QStringLiteral("~"), firefox),
                                           QStringLiteral("metadata"),
                                           "[Application]\nname=org.mozilla.firefox\n\n"
                                           "[Session Bus Policy]\norg.freedesktop.FileManager1="
                                           "talk\n")
                              && setup.put(QStringLiteral("~/.local/share/dbus-1/services"),
                                           QStringLiteral("org.freedesktop.NativeMessagingProxy"
                                                          ".service"),
                                           "[D-BUS Service]\n")
                              && setup.putManifest(
                                  QStringLiteral("~/.config/mozilla/native-messaging-hosts"),
                                  manifest(true));
                   },
                   [=](const Setup &setup) {
                       return overrideAsFlatpakWrites(setup, firefox,
                                                      "org.freedesktop.NativeMessagingProxy");
                   }}
        << QStringLiteral("flatpak override --user "
                          "--talk-name=org.freedesktop.NativeMessagingProxy org.mozilla.firefox");
}

// A running browser that reads another per-user folder than the doctor's
// environment gives: named with the folder, and registered there with the
// command its advice gives. In the stand-ins' paths, {home} is the setup's.
void TestDoctor::runningFolderRows()
{
    const QString firefox = QStringLiteral("firefox");
    const auto running = [](const QString &browser, const QStringList &arguments,
                            const QMap<QString, QString> &environment) {
        return runningAsStarted({browser, arguments, environment, {}});
    };
    const auto reads = [](const QString &browser, const QString &how,
                          const QString &folder) -> QString {
        return browser + QStringLiteral(" runs with ") + how + QStringLiteral(", so it reads ")
               + folder + QStringLiteral(", which has no manifest for " OSTREL_NATIVE_HOST_NAME);
    };

    // Started with a user data folder of its own, Chromium reads hosts there:
    // keepassxreboot/keepassxc-browser#885, and puppeteer/puppeteer#4391,
    // whose automation starts Chrome so. A relative one is taken from the
    // folder it started in, here the home.
    QTest::newRow("Chrome started with a relative --user-data-dir=")
        << running(chrome, {QStringLiteral("--user-data-dir=automation")}, {})
        << reads(chrome, QStringLiteral("--user-data-dir={home}/automation"),
                 QStringLiteral("{home}/automation/NativeMessagingHosts"));
    // What is there is examined as that browser reads it: a Firefox manifest
    // copied into a Chromium folder (goauthentik/platform#557).
    Mending portable = running(chrome, {QStringLiteral("--user-data-dir={home}/portable")}, {});
    portable.mend = registerAsAdvised(QStringLiteral("there again: "));
    portable.meet = [meet = portable.meet](Scene &setup) {
        return meet(setup)
               && setup.putManifest(QStringLiteral("~/portable/NativeMessagingHosts"),
                                    manifest(true));
    };
    QTest::newRow("Chrome's own --user-data-dir= holding a Firefox manifest")
        << portable
        << QStringLiteral("google-chrome runs with --user-data-dir={home}/portable, so it reads "
                          "{home}/portable/NativeMessagingHosts: The manifest ");
    // A config folder of the user's own, which installers that write to
    // ~/.config miss: browserpass/browserpass-native#72,
    // anthropics/claude-code#21096.
    QTest::newRow("Chrome started with another XDG_CONFIG_HOME")
        << running(chrome, {},
                   {{QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("{home}/dotfiles")}})
        << reads(chrome, QStringLiteral("XDG_CONFIG_HOME={home}/dotfiles"),
                 QStringLiteral("{home}/dotfiles/google-chrome/NativeMessagingHosts"));
    // A browser reading another config folder than the one registered:
    // andy-portmen/native-client#138. CHROME_CONFIG_HOME moves Chrome's.
    QTest::newRow("Chrome started with another CHROME_CONFIG_HOME")
        << running(chrome, {},
                   {{QStringLiteral("CHROME_CONFIG_HOME"), QStringLiteral("{home}/chrome-config")}})
        << reads(chrome, QStringLiteral("CHROME_CONFIG_HOME={home}/chrome-config"),
                 QStringLiteral("{home}/chrome-config/google-chrome/NativeMessagingHosts"));
    // A Firefox started with a HOME of its own reads ~/.mozilla there,
    // whatever profile it is given: torproject/torbrowser-launcher#301.
    QTest::newRow("Firefox started with another HOME")
        << running(firefox, {QStringLiteral("-profile"), QStringLiteral("{home}/profile")},
                   {{QStringLiteral("HOME"), QStringLiteral("{home}/tor-browser")}})
        << reads(firefox, QStringLiteral("HOME={home}/tor-browser"),
                 QStringLiteral("{home}/tor-browser/.mozilla/native-messaging-hosts"));
}

// Browsers from Snap.
void TestDoctor::snapRows()
{
    const auto allowed = permissionStored(QStringLiteral("yes"));
    const auto firefoxSnap = [](const Mending::Step &besides) {
        return [=](Scene &setup) {
            return snapInstalled(setup, QStringLiteral("firefox"))
                   && setup.putManifest(QStringLiteral("~/.mozilla/native-messaging-hosts"),
                                        manifest(true))
                   && besides(setup);
        };
    };
    const auto both = [](const Mending::Step &first, const Mending::Step &second) {
        return [=](Scene &setup) { return first(setup) && second(setup); };
    };

    // Chromium from Snap starts no host outside its snap: darktrojan/
    // openwith#275, keepassxreboot/keepassxc-browser#1823. Chrome from its
    // .deb is used instead, and the snap removed.
    QTest::newRow("Chromium from Snap") << Mending{
        [](const Setup &setup) { return snapInstalled(setup, QStringLiteral("chromium")); },
        [](const Setup &setup) {
            return setup.install(chrome) && setup.putManifest(chromeUser, manifest(false))
                   && QDir(setup.place(QStringLiteral("/snap/chromium"))).removeRecursively();
        }} << QStringLiteral("is Chromium from Snap, which cannot start native messaging hosts");
    // Outside Ubuntu no xdg-desktop-portal serves the WebExtensions portal
    // (keepassxreboot/keepassxc#10906): installed, and the host allowed.
    QTest::newRow("Firefox from Snap where no portal serves it")
        << Mending{firefoxSnap([](const Setup &) { return true; }), both(portalInstalled, allowed)}
        << QStringLiteral("does not serve it (or is missing)");
    // The question Firefox asks missed, or answered no: filips123/
    // PWAsForFirefox#325; the permission set as the advice gives it.
    QTest::newRow("Firefox from Snap, the host never allowed")
        << Mending{firefoxSnap(portalInstalled), allowed}
        << QStringLiteral("and you have not: no permission is stored for it");
    QTest::newRow("Firefox from Snap, the host refused")
        << Mending{firefoxSnap(both(portalInstalled, permissionStored(QStringLiteral("no")))),
                   allowed}
        << QStringLiteral("the permission stored is \"no\", not \"yes\"");
    // A permission table the store cannot read either, which its reporter
    // was told to remove (keepassxreboot/keepassxc#10906): set again, it is
    // written afresh.
    QTest::newRow("Firefox from Snap, a damaged permission table")
        << Mending{firefoxSnap(both(portalInstalled, permissionStored({}))), allowed}
        << QStringLiteral("/webextensions cannot be read");
}

// The permission store's table, as read for one id and application: what
// it holds, and what no table the store wrote holds, each unreadable.
void TestDoctor::permissionStore_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QStringList>("permissions"); // none: not found

    const QString firefox = QStringLiteral("snap.firefox");
    const auto only = [&](const QString &id, const QString &application,
                          const QStringList &permissions) {
        return permissionTable({{id, {{application, permissions}}}});
    };
    const QByteArray allowed = only(hostName, firefox, {QStringLiteral("yes")});
    QTest::newRow("allowed") << allowed << true << QStringList{QStringLiteral("yes")};
    QTest::newRow("refused") << only(hostName, firefox, {QStringLiteral("no")}) << true
                             << QStringList{QStringLiteral("no")};
    QTest::newRow("another application's")
        << only(hostName, QStringLiteral("snap.chromium"), {QStringLiteral("yes")}) << true
        << QStringList();
    QTest::newRow("another host's")
        << only(QStringLiteral("org.example.other"), firefox, {QStringLiteral("yes")}) << true
        << QStringList();
    QTest::newRow("several ids, applications and permissions")
        << permissionTable({{QStringLiteral("a.first"), {{firefox, {QStringLiteral("no")}}}},
                            {hostName,
                             {{QStringLiteral("snap.chromium"), {QStringLiteral("no")}},
                              {firefox, {QStringLiteral("yes"), QStringLiteral("later")}}}}})
        << true << QStringList{QStringLiteral("yes"), QStringLiteral("later")};
    // Past 255 bytes the framing offsets are two bytes wide.
    const QString wide(300, u'w');
    QTest::newRow("an entry with wide offsets")
        << only(hostName, firefox, {wide, QStringLiteral("yes")}) << true
        << QStringList{wide, QStringLiteral("yes")};

    QTest::newRow("empty") << QByteArray() << false << QStringList();
    QByteArray swapped = allowed;
    std::reverse(swapped.begin(), swapped.begin() + 4);
    std::reverse(swapped.begin() + 4, swapped.begin() + 8);
    QTest::newRow("the other byte order") << swapped << false << QStringList();
    QTest::newRow("cut short") << allowed.chopped(3) << false << QStringList();
    QByteArray loop = allowed;
    put32(loop, 24 + 12 + 4, 0); // "main", its own parent
    QTest::newRow("a key its own parent") << loop << false << QStringList();
    QByteArray keyAway = allowed;
    put32(keyAway, 24 + 12 + 2 * 24 + 12 + 8, 0xffffff00); // the id's key
    QTest::newRow("a key past the end") << keyAway << false << QStringList();
    QByteArray framing = allowed;
    framing[framing.size() - 11] = char(0xfe); // the data's end, in the entry
    QTest::newRow("a framing offset past its container") << framing << false << QStringList();
    QByteArray type = allowed;
    type[type.size() - 2] = 's';
    QTest::newRow("an entry of another type") << type << false << QStringList();
    QTest::newRow("keys of megabytes, each under a chain of parents")
        << deepKeysTable() << false << QStringList();
}

void TestDoctor::permissionStore()
{
    QFETCH(QByteArray, table);
    QFETCH(bool, readable);
    QFETCH(QStringList, permissions);
    const StoredPermission stored =
        storedPermission(table, hostName, QStringLiteral("snap.firefox"));
    QCOMPARE(stored.readable, readable);
    QCOMPARE(stored.found, !permissions.isEmpty());
    QCOMPARE(stored.permissions, permissions);
    QVERIFY(readable || !stored.why.isEmpty());
}

// A table the permission store wrote itself (xdg-permission-store of
// Debian 12, after SetPermission of webextensions for two ids): what each
// id allows each application, and what it holds nothing for.
void TestDoctor::permissionStoreAsTheStoreWritesIt()
{
    const QByteArray table = QByteArray::fromHex(
        "4756617269616e7400000000000000001800000058000000000000280200000000000000010000006a7f9a7c"
        "ffffffff58000000040048005c0000009c000000992b947cffffffff21010000040048002801000068010000"
        "6d61696e00000028020000000000000000000000db3b5301ffffffff9c00000019007600b8000000ee000000"
        "174632e2ffffffffee0000001100760000010000210100006f72672e6f737472656c2e62726f777365725f74"
        "756e6e656c000000000079736e61702e6368726f6d69756d006e6f00030e736e61702e66697265666f780079"
        "657300040d132603002876617b7361737d296f72672e6578616d706c652e6f7468657200000079736e61702e"
        "66697265666f78006e6f00030d1203002876617b7361737d2961707073000000000000280200000000000000"
        "01000000b832fc3effffffff680100000c00760078010000a901000089807b0dffffffffa90100000d007600"
        "b8010000d6010000736e61702e66697265666f78000000006f72672e6578616d706c652e6f74686572006f72"
        "672e6f737472656c2e62726f777365725f74756e6e656c00122c006173736e61702e6368726f6d69756d0000"
        "6f72672e6f737472656c2e62726f777365725f74756e6e656c001a006173");
    const QString ours = QStringLiteral("org.ostrel.browser_tunnel");
    const QString other = QStringLiteral("org.example.other");
    const QString firefox = QStringLiteral("snap.firefox");
    const QString chromium = QStringLiteral("snap.chromium");
    const QList<std::tuple<QString, QString, QStringList>> expected{
        {ours, firefox, {QStringLiteral("yes")}},          {ours, chromium, {QStringLiteral("no")}},
        {other, firefox, {QStringLiteral("no")}},          {other, chromium, {}},
        {QStringLiteral("org.example.none"), firefox, {}},
    };
    for (const auto &[id, application, permissions] : expected) {
        const StoredPermission stored = storedPermission(table, id, application);
        QVERIFY2(stored.readable, qPrintable(stored.why));
        QCOMPARE(stored.found, !permissions.isEmpty());
        QCOMPARE(stored.permissions, permissions);
    }
}

// Each problem as a user meets it is named, once, with exit status 1;
// followed as its advice says, as written, it is gone, and nothing else is
// left but what the row expects.
void TestDoctor::adviceClearsProblem()
{
    QFETCH(Mending, mending);
    QFETCH(QString, problem);
    const QString previousTemporaryDirectory = QDir::tempPath();
    const auto restore = qScopeGuard(
        [&previousTemporaryDirectory] { useTemporaryDirectory(previousTemporaryDirectory); });
    Scene scene;
    QVERIFY(scene.isValid());
    useTemporaryDirectory(scene.tmp());
    QVERIFY(scene.installHost(mending.host));
    const bool other = mending.asAccount && isRoot();
    if (other) {
        QVERIFY(giveTo(scene.home(), Nobody));
    }
    QVERIFY(mending.meet(scene));
    if (!scene.skip.isEmpty()) {
        QSKIP(qPrintable(scene.skip));
    }
    QProcess browser;
    const auto stop = qScopeGuard([&browser] {
        browser.kill();
        browser.waitForFinished();
    });
    QVERIFY(!mending.running || scene.startBrowser(browser, *mending.running));
    const auto filled = [&scene](QStringList options) {
        for (QString &option : options) {
            option = scene.fill(option);
        }
        return options;
    };
    QStringList options = filled(mending.options);
    if (!mending.clientChecked) {
        options.prepend(QStringLiteral("--no-client"));
    }
    const Setup::Outcome met = scene.runDoctor(options, mending.extensionIds, other);
    QVERIFY(met.finished);
    const QStringList problems = met.problems();
    QCOMPARE(undocumented(problems), QStringList());
    const QStringList named = problems.filter(scene.fill(problem));
    QVERIFY2(named.size() == 1, qPrintable(problems.join(u'\n')));
    QCOMPARE(met.exitCode, 1);
    QVERIFY2(met.peakResidentKiB < 256 * 1024, qPrintable(QString::number(met.peakResidentKiB)));

    scene.named = named.first();
    QVERIFY2(mending.mend(scene), qPrintable(scene.named));
    const Setup::Outcome mended =
        scene.runDoctor(options + filled(mending.mendedOptions), mending.extensionIds, other);
    QVERIFY(mended.finished);
    QStringList left = mended.problems();
    if (!mending.leftover.isEmpty()) {
        QVERIFY2(left.size() == 1 && left.first().contains(mending.leftover),
                 qPrintable(left.join(u'\n')));
        left.clear();
    }
    QCOMPARE(left, QStringList());
    QCOMPARE(mended.exitCode, mending.leftover.isEmpty() ? 0 : 1);
    QCOMPARE(scene.processesLeft(), QStringList());
}

// Whoever runs it, the doctor starts no host that another account could
// change: one anyone may write, or another account's, is refused before
// it is started, as for root (tried here as nobody, in a child).
void TestDoctor::noHostAnotherAccountCanChange_data()
{
    QTest::addColumn<uint>("mode");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<bool>("started");
    QTest::newRow("root's, writable by root alone") << 0755u << 0u << true;
    QTest::newRow("writable by anyone") << 0777u << 0u << false;
    QTest::newRow("another account's") << 0755u << 65533u << false;
}

void TestDoctor::noHostAnotherAccountCanChange()
{
    QFETCH(uint, mode);
    QFETCH(uint, owner);
    QFETCH(bool, started);
    if (!isRoot()) {
        QSKIP("needs root, to give the host to another account");
    }
    QTemporaryDir folder(QStringLiteral("/tmp/ostrel-changeable-XXXXXX"));
    QVERIFY(QFile::setPermissions(folder.path(), OpenToAll));
    const QString host = folder.filePath(QStringLiteral("host"));
    QVERIFY(writeFile(host, "#!/bin/sh\nexit 0\n"));
    QCOMPARE(::chown(QFile::encodeName(host).constData(), uid_t(owner), gid_t(owner)), 0);
    QCOMPARE(::chmod(QFile::encodeName(host).constData(), mode_t(mode)), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (::setegid(65534) != 0 || ::seteuid(65534) != 0) {
            ::_exit(2);
        }
        HostRun run(host, {}, HostLaunch::AsChromium);
        StartFailure failure = StartFailure::Refused;
        const QString why = run.waitForStarted(5000, &failure);
        ::_exit(why.isEmpty() ? 0 : failure == StartFailure::Refused ? 1 : 3);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), started ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestDoctor)
#include "tst_doctor.moc"
