#include "doctor/doctor.h"

#include "bridge/client_endpoint.h"
#include "browsers/browser_table.h"
#include "browsers/flatpak_rights.h"
#include "browsers/manifest.h"
#include "doctor/confinement.h"
#include "doctor/permission_store.h"
#include "doctor/platform.h"
#include "doctor/problems.h"
#include "doctor/profiles.h"
#include "ostrel_names.h"
#include "protocol/native_messaging.h"
#include "system/account.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

const QString hostName = QStringLiteral(OSTREL_NATIVE_HOST_NAME);
const QString manifestName = hostName + QStringLiteral(".json");
constexpr int HostAnswerTimeoutMs = 5000;
// How long a host that has answered may take to end once its input does.
constexpr int HostDrainTimeoutMs = 2000;

// Why a file the browser would read could not be read.
Problem unreadable(bool policy, FileRead read)
{
    switch (read) {
    case FileRead::Missing:
        return policy ? Problem::PolicyMissing : Problem::ManifestMissing;
    case FileRead::NotRegular:
        return policy ? Problem::PolicyNotRegular : Problem::ManifestNotRegular;
    case FileRead::TooLarge:
        return policy ? Problem::PolicyTooLarge : Problem::ManifestTooLarge;
    case FileRead::Unreadable:
    case FileRead::Read:
        break;
    }
    return policy ? Problem::PolicyUnreadable : Problem::ManifestUnreadable;
}

// --- The host, started as the browser starts it ---------------------------

// How the host's trial ended: it answered as the host, or how it failed
// and what that failure names. Kept for each way of starting a host; the
// problem is made for each browser, whose manifest it names.
struct HostAnswer
{
    bool responds = false;
    QString version;
    Problem failure = Problem::HostNotStarted; // where it does not respond
    QString why;                               // why it did not start
    int status = 0;                            // where it exited
    QByteArray errors;                         // the start of its error output, where it exited
};

HostAnswer failed(Problem failure, const QString &why = {})
{
    HostAnswer answer;
    answer.failure = failure;
    answer.why = why;
    return answer;
}

// The host's answers to the ping and the hello, as they come. Only the two
// are read, each at most a native message long, so that a host writing
// without end costs a bounded amount; what it wrote past them is left in
// `received`. How it failed, where it does not give both in time.
std::optional<HostAnswer> readAnswers(HostRun &run, QByteArray &received,
                                      QList<QJsonObject> &responses)
{
    QIODevice &output = run.output();
    const QDeadlineTimer deadline(HostAnswerTimeoutMs);
    while (responses.size() < 2) {
        received += output.read(2 * (4 + MaxNativeMessageLength) - received.size());
        while (responses.size() < 2) {
            const NativeFrame frame = takeNativeMessage(received);
            if (frame.status == FrameStatus::Pending) {
                break;
            }
            if (frame.status != FrameStatus::Complete) {
                return failed(Problem::HostGarbage);
            }
            responses.append(frame.message);
        }
        if (responses.size() == 2) {
            break;
        }
        if (run.finished()) {
            HostAnswer exited = failed(Problem::HostExited);
            exited.status = run.exitCode();
            exited.errors = run.errorOutput();
            return exited;
        }
        if (deadline.hasExpired()) {
            return failed(Problem::HostSilent);
        }
        output.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    return std::nullopt;
}

// A host ends when its input does. One that writes on after its answers
// is not the host: it is stopped at the first byte more.
bool writesMore(HostRun &run, const QByteArray &received)
{
    run.closeInput();
    QIODevice &output = run.output();
    const QDeadlineTimer drain(HostDrainTimeoutMs);
    while (received.isEmpty() && output.bytesAvailable() == 0 && !run.finished()
           && !drain.hasExpired()) {
        output.waitForReadyRead(int(std::max<qint64>(drain.remainingTime(), 1)));
    }
    return !received.isEmpty() || output.bytesAvailable() > 0;
}

// What the two answers say: the ping's must be ours and good, the hello's
// gives the version.
HostAnswer answerFrom(const QList<QJsonObject> &responses)
{
    const QJsonObject pong = responses.at(0);
    const QJsonObject helloResult = responses.at(1).value(QLatin1String("result")).toObject();
    if (pong.value(QLatin1String("id")).toString() != QLatin1String("doctor-1")
        || !pong.value(QLatin1String("ok")).toBool()) {
        return failed(Problem::HostWrongPing);
    }
    HostAnswer answer;
    answer.responds = true;
    answer.version = helloResult.value(QLatin1String("version")).toString();
    return answer;
}

HostAnswer tryHost(const QString &program, const QStringList &arguments, HostLaunch launch)
{
    HostRun run(program, arguments, launch); // kills it and all it started on return
    StartFailure failure = StartFailure::Failed;
    const QString notStarted = run.waitForStarted(HostAnswerTimeoutMs, &failure);
    if (!notStarted.isEmpty()) {
        return failed(failure == StartFailure::Refused      ? Problem::HostChangeable
                      : failure == StartFailure::Unrunnable ? Problem::HostUnrunnable
                                                            : Problem::HostNotStarted,
                      notStarted);
    }
    const QJsonObject ping{{QStringLiteral("id"), QStringLiteral("doctor-1")},
                           {QStringLiteral("command"), QStringLiteral("ping")}};
    const QJsonObject hello{{QStringLiteral("id"), QStringLiteral("doctor-2")},
                            {QStringLiteral("command"), QStringLiteral("hello")}};
    run.write(encodeNativeMessage(serializeNativeMessage(ping))
              + encodeNativeMessage(serializeNativeMessage(hello)));
    QByteArray received;
    QList<QJsonObject> responses;
    if (const std::optional<HostAnswer> failure = readAnswers(run, received, responses)) {
        return *failure;
    }
    if (writesMore(run, received)) {
        return failed(Problem::HostWritesMore);
    }
    return answerFrom(responses);
}

// --- Why the host did not answer --------------------------------------------

// The host as this browser starts it: what its problem names.
struct HostStart
{
    QString host;
    QStringList arguments;
    QString manifest; // as shown
    bool perUser = false;
};

// The name our host has in every installation, and our Flatpak wrapper
// with it: a manifest naming a program of another name names another
// program.
bool namedAsOurHost(const QString &program)
{
    QString name = QFileInfo(program).fileName();
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) {
        name.chop(4);
    }
    return name == QLatin1String("ostrel-browser-tunnel-host");
}

// What the first line of a host's error output tells beyond that it
// ended, with the status it then ends with: the dynamic loader's words
// for a library it cannot find (glibc's, then musl's).
struct Saying
{
    int status;
    QLatin1String words;
    Problem problem;
};
const Saying sayings[] = {
    {127, QLatin1String("error while loading shared libraries: "), Problem::HostLibraryMissing},
    {127, QLatin1String("Error loading shared library "), Problem::HostLibraryMissing},
};

// The first line of a host's error output, its bytes that are not UTF-8
// escaped; the text report escapes the rest, as it does all that others
// wrote.
QString firstLine(const QByteArray &errors)
{
    const qsizetype end = errors.indexOf('\n');
    QByteArray line = end < 0 ? errors : errors.left(end);
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return readableName(line);
}

// The command that starts the host by hand as the browser starts it.
QString handCommand(const HostStart &start)
{
    QStringList words{shellWord(start.host)};
    for (const QString &argument : start.arguments) {
        words.append(shellWord(argument));
    }
    return words.join(u' ');
}

// A host that exited without answering: another program, where it is not
// named as ours; else what it said, where it said anything.
ProblemReport exitedProblem(const HostAnswer &answer, const HostStart &start)
{
    const QString status = QString::number(answer.status);
    if (!namedAsOurHost(start.host)) {
        return problemReport(start.perUser ? Problem::HostNotOursPerUser
                                           : Problem::HostNotOursForAllUsers,
                             {{u"manifest", start.manifest},
                              {u"host", start.host},
                              {u"status", status},
                              {u"remove", removeCommand(start.manifest)}});
    }
    const QString line = firstLine(answer.errors);
    Problem kind = line.isEmpty() ? Problem::HostExited : Problem::HostExitedSaying;
    for (const Saying &saying : sayings) {
        if (answer.status == saying.status && line.contains(saying.words)) {
            kind = saying.problem;
            break;
        }
    }
    return problemReport(kind, {{u"host", start.host},
                                {u"status", status},
                                {u"error", line},
                                {u"command", handCommand(start)}});
}

ProblemReport hostProblem(const HostAnswer &answer, const HostStart &start)
{
    if (answer.failure == Problem::HostExited) {
        return exitedProblem(answer, start);
    }
    return problemReport(answer.failure, {{u"host", start.host}, {u"why", answer.why}});
}

// The host a Flatpak wrapper of ours runs outside the sandbox, where the
// doctor runs it directly; anything else as it is. With `changeable`, who
// else could have changed the wrapper read, judged in the same walk.
QString hostBehind(const QString &path, QString *changeable)
{
    QByteArray wrapper;
    const FileRead read = changeable ? readBoundedFileJudged(path, 4096, &wrapper, changeable)
                                     : readBoundedFile(path, 4096, &wrapper);
    if (read != FileRead::Read) {
        return path;
    }
    const QString host = hostOfWrapper(wrapper);
    return host.isEmpty() ? path : host;
}

// --- One browser -------------------------------------------------------------

// A running browser whose start moved the per-user folder it reads from
// the one the doctor's own environment gives it.
struct MovedFolder
{
    QString browser; // its name in the table
    QString how;     // what moved it, as shown: "--user-data-dir=/x", "HOME=/y"
    QString folder;  // the folder it reads; empty where that cannot be told
    QString why;     // why it cannot be told
    bool firefox = false;

    // The command that registers the host in that folder.
    QString registerCommand() const
    {
        return QStringLiteral("ostrel-browser-tunnel-register --folder ") + shellWord(folder)
               + (firefox ? QStringLiteral(" --kind firefox") : QStringLiteral(" --kind chromium"));
    }
};

struct Context
{
    const DoctorOptions &options;
    const QList<BrowserLocations> &browsers;
    // Each host's answer, by host and way of starting it: each is tried once.
    QHash<QString, HostAnswer> tried;
    // By manifest: the first browser whose report named its problems, and
    // those problems.
    QHash<QString, std::pair<QString, QList<ProblemReport>>> manifestProblems;
    // The browsers with a program running as this account: examined as if
    // installed, wherever they were started from. By name, the processes
    // of each that another of its own did not start: those that start
    // hosts.
    QHash<QString, QList<qint64>> running;
    // By the name it is examined under: each running browser whose start
    // moved the per-user folder it reads (movedFolder).
    QHash<QString, MovedFolder> moved;

    // A path as the report names it: under a folder reached through its
    // descriptor (--folder not valid UTF-8), by the folder's shown name.
    QString shown(const QString &path) const
    {
        const QString &folder = options.folder;
        if (options.folderShown.isEmpty() || !path.startsWith(folder + u'/')) {
            return path;
        }
        return options.folderShown + path.mid(folder.size());
    }
};

// This account's TMPDIR, as shown, where Qt finds no folder in it, so that
// no client of the account can serve its endpoint; empty where it does.
QString tmpdirWithoutFolder()
{
    if (QFileInfo(QDir::tempPath()).isDir()) {
        return {};
    }
    const QByteArray tmpdir = qgetenv("TMPDIR");
    return tmpdir.isEmpty() ? QStringLiteral("/tmp") : readableName(tmpdir);
}

// The problems of one browser. Those of its manifest and host come last;
// a manifest several browsers read has them named once, under the first.
class Problems
{
public:
    void add(const ProblemReport &problem) { m_problems.append(problem); }
    // What is added from now on is the manifest's own.
    void beginManifest(const QString &manifest)
    {
        m_manifest = manifest;
        m_manifestFrom = m_problems.size();
    }
    QList<ProblemReport> finish(const QString &browser, Context &context)
    {
        if (m_manifestFrom >= 0 && m_problems.size() > m_manifestFrom) {
            const QList<ProblemReport> own = m_problems.mid(m_manifestFrom);
            const auto first = context.manifestProblems.constFind(m_manifest);
            if (first == context.manifestProblems.constEnd()) {
                context.manifestProblems.insert(m_manifest, {browser, own});
            } else if (first->second == own) {
                m_problems = m_problems.mid(0, m_manifestFrom);
                m_problems.append(
                    problemReport(Problem::SharedManifest,
                                  {{u"manifest", m_manifest}, {u"browser", first->first}}));
            }
        }
        return m_problems;
    }

private:
    QList<ProblemReport> m_problems;
    QString m_manifest;
    qsizetype m_manifestFrom = -1;
};

// The policies that decide whether the host is used at all.
void checkPolicies(const Policies &policies, Problems &problems)
{
    if (!policies.unreadFolder.isEmpty()) {
        problems.add(
            problemReport(Problem::PolicyFolderUnreadable, {{u"path", policies.unreadFolder}}));
    }
    for (const auto &[file, why] : policies.unread) {
        problems.add(problemReport(unreadable(true, why), {{u"path", file}}));
    }
    if (policiesBlockHost(policies)) {
        problems.add(problemReport(Problem::Blocked));
    }
}

// The portal's answer, as the permission store keeps it, where it is not
// yes: what to say of it.
QString notAllowed(const StoredPermission &stored)
{
    if (!stored.found) {
        return QStringLiteral("no permission is stored for it");
    }
    return QStringLiteral("the permission stored is \"%1\", not \"yes\"")
        .arg(stored.permissions.join(QStringLiteral(", ")));
}

// Whether the WebExtensions portal can start the host for a snap that
// asks it: the portal there, and the user's answer, as the permission
// store keeps it (the account's own file, read within bounds; one that
// another account could have written is not read).
void checkPortal(const BrowserLocations &browser, Problems &problems)
{
    if (browser.snap.isEmpty() || browser.portalProgram.isEmpty()) {
        return;
    }
    if (!browser.portalPresent) {
        problems.add(problemReport(Problem::PortalMissing, {{u"browser", browser.name},
                                                            {u"program", browser.portalProgram}}));
        return;
    }
    QByteArray table;
    QString refused;
    const FileRead read = readOwnFile(browser.permissionTable, MaxReadFileLength, &table, &refused);
    const StoredPermission stored =
        read == FileRead::Read
            ? storedPermission(table, hostName, QStringLiteral("snap.") + browser.snap)
            : StoredPermission{read == FileRead::Missing, {}, false, {}};
    if (!stored.readable) {
        const QString why = read == FileRead::Read            ? stored.why
                            : !fileReadReason(read).isEmpty() ? fileReadReason(read)
                            : !refused.isEmpty()              ? refused
                                                 : QStringLiteral("it cannot be opened");
        problems.add(problemReport(Problem::PortalPermissionUnreadable,
                                   {{u"browser", browser.name},
                                    {u"path", browser.permissionTable},
                                    {u"why", why},
                                    {u"remove", removeCommand(browser.permissionTable)}}));
    } else if (!stored.permissions.contains(QLatin1String("yes"))) {
        problems.add(problemReport(Problem::PortalNotAllowed,
                                   {{u"browser", browser.name}, {u"why", notAllowed(stored)}}));
    }
}

// The manifest the browser uses: the first in the order it looks, of the
// places its policies let it read.
struct ManifestFound
{
    QString manifest; // empty: none
    bool perUser = false;
    QStringList read; // the places read
    QStringList ours; // every manifest of this browser's places, read or not
    QString ignored;  // a per-user manifest a policy keeps it from reading
};

ManifestFound findManifest(const BrowserLocations &browser)
{
    ManifestFound found;
    for (const ManifestPlace &place : browser.places) {
        found.ours.append(place.manifest);
        if (place.perUser && !browser.policies.userLevelHosts) {
            if (!place.manifest.isEmpty() && found.ignored.isEmpty()) {
                found.ignored = place.manifest;
            }
            continue;
        }
        found.read.append(place.read);
        if (found.manifest.isEmpty() && !place.manifest.isEmpty()) {
            found.manifest = place.manifest;
            found.perUser = place.perUser;
        }
    }
    return found;
}

// Why no manifest reaches the browser.
void explainNoManifest(const ManifestFound &found, const Context &context, Problems &problems)
{
    QString elsewhere;
    for (const BrowserLocations &other : context.browsers) {
        for (const ManifestPlace &place : other.places) {
            if (elsewhere.isEmpty() && !place.manifest.isEmpty()
                && !found.ours.contains(place.manifest)) {
                elsewhere = place.manifest;
            }
        }
    }
    if (!found.ignored.isEmpty()) {
        problems.add(problemReport(Problem::UserLevelHostsOff, {{u"path", found.ignored}}));
    } else if (!elsewhere.isEmpty()) {
        problems.add(problemReport(Problem::ManifestElsewhere, {{u"path", elsewhere}}));
    } else {
        problems.add(problemReport(Problem::NoManifest));
    }
}

// The manifest as the browser reads it: a JSON object of our name and type.
// `path` is where it is read, `shown` how it is named; with `changeable`,
// who else could have changed what was read, judged in the same walk.
std::optional<QJsonObject> readManifestChecked(const QString &path, const QString &shown,
                                               Problems &problems, QString *changeable)
{
    const ManifestRead read = readManifest(path, changeable);
    if (read.read != FileRead::Read) {
        problems.add(problemReport(unreadable(false, read.read), {{u"path", shown}}));
        return std::nullopt;
    }
    if (!read.valid) {
        problems.add(problemReport(Problem::ManifestNotJson, {{u"path", shown}}));
        return std::nullopt;
    }
    const QString name = read.manifest.value(QLatin1String("name")).toString();
    if (name != hostName) {
        problems.add(
            problemReport(Problem::ManifestWrongName, {{u"path", shown}, {u"name", name}}));
    }
    const QString type = read.manifest.value(QLatin1String("type")).toString();
    if (type != QLatin1String("stdio")) {
        problems.add(
            problemReport(Problem::ManifestWrongType, {{u"path", shown}, {u"type", type}}));
    }
    return read.manifest;
}

// A manifest written for the other family: the list of allowed extensions
// this browser reads is missing, and the other family's list is there.
bool otherFamilysForm(const QJsonObject &manifest, bool firefox)
{
    const QLatin1String own =
        firefox ? QLatin1String("allowed_extensions") : QLatin1String("allowed_origins");
    const QLatin1String other =
        firefox ? QLatin1String("allowed_origins") : QLatin1String("allowed_extensions");
    return !manifest.contains(own) && manifest.contains(other);
}

// Whether the manifest lets the extensions start the host; returns the
// arguments the browser then starts it with. One in the other family's
// form is named as that alone: every extension it fails to allow follows
// from it.
QStringList checkAllowed(const QJsonObject &manifest, const QString &path, bool firefox,
                         const DoctorOptions &options, Problems &problems)
{
    // As the browser found it: with "\\" on Windows.
    const QStringList arguments =
        firefox ? QStringList{QDir::toNativeSeparators(path), options.firefoxExtensionIds.value(0)}
                : QStringList{QStringLiteral("chrome-extension://%1/")
                                  .arg(options.chromiumExtensionIds.value(0))};
    if (otherFamilysForm(manifest, firefox)) {
        problems.add(
            problemReport(firefox ? Problem::ManifestChromiumForm : Problem::ManifestFirefoxForm,
                          {{u"path", path}}));
        return arguments;
    }
    const auto notAllowed = [&](const QString &id) {
        problems.add(
            problemReport(Problem::ManifestExtensionNotAllowed, {{u"path", path}, {u"id", id}}));
    };
    if (firefox) {
        const QJsonArray allowed = manifest.value(QLatin1String("allowed_extensions")).toArray();
        if (allowed.isEmpty()) {
            problems.add(problemReport(Problem::ManifestNoExtension, {{u"path", path}}));
        }
        for (const QString &id : options.firefoxExtensionIds) {
            if (!allowed.contains(QJsonValue(id))) {
                notAllowed(id);
            }
        }
        return arguments;
    }
    const QJsonArray allowed = manifest.value(QLatin1String("allowed_origins")).toArray();
    static const QRegularExpression origin(QStringLiteral("^chrome-extension://[a-p]{32}/$"));
    for (const QJsonValue &entry : allowed) {
        if (!origin.match(entry.toString()).hasMatch()) {
            problems.add(problemReport(Problem::ManifestMalformedOrigin,
                                       {{u"path", path}, {u"origin", entry.toString()}}));
        }
    }
    for (const QString &id : options.chromiumExtensionIds) {
        if (!allowed.contains(QJsonValue(QStringLiteral("chrome-extension://%1/").arg(id)))) {
            notAllowed(id);
        }
    }
    return arguments;
}

// Why the host that a manifest (`shown`) names cannot be run at all, where
// it cannot: it is missing, not executable, or on a file system mounted
// noexec, which runs nothing whatever the file's mode.
std::optional<ProblemReport> notRunnable(const QString &host, bool perUser, const QString &shown)
{
    const QFileInfo info(host);
    if (info.isFile() && info.isExecutable()) {
        return std::nullopt;
    }
    const QString mount = info.isFile() ? noexecMount(host) : QString();
    if (!mount.isEmpty()) {
        return problemReport(
            Problem::HostNoexec,
            {{u"host", host},
             {u"mount", mount},
             {u"remount", QStringLiteral("mount -o remount,exec ") + shellWord(mount)}});
    }
    return problemReport(
        perUser ? Problem::HostMissingPerUser : Problem::HostMissingForAllUsers,
        {{u"host", host}, {u"manifest", shown}, {u"remove", removeCommand(shown)}});
}

// The program the manifest makes the browser run, through our Flatpak
// wrapper to the host behind it; empty, with the problem added, where
// there is none to run. `root` is put in front of the host that a manifest
// for all users names, never of one a per-user manifest names: that
// manifest is the account's own, and names the account's own host.
// `wrapper` is what the manifest names: the wrapper, where there is one;
// with `changeable`, who else could have changed the wrapper read.
QString hostNamed(const QJsonObject &manifest, const ManifestFound &found, const QString &shown,
                  const QString &root, Problems &problems, QString *wrapper, QString *changeable)
{
    const QJsonValue named = manifest.value(QLatin1String("path"));
    if (!named.isString() || named.toString().isEmpty()) {
        problems.add(problemReport(Problem::ManifestNoHost, {{u"path", shown}}));
        return {};
    }
    QString path = named.toString();
    if (!QDir::isAbsolutePath(path) && relativeHostPathAllowed()) {
        // Windows' browsers look for it beside the manifest.
        path = QFileInfo(found.manifest).dir().filePath(path);
    } else if (!QDir::isAbsolutePath(path)) {
        problems.add(
            problemReport(Problem::ManifestRelativeHost, {{u"path", shown}, {u"host", path}}));
        return {};
    }
    *wrapper = found.perUser ? path : root + path;
    const QString host = hostBehind(*wrapper, changeable);
    if (const std::optional<ProblemReport> problem = notRunnable(host, found.perUser, shown)) {
        problems.add(*problem);
        return {};
    }
    return host;
}

// The host's answer when started as this browser starts it, tried once for
// each way of starting it.
HostAnswer answerOf(const QString &host, const QStringList &arguments, bool firefox,
                    Context &context)
{
    const QString key = host + (firefox ? QLatin1String("\nfirefox") : QLatin1String("\nchromium"));
    const auto known = context.tried.constFind(key);
    if (known != context.tried.constEnd()) {
        return *known;
    }
    const HostAnswer answer =
        tryHost(host, arguments, firefox ? HostLaunch::AsFirefox : HostLaunch::AsChromium);
    context.tried.insert(key, answer);
    return answer;
}

// What another account could change of what the browser would start, as
// found: each folder it reads up to the one whose manifest it uses (one
// that another account could fill would decide instead), that manifest
// (which Firefox also hands the host), the wrapper it names and the host,
// each with every folder above it. That covers every input that leads
// there: HOME, XDG_CONFIG_HOME, CHROME_CONFIG_HOME, --folder and --root.
// The manifest and the wrapper were judged as they were read (`judged`),
// so that what was read is what was judged. Empty where nobody could. Only
// root examining its own setup asks: a host started on a setup another
// account controls would say nothing of root's, and anyone else acts with
// their own rights alone.
QString changeableInputs(const BrowserLocations &browser, const ManifestFound &found,
                         const QString &host, const QStringList &judged)
{
    if (!actingAsAdministrator()) {
        return {};
    }
    QStringList paths;
    for (const ManifestPlace &place : browser.places) {
        if (place.perUser && !browser.policies.userLevelHosts) {
            continue;
        }
        paths.append(place.read);
        if (place.manifest == found.manifest) {
            break;
        }
    }
    paths << host;
    for (const QString &path : std::as_const(paths)) {
        const QString why = changeableByOthers(path);
        if (!why.isEmpty()) {
            return why;
        }
    }
    for (const QString &why : judged) {
        if (!why.isEmpty()) {
            return why;
        }
    }
    return {};
}

// What keeps a Flatpak browser from starting the host outside its
// sandbox, as its rights on the session bus say: through the proxy, the
// right to ask the proxy; through our wrapper, the right flatpak-spawn
// needs. A host the doctor reaches then says nothing of what the browser
// reaches, so it is not tried.
std::optional<ProblemReport> sandboxProblem(const BrowserLocations &browser, const QString &wrapper,
                                            const QString &host, const QString &root)
{
    const bool proxy = !browser.startsHostsThrough.isEmpty();
    if (browser.flatpak.isEmpty() || (!proxy && wrapper == host)) {
        return std::nullopt;
    }
    const QString &id = browser.flatpak;
    const QString name = QLatin1String(proxy ? nativeMessagingProxyBusName : flatpakBusName);
    const FlatpakRights read = readFlatpakRights(id, root);
    if (!read.found) {
        return problemReport(Problem::FlatpakNotFound,
                             {{u"id", id},
                              {u"looked", read.lookedFor.join(QStringLiteral(", "))},
                              {u"folder", homeFolder() + QStringLiteral("/.var/app/") + id},
                              {u"name", name}});
    }
    if (!read.unread.isEmpty()) {
        return problemReport(Problem::FlatpakRightsUnreadable,
                             {{u"path", read.unread}, {u"id", id}, {u"why", read.why}});
    }
    if (read.rights.mayTalkTo(name)) {
        return std::nullopt;
    }
    return problemReport(proxy ? Problem::FlatpakProxyNotAllowed : Problem::FlatpakSpawnNotAllowed,
                         {{u"browser", browser.name}, {u"wrapper", wrapper}, {u"id", id}});
}

// Whether the host that the manifest names starts and answers as this
// browser starts it: what the manifest allows and names, whether another
// account could change any of that, and the host's own answer.
void examineHost(const BrowserLocations &browser, const ManifestFound &found, Context &context,
                 BrowserReport &report, Problems &problems, QJsonObject *manifestRead)
{
    const QString shown = report.manifest;
    // Root for itself judges the manifest and the wrapper as it reads them.
    const bool judging = actingAsAdministrator();
    QString manifestChangeable;
    QString wrapperChangeable;
    const std::optional<QJsonObject> manifest = readManifestChecked(
        found.manifest, shown, problems, judging ? &manifestChangeable : nullptr);
    if (!manifest) {
        return;
    }
    *manifestRead = *manifest;
    const QStringList arguments =
        checkAllowed(*manifest, shown, browser.firefox, context.options, problems);
    QString named;
    const QString host = hostNamed(*manifest, found, shown, context.options.root, problems, &named,
                                   judging ? &wrapperChangeable : nullptr);
    if (host.isEmpty()) {
        return;
    }
    const QString changeable =
        changeableInputs(browser, found, host, {manifestChangeable, wrapperChangeable});
    if (!changeable.isEmpty()) {
        problems.add(
            problemReport(Problem::HostChangeable, {{u"host", host}, {u"why", changeable}}));
        return;
    }
    if (const std::optional<ProblemReport> problem =
            sandboxProblem(browser, named, host, context.options.root)) {
        problems.add(*problem);
        return;
    }
    // The host's own answer to hello says whether it reaches the client,
    // judged with the host's rights: run by root, those of nobody, who
    // trusts none of root's clients but one bound at the endpoint's very
    // path. Only its version is taken; the client is examined below, by
    // the doctor itself, as the account it examines.
    const HostAnswer answer = answerOf(host, arguments, browser.firefox, context);
    report.hostResponds = answer.responds;
    if (answer.responds) {
        report.hostVersion = answer.version;
    } else {
        problems.add(hostProblem(answer, {host, arguments, shown, found.perUser}));
    }
}

// --- The extensions its profiles list ---------------------------------------

// Why a file of the profiles was not read, as the problem says it.
QString whyUnread(const ProfileFileUnread &unread)
{
    const QString reason = fileReadReason(unread.read);
    return !reason.isEmpty()      ? reason
           : unread.why.isEmpty() ? QStringLiteral("its permissions keep this account out")
                                  : unread.why;
}

// The profiles and the extensions they list; a file of them that is not
// read is a problem, since what it lists is not known.
void readExtensions(const QStringList &folders, bool firefox, BrowserReport &report,
                    Problems &problems)
{
    const ProfilesFound found = readProfiles(folders, firefox);
    report.profiles = found.profiles;
    for (const ProfileExtension &extension : found.extensions) {
        report.extensions.append(
            {extension.id, extension.name, extension.profile, extension.unpacked, false});
    }
    for (const ProfileFileUnread &unread : found.unread) {
        problems.add(problemReport(Problem::ProfileUnreadable,
                                   {{u"path", unread.path}, {u"why", whyUnread(unread)}}));
    }
}

// The extension ids the manifest allows, as this browser's family reads it.
QStringList allowedIds(const QJsonObject &manifest, bool firefox)
{
    QStringList ids;
    if (firefox) {
        for (const QJsonValue &id : manifest.value(QLatin1String("allowed_extensions")).toArray()) {
            ids.append(id.toString());
        }
        return ids;
    }
    static const QRegularExpression origin(QStringLiteral("^chrome-extension://([a-p]{32})/$"));
    for (const QJsonValue &entry : manifest.value(QLatin1String("allowed_origins")).toArray()) {
        const QRegularExpressionMatch match = origin.match(entry.toString());
        if (match.hasMatch()) {
            ids.append(match.captured(1));
        }
    }
    return ids;
}

// Each extension of the profiles that the manifest does not allow: an
// unpacked one always, its id following its folder; an installed one
// where --extension-id did not name those that matter, the others then
// talking to hosts of their own. One that must be allowed anyway was named
// with the manifest, as is one in the other family's form.
QList<ProblemReport> extensionProblems(const QJsonObject &manifest, bool firefox,
                                       const DoctorOptions &options, BrowserReport &report)
{
    if (otherFamilysForm(manifest, firefox)) {
        return {};
    }
    const QStringList allowed = allowedIds(manifest, firefox);
    const QStringList &required =
        firefox ? options.firefoxExtensionIds : options.chromiumExtensionIds;
    QList<ProblemReport> problems;
    for (ExtensionReport &extension : report.extensions) {
        extension.allowed = allowed.contains(extension.id);
        if (extension.allowed || required.contains(extension.id)
            || (options.extensionIdsGiven && extension.unpacked.isEmpty())) {
            continue;
        }
        const Problem problem = !extension.unpacked.isEmpty() ? Problem::UnpackedExtensionNotAllowed
                                : firefox                     ? Problem::FirefoxExtensionNotAllowed
                                                              : Problem::ExtensionNotAllowed;
        problems.append(problemReport(problem, {{u"profile", extension.profile},
                                                {u"id", extension.id},
                                                {u"folder", extension.unpacked},
                                                {u"path", report.manifest}}));
    }
    return problems;
}

// --- Its confinement ----------------------------------------------------------

// What each label makes of the browser: a problem where a profile is
// enforced, a note where it only complains. Unconfined and snapd's own
// profiles say nothing (a snap starts hosts its own way, docs/browsers.md).
struct ConfinementVerdict
{
    SecurityModule module;
    Confined state;
    Problem problem;
    bool note;
};
constexpr ConfinementVerdict confinementVerdicts[] = {
    {SecurityModule::AppArmor, Confined::Enforced, Problem::AppArmorConfined, false},
    {SecurityModule::AppArmor, Confined::Complaining, Problem::AppArmorComplaining, true},
    {SecurityModule::SELinux, Confined::Enforced, Problem::SelinuxConfined, false},
    {SecurityModule::SELinux, Confined::Complaining, Problem::SelinuxPermissive, true},
};

// A path as an AppArmor rule names it: quoted where it holds a space.
QString ruleWord(const QString &path)
{
    return path.contains(u' ') || path.contains(u'\t') ? u'"' + path + u'"' : path;
}

// The confinement that decides, of the browser's main processes: the
// strictest label read. None, with why the first was not read, where no
// label was.
std::optional<Confinement> strictestConfinement(const QList<qint64> &pids, const QString &root,
                                                QString *unread)
{
    const auto weight = [](Confined state) {
        return state == Confined::Enforced ? 2 : state == Confined::Complaining ? 1 : 0;
    };
    std::optional<Confinement> strictest;
    for (const qint64 pid : pids) {
        Confinement confinement;
        QString why;
        if (!readConfinement(root, pid, &confinement, &why)) {
            *unread = unread->isEmpty() ? why : *unread;
        } else if (!strictest || weight(confinement.state) > weight(strictest->state)) {
            strictest = confinement;
        }
    }
    return strictest;
}

// The problem or note of a running browser's confinement, with what the
// administrator must allow: reading the manifest it uses and running the
// host that names, at the paths the browser uses. Only where it has a
// manifest: until then that is what it lacks.
void examineConfinement(const QString &name, const QJsonObject &manifest, const Context &context,
                        BrowserReport &report)
{
    const QList<qint64> pids = context.running.value(name);
    if (pids.isEmpty() || manifest.isEmpty()) {
        return;
    }
    const QString &root = context.options.root;
    QString unread;
    const std::optional<Confinement> confinement = strictestConfinement(pids, root, &unread);
    if (!confinement) {
        const SecurityModule module = moduleInUse(root);
        if (module != SecurityModule::None) {
            report.problems.append(problemReport(
                Problem::ConfinementUnread,
                {{u"browser", name}, {u"why", unread}, {u"module", moduleName(module)}}));
        }
        return;
    }
    if (confinement->state != Confined::No) {
        report.confinement = confinement->label;
    }
    const QString host = manifest.value(QLatin1String("path")).toString();
    QString read = report.manifest;
    if (!root.isEmpty() && read.startsWith(root + u'/')) {
        read = read.mid(root.size());
    }
    const ProfileFiles files = profileFiles(root, confinement->profile);
    const QString command =
        QStringLiteral("grep %1 /var/log/audit/audit.log | audit2allow -M ostrel-browser-tunnel "
                       "&& semodule -i ostrel-browser-tunnel.pp")
            .arg(shellWord(QFileInfo(host).fileName()));
    for (const ConfinementVerdict &verdict : confinementVerdicts) {
        if (verdict.module != confinement->module || verdict.state != confinement->state) {
            continue;
        }
        const ProblemReport problem =
            problemReport(verdict.problem, {{u"browser", name},
                                            {u"profile", confinement->profile},
                                            {u"label", confinement->label},
                                            {u"host", host},
                                            {u"read", ruleWord(read) + QStringLiteral(" r,")},
                                            {u"exec", ruleWord(host) + QStringLiteral(" ux,")},
                                            {u"local", files.local},
                                            {u"file", files.file},
                                            {u"command", command}});
        (verdict.note ? report.notes : report.problems).append(problem);
    }
}

// --- A running browser's own folder ---------------------------------------

ProblemReport movedProblem(Problem problem, const MovedFolder &moved, const QString &inner = {})
{
    return problemReport(problem, {{u"browser", moved.browser},
                                   {u"how", moved.how},
                                   {u"folder", moved.folder},
                                   {u"why", moved.why},
                                   {u"problem", inner},
                                   {u"register", moved.registerCommand()}});
}

// The problems of a per-user manifest that registering mends: in a moved
// folder, registering without --folder writes elsewhere.
constexpr Problem mendedByRegistering[] = {
    Problem::ManifestMissing,         Problem::ManifestNotRegular,  Problem::ManifestTooLarge,
    Problem::ManifestUnreadable,      Problem::ManifestNotJson,     Problem::ManifestWrongName,
    Problem::ManifestWrongType,       Problem::ManifestNoHost,      Problem::ManifestRelativeHost,
    Problem::ManifestMalformedOrigin, Problem::ManifestNoExtension, Problem::ManifestFirefoxForm,
    Problem::ManifestChromiumForm,    Problem::HostMissingPerUser,  Problem::HostNotOursPerUser,
};

// Each such problem of the manifest in a moved folder, with the command
// that registers there.
void inMovedFolder(QList<ProblemReport> &problems, const MovedFolder &moved)
{
    for (ProblemReport &problem : problems) {
        if (std::find(std::begin(mendedByRegistering), std::end(mendedByRegistering), problem.kind)
            != std::end(mendedByRegistering)) {
            problem = movedProblem(Problem::RunningFolderManifestBroken, moved, problem.text);
        }
    }
}

// One browser, in the steps it takes to start the host: its policies, the
// profiles it keeps, the manifest it finds, what that manifest allows and
// names, whether the host answers, and the extensions it does not allow.
BrowserReport examineBrowser(const BrowserLocations &browser, Context &context)
{
    BrowserReport report;
    report.browser = browser.name;
    report.installed = browser.installed;
    report.running = context.running.contains(browser.name);
    const auto moved = context.moved.constFind(browser.name);
    Problems problems;
    QJsonObject manifest; // as read, where it was
    bool perUser = false;
    if ((browser.installed || report.running) && browser.startsNoHosts) {
        // What it reads is of no use: it starts nothing outside its snap.
        problems.add(problemReport(
            Problem::SnapStartsNoHosts,
            {{u"browser", browser.name},
             {u"snap", context.options.root + QStringLiteral("/snap/") + browser.snap},
             {u"name", browser.snap}}));
    } else if (browser.installed || report.running) {
        const ManifestFound found = findManifest(browser);
        report.foldersRead = found.read;
        report.startsHostsThrough = browser.startsHostsThrough;
        checkPolicies(browser.policies, problems);
        checkPortal(browser, problems);
        readExtensions(browser.profileFolders, browser.firefox, report, problems);
        perUser = found.perUser;
        if (found.manifest.isEmpty() && moved != context.moved.constEnd()
            && found.ignored.isEmpty()) {
            problems.add(movedProblem(Problem::RunningFolderNoManifest, *moved));
        } else if (found.manifest.isEmpty()) {
            explainNoManifest(found, context, problems);
        } else {
            report.manifest = context.shown(found.manifest);
            problems.beginManifest(report.manifest);
            examineHost(browser, found, context, report, problems, &manifest);
        }
    }
    report.problems = problems.finish(browser.name, context);
    if (moved != context.moved.constEnd() && perUser) {
        inMovedFolder(report.problems, *moved);
    }
    if (!manifest.isEmpty()) {
        report.problems += extensionProblems(manifest, browser.firefox, context.options, report);
    }
    examineConfinement(browser.name, manifest, context, report);
    return report;
}

// The folder a snap's programs run from, as /proc names them: where
// /snap is a link (to /var/lib/snapd/snap), the folder it leads to.
QString snapFolder(const QString &root, const QString &snap)
{
    const QString folder = root + QStringLiteral("/snap/") + snap;
    const QString canonical = QDir(folder).canonicalPath();
    return (canonical.isEmpty() ? folder : canonical) + u'/';
}

// Each browser of the table by its programs' names, and each snap's by the
// folder they lie in.
struct BrowserPrograms
{
    QHash<QString, const BrowserLocations *> browserOf;
    QStringList names;
    QStringList snapFolders;
};

BrowserPrograms browserPrograms(const QList<BrowserLocations> &browsers, const QString &root)
{
    BrowserPrograms programs;
    for (const BrowserLocations &browser : browsers) {
        for (const QString &program : browser.programs) {
            programs.browserOf.insert(program, &browser);
            programs.names.append(program);
        }
        if (!browser.snap.isEmpty()) {
            const QString folder = snapFolder(root, browser.snap);
            programs.browserOf.insert(folder, &browser);
            programs.snapFolders.append(folder);
        }
    }
    return programs;
}

// The browsers of the table that have a program running as this account,
// each with its processes that another of its own did not start: a
// browser's renderers and content processes are its main process's
// children, and may run under another label.
QHash<QString, QList<qint64>>
mainProcesses(const QList<RunningProgram> &programs,
              const QHash<QString, const BrowserLocations *> &browserOf)
{
    QHash<QString, QSet<qint64>> pidsOf;
    for (const RunningProgram &program : programs) {
        pidsOf[browserOf.value(program.program)->name].insert(program.pid);
    }
    QHash<QString, QList<qint64>> running;
    for (const RunningProgram &program : programs) {
        const QString name = browserOf.value(program.program)->name;
        QList<qint64> &main = running[name];
        if (!pidsOf.value(name).contains(program.parentPid)) {
            main.append(program.pid);
        }
    }
    return running;
}

// Whether `bytes` is a name Qt holds as it is.
bool heldByQt(const QByteArray &bytes)
{
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

// The Chromium family's folder in its --user-data-dir, where given.
std::optional<MovedFolder> userDataFolder(const RunningProgram &running, MovedFolder moved)
{
    moved.how = QStringLiteral("--user-data-dir=") + readableName(running.userDataDir);
    if (!running.userDataDirUnknown.isEmpty()) {
        moved.why = QStringLiteral("a relative path, and its working folder cannot be read (")
                    + running.userDataDirUnknown + u')';
    } else if (!heldByQt(running.userDataDir)) {
        moved.why = QStringLiteral("a name that is not valid UTF-8");
    } else {
        moved.folder = QDir::cleanPath(QFile::decodeName(running.userDataDir)
                                       + QStringLiteral("/NativeMessagingHosts"));
    }
    return moved;
}

// The variables that may move a browser's per-user folder: each as the
// process has it, and its place in what the table computes from.
struct FolderVariable
{
    const char *name;
    QByteArray RunningProgram::*value;
    QString UserEnvironment::*field;
};
constexpr FolderVariable folderVariables[] = {
    {"HOME", &RunningProgram::home, &UserEnvironment::home},
    {"XDG_CONFIG_HOME", &RunningProgram::configHome, &UserEnvironment::configHome},
    {"CHROME_CONFIG_HOME", &RunningProgram::chromeConfigHome, &UserEnvironment::chromeConfigHome},
};

// Whether the browser's folder follows `variable` where the rest is as in
// `environment`: CHROME_CONFIG_HOME, say, does not move Firefox's, nor
// XDG_CONFIG_HOME Chrome's where CHROME_CONFIG_HOME is set.
bool follows(const QString &browser, UserEnvironment environment, const FolderVariable &variable)
{
    environment.*variable.field = QStringLiteral("/a");
    const QString one = userFolderIn(browser, environment);
    environment.*variable.field = QStringLiteral("/b");
    return userFolderIn(browser, environment) != one;
}

// The folder the table gives it in its own environment, where that is not
// the doctor's: named by each variable it follows that is not as the
// doctor's. A HOME it lacks is the account's, as the doctor's is.
std::optional<MovedFolder> environmentFolder(const RunningProgram &running, MovedFolder moved)
{
    UserEnvironment theirs;
    for (const FolderVariable &variable : folderVariables) {
        theirs.*variable.field = QFile::decodeName(running.*variable.value);
    }
    if (theirs.home.isEmpty()) {
        theirs.home = homeFolder();
    }
    QStringList how;
    for (const FolderVariable &variable : folderVariables) {
        const QByteArray &value = running.*variable.value;
        if (value == qgetenv(variable.name) || !follows(moved.browser, theirs, variable)) {
            continue;
        }
        const QLatin1String name(variable.name);
        how.append(value.isEmpty() ? QString(QStringLiteral("no ") + name)
                                   : QString(name + u'=' + readableName(value)));
        if (!heldByQt(value)) {
            moved.why = QStringLiteral("a name that is not valid UTF-8");
        }
    }
    if (how.isEmpty()) {
        return std::nullopt;
    }
    moved.how = how.join(u' ');
    if (!moved.why.isEmpty()) {
        return moved;
    }
    moved.folder = QDir::cleanPath(userFolderIn(moved.browser, theirs));
    // A relative one is taken from its working folder, not the doctor's.
    if (QDir::isRelativePath(moved.folder) && !running.workingFolder.isEmpty()) {
        moved.folder =
            QDir::cleanPath(QFile::decodeName(running.workingFolder) + u'/' + moved.folder);
        if (!heldByQt(running.workingFolder)) {
            moved.why =
                QStringLiteral("a relative path, and its working folder's name is not valid UTF-8");
        }
    } else if (QDir::isRelativePath(moved.folder)) {
        moved.why = QStringLiteral("a relative path, and its working folder cannot be read (")
                    + running.workingFolderUnknown + u')';
    }
    if (!moved.why.isEmpty()) {
        moved.folder.clear();
    }
    return moved;
}

// The per-user folder `browser` reads as `running` was started, where
// that is not the one the doctor examines for it (browser.userFolder).
// Chromium's own hosts folder lies in its user data folder; Firefox's
// follows HOME alone, whatever -profile says. One whose hosts a broker
// starts, from folders of its own, is left as it is.
std::optional<MovedFolder> movedFolder(const RunningProgram &running,
                                       const BrowserLocations &browser)
{
    // A snap runs with a HOME of its own (~/snap/<name>/<revision>), which
    // moves nothing: the portal, if anything, reads the ordinary folders.
    if (browser.userFolder.isEmpty() || !browser.startsHostsThrough.isEmpty()
        || !browser.snap.isEmpty()) {
        return std::nullopt;
    }
    MovedFolder moved;
    moved.browser = browser.name;
    moved.firefox = browser.firefox;
    const std::optional<MovedFolder> found = !browser.firefox && !running.userDataDir.isEmpty()
                                                 ? userDataFolder(running, moved)
                                                 : environmentFolder(running, moved);
    if (!found
        || (found->why.isEmpty()
            && (found->folder.isEmpty() || found->folder == QDir::cleanPath(browser.userFolder)))) {
        return std::nullopt;
    }
    return found;
}

// `browser` as it reads from a moved folder: that folder, where it is
// known, in place of its per-user ones, then its folders for all users,
// and the profiles of that folder's user data.
BrowserLocations movedBrowser(const BrowserLocations &browser, const QString &name,
                              const MovedFolder &moved)
{
    BrowserLocations running = browser;
    running.name = name;
    running.installed = false;
    running.places.clear();
    running.profileFolders.clear();
    if (!moved.folder.isEmpty()) {
        const QString manifest = moved.folder + u'/' + manifestName;
        running.places.append({moved.folder, somethingAt(manifest) ? manifest : QString(), true});
        running.userFolder = moved.folder;
        running.profileFolders = profileFoldersBeside(moved.folder, browser.firefox);
    }
    for (const ManifestPlace &place : browser.places) {
        if (!place.perUser) {
            running.places.append(place);
        }
    }
    return running;
}

// Each running browser whose start moved its folder, examined as it reads
// then, under a name that says what moved it; once for each such name.
void examineMovedFolders(const QList<RunningProgram> &programs, Context &context,
                         DoctorReport &report)
{
    const QHash<QString, const BrowserLocations *> browserOf =
        browserPrograms(context.browsers, context.options.root).browserOf;
    for (const RunningProgram &program : programs) {
        const BrowserLocations *browser = browserOf.value(program.program);
        const std::optional<MovedFolder> moved =
            browser ? movedFolder(program, *browser) : std::nullopt;
        const QString name =
            moved ? browser->name + QStringLiteral(" with ") + moved->how : QString();
        if (!moved || context.moved.contains(name)) {
            continue;
        }
        context.moved.insert(name, *moved);
        // Its confinement is its browser's: the same processes.
        context.running.insert(name, context.running.value(browser->name));
        if (!moved->why.isEmpty()) {
            BrowserReport unknown;
            unknown.browser = name;
            unknown.running = true;
            unknown.problems = {movedProblem(Problem::RunningFolderUnknown, *moved)};
            report.browsers.append(unknown);
            continue;
        }
        report.browsers.append(examineBrowser(movedBrowser(*browser, name, *moved), context));
    }
}

// --- The Ostrel Client -----------------------------------------------------

// The endpoint is a file in the TMPDIR of whoever serves it, and each host
// looks for it in the TMPDIR its browser gave it: a browser running with
// another one starts hosts that never find the client. Qt makes that
// folder canonical, and gives none where TMPDIR is no folder that exists:
// the host then looks for "/" and the endpoint's name. One problem for
// each browser running so, as it would find the client.
QList<ProblemReport> tmpdirProblems(const QList<RunningProgram> &browsersRunning,
                                    const BrowserPrograms &programs, const QString &endpoint,
                                    bool connected)
{
    const QString endpointName = QStringLiteral(OSTREL_ENDPOINT_NAME);
    QList<ProblemReport> problems;
    // A snap's programs are looked for only to be left out: its TMPDIR is
    // no folder of the host's, whom the portal, if anything, starts.
    for (const RunningProgram &running : browsersRunning) {
        if (running.endpointFolder == QFileInfo(endpoint).path()
            || programs.snapFolders.contains(running.program)) {
            continue;
        }
        const QString name = programs.browserOf.value(running.program)->name;
        const QString theirs = running.endpointFolder + u'/' + endpointName;
        const ProblemReport problem =
            !QFileInfo(running.endpointFolder).isDir()
                ? problemReport(
                    Problem::BrowserTmpdirNoFolder,
                    {{u"browser", name}, {u"folder", running.tmpdir}, {u"path", theirs}})
                : problemReport(connected ? Problem::BrowserTmpdirClientRunning
                                          : Problem::BrowserTmpdirClientAbsent,
                                {{u"browser", name},
                                 {u"folder", running.tmpdir},
                                 {u"path", theirs},
                                 {u"endpoint", endpoint}});
        if (!problems.contains(problem)) {
            problems.append(problem);
        }
    }
    return problems;
}

// Why nothing serves the endpoint. Where this account's own TMPDIR is no
// folder, no client of it can serve: that is the problem, not a client
// that was not started.
ProblemReport absentProblem(const QString &endpoint)
{
    const QString tmpdir = endpointFollowsTmpdir() ? tmpdirWithoutFolder() : QString();
    if (!tmpdir.isEmpty()) {
        return problemReport(Problem::TmpdirNoFolder, {{u"folder", tmpdir}});
    }
    return problemReport(endpointFollowsTmpdir() ? Problem::ClientAbsent
                                                 : Problem::ClientAbsentWindows,
                         {{u"endpoint", endpoint}});
}

// Another account at the endpoint: the host sends it nothing, and on Unix
// no client of this account can take the name from it either.
ClientReport foreignClient(ClientReport report, const QString &account)
{
    report.state = ClientState::Foreign;
    report.account = account;
    // What else it would find matters no more.
    report.problems = {problemReport(endpointFollowsTmpdir() ? Problem::ClientEndpointHeld
                                                             : Problem::ClientForeign,
                                     {{u"account", account}, {u"endpoint", report.endpoint}})};
    return report;
}

// The client, and each running browser of `running` as its hosts would
// look for it.
ClientReport examineClient(const QList<RunningProgram> &running, const BrowserPrograms &programs)
{
    // Reached and checked as the host reaches and checks it.
    QLocalSocket socket;
    QString account;
    const std::optional<PeerCheck> check = connectToClient(socket, ProbeConnectTimeoutMs, &account);
    ClientReport report;
    report.endpoint =
        socket.fullServerName().isEmpty() ? clientEndpointPath() : socket.fullServerName();
    report.problems = tmpdirProblems(running, programs, report.endpoint, check.has_value());
    if (!check) {
        // A socket only its owner may connect to refuses everyone else
        // before the peer can be checked: who holds it is read off the
        // socket file.
        const QString holder = endpointFollowsTmpdir() && tmpdirWithoutFolder().isEmpty()
                                   ? endpointHolder(report.endpoint)
                                   : QString();
        if (!holder.isEmpty()) {
            return foreignClient(report, holder);
        }
        report.state = ClientState::Absent;
        report.problems.prepend(absentProblem(report.endpoint));
        return report;
    }
    socket.abort();
    if (check == PeerCheck::Trusted) {
        report.state = ClientState::Running;
        return report;
    }
    return foreignClient(report, account);
}

} // namespace

DoctorReport examine(const DoctorOptions &options)
{
    QList<BrowserLocations> browsers;
    if (options.folder.isEmpty()) {
        browsers = knownBrowsers(options.root);
    } else {
        // A folder the user names is read as that browser's per-user one;
        // no table, no policy is known for it.
        const QString manifest =
            options.folder + QLatin1Char('/') + hostName + QStringLiteral(".json");
        BrowserLocations named;
        named.name = QStringLiteral("folder ") + options.shownFolder();
        named.firefox = options.folderIsFirefox;
        named.installed = true;
        named.places = {
            {options.shownFolder(), somethingAt(manifest) ? manifest : QString(), true}};
        named.profileFolders = profileFoldersBeside(options.folder, options.folderIsFirefox);
        browsers.append(named);
    }
    Context context{options, browsers, {}, {}, {}, {}};
    // Read once: the browsers, their moved folders and the client's check
    // all judge the same processes.
    const BrowserPrograms known = browserPrograms(browsers, options.root);
    QList<RunningProgram> programs;
    if (options.folder.isEmpty()) {
        programs = runningPrograms(known.names, known.snapFolders);
        context.running = mainProcesses(programs, known.browserOf);
    }
    DoctorReport report;
    bool found = false;
    for (const BrowserLocations &browser : browsers) {
        report.browsers.append(examineBrowser(browser, context));
        found = found || report.browsers.last().installed || report.browsers.last().running;
    }
    examineMovedFolders(programs, context, report);
    if (!found) {
        report.problems.append(
            problemReport(Problem::NoBrowserFound, {{u"count", QString::number(browsers.size())}}));
    }
    if (options.checkClient) {
        report.client = examineClient(programs, known);
    }
    return report;
}

bool useFolder(DoctorOptions &options, const QString &name, const QByteArray &bytes, QString *error)
{
    // Bytes that do not decode to the name are another argument's.
    if (bytes.isEmpty() || QFile::decodeName(bytes) != name || QFile::encodeName(name) == bytes) {
        options.folder = QDir(name).absolutePath();
        return true;
    }
    QString shown = readableName(bytes);
    if (!bytes.startsWith('/')) {
        shown = QDir::currentPath() + u'/' + shown;
    }
    QString why;
    const QString reached = folderByDescriptor(bytes, &why);
    if (reached.isEmpty()) {
        *error = QStringLiteral("--folder %1 cannot be opened: %2").arg(shown, why);
        return false;
    }
    options.folder = reached;
    options.folderShown = shown;
    return true;
}

QString readableName(const QByteArray &bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar lead = uchar(bytes.at(i));
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        const QByteArray piece = bytes.mid(i, length);
        const QString decoded = QString::fromUtf8(piece);
        // Whatever does not decode and encode back the same is not UTF-8.
        if (piece.size() == length && decoded.toUtf8() == piece) {
            name += decoded;
            i += length;
        } else {
            name += QStringLiteral("\\x%1").arg(int(lead), 2, 16, QLatin1Char('0'));
            ++i;
        }
    }
    return name;
}
