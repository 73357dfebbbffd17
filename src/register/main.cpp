// ostrel-browser-tunnel-register: registers the host with the browsers of
// one account, or with --unregister removes it again.
//
//   ostrel-browser-tunnel-register [--register | --unregister] [--dry-run]
//                                  [--allow-flatpak-spawn] [--manifest-dir DIR]
//                                  [--folder DIR --kind chromium|firefox]
//                                  [--prefix DIR]
//   ostrel-browser-tunnel-register --system [--register | --unregister] [--dry-run]
//                                  [--prefix DIR]
//   ostrel-browser-tunnel-register --version | --help
//
// Exit status: 0 when all was done, 1 when something failed (each failure
// on a "failed:" line) or nothing could be done, 2 on bad usage.

#include "ostrel_names.h"
#include "register/registration.h"
#include "system/account.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

#ifndef Q_OS_WIN
#include "register/installation.h"
#include "system/path_walk.h"

#include <sys/stat.h>
#endif

namespace {

const char me[] = "ostrel-browser-tunnel-register";

void usage(FILE *stream)
{
    std::fprintf(
        stream,
        "usage: %s [--register | --unregister] [--dry-run] [--allow-flatpak-spawn]\n"
        "       %*s [--manifest-dir DIR | --prefix DIR]\n"
        "       %s [--register | --unregister] [--dry-run] --folder DIR --kind chromium|firefox\n"
        "       %s --system [--register | --unregister] [--dry-run] [--prefix DIR]\n"
        "       %s --version | --help\n"
        "Registers the native messaging host " OSTREL_NATIVE_HOST_NAME " with this user's "
        "browsers,\nor with --system (as root) with every user's.\n"
        "  --register             write the manifests (the default)\n"
        "  --unregister           remove what registering wrote, and the folders it made\n"
        "  --dry-run              print what would be written or removed, and change nothing\n"
        "  --allow-flatpak-spawn  also let Flatpak browsers run programs outside their\n"
        "                         sandbox, which their wrapper needs (any program, as you)\n"
        "  --manifest-dir DIR     read the manifests to write out from DIR/chromium and\n"
        "                         DIR/firefox instead of the installed ones\n"
        "  --folder DIR           only DIR, as a browser of KIND reads it (a browser\n"
        "  --kind KIND            started with --user-data-dir); KIND chromium or firefox\n"
        "  --system               link the manifest into the browsers' folders for all\n"
        "                         users where nothing is yet (as root)\n"
        "  --prefix DIR           the installation under DIR instead of this program's;\n"
        "                         where it ships manifest templates, its manifests are\n"
        "                         written from them first\n"
        "  --version              print the name and version, and stop\n"
        "  --help                 print this, and stop\n",
        me, int(sizeof me - 1), "", me, me, me);
}

int usageError(const QString &error)
{
    printLine(stderr, QLatin1String(me) + QStringLiteral(": ") + error);
    usage(stderr);
    return 2;
}

int refuse(const QString &why)
{
    printLine(stderr, QLatin1String(me) + QStringLiteral(": ") + why);
    return 1;
}

#ifndef Q_OS_WIN
// Root for itself: every input that leads to a path must be root's alone,
// or it could lead root's reads and writes anywhere. Each one that is not
// is a "failed:" line, and nothing is done; --dry-run shows the same.
int checkRootsOwnSetup(const RegisterOptions &options)
{
    const QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        return refuse(QStringLiteral("HOME is not set"));
    }
    QStringList refused;
    const auto check = [&refused](const QString &what, const QByteArray &path) {
        const QString why = changeableUnder(path, PathPolicy::rootAlone());
        if (!why.isEmpty()) {
            refused.append(QStringLiteral("%1 is not root's alone: %2").arg(what, why));
        }
    };
    check(QStringLiteral("HOME (%1)").arg(QFile::decodeName(home)), home);
    for (const char *variable : {"XDG_CONFIG_HOME", "CHROME_CONFIG_HOME"}) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty()) {
            check(QStringLiteral("%1 (%2)").arg(QLatin1String(variable), QFile::decodeName(value)),
                  value);
        }
    }
    if (!options.manifestDir.isEmpty()) {
        check(QStringLiteral("--manifest-dir ") + options.manifestDir,
              QFile::encodeName(options.manifestDir));
    }
    if (!options.folder.isEmpty()) {
        check(QStringLiteral("--folder ") + options.folder, QFile::encodeName(options.folder));
    }
    // PATH is the caller's: su without "-" keeps the user's.
    if (!options.flatpak.isEmpty()) {
        check(QStringLiteral("flatpak as PATH finds it (%1)").arg(options.flatpak),
              QFile::encodeName(options.flatpak));
    }
    for (const QString &why : std::as_const(refused)) {
        printLine(stderr, QStringLiteral("failed: ") + why
                              + QStringLiteral(": run this as the user it belongs to"));
    }
    return refused.isEmpty() ? 0 : 1;
}
#endif

// The plan carried out, or its refusal said.
int carryOutPlan(const Plan &plan, bool dryRun)
{
    if (!plan.refusal.isEmpty()) {
        printLine(stderr, QStringLiteral("failed: ") + plan.refusal);
        return 1;
    }
    return carryOut(plan, dryRun);
}

} // namespace

int main(int argc, char **argv)
{
    // Folders and files are made with the modes chosen for them, whatever
    // the caller's umask: one of 000 would let anyone replace the host that
    // a browser runs.
#ifndef Q_OS_WIN
    umask(022);
#endif
    QCoreApplication application(argc, argv);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption registerOption(QStringLiteral("register"));
    const QCommandLineOption unregisterOption(QStringLiteral("unregister"));
    const QCommandLineOption dryRunOption(QStringLiteral("dry-run"));
    const QCommandLineOption allowSpawnOption(QStringLiteral("allow-flatpak-spawn"));
    const QCommandLineOption manifestDirOption(QStringLiteral("manifest-dir"), {},
                                               QStringLiteral("DIR"));
    const QCommandLineOption folderOption(QStringLiteral("folder"), {}, QStringLiteral("DIR"));
    const QCommandLineOption kindOption(QStringLiteral("kind"), {}, QStringLiteral("KIND"));
    const QCommandLineOption systemOption(QStringLiteral("system"));
    const QCommandLineOption prefixOption(QStringLiteral("prefix"), {}, QStringLiteral("DIR"));
    const QCommandLineOption versionOption(QStringLiteral("version"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({registerOption, unregisterOption, dryRunOption, allowSpawnOption,
                       manifestDirOption, folderOption, kindOption, systemOption, prefixOption,
                       versionOption, helpOption});
    if (!parser.parse(QCoreApplication::arguments())) {
        return usageError(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("unknown argument ")
                          + parser.positionalArguments().first());
    }
    if (parser.isSet(helpOption)) {
        usage(stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("%s " OSTREL_VERSION "\n", me);
        return 0;
    }

    RegisterOptions options;
    // The last of --register and --unregister counts, as in most tools.
    options.unregister = parser.isSet(unregisterOption)
                         && parser.optionNames().lastIndexOf(QStringLiteral("unregister"))
                                > parser.optionNames().lastIndexOf(QStringLiteral("register"));
    options.allowFlatpakSpawn = parser.isSet(allowSpawnOption);
    if (parser.isSet(manifestDirOption)) {
        options.manifestDir =
            QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(manifestDirOption)));
    }
    const QString kind = parser.value(kindOption);
    if (parser.isSet(folderOption) || parser.isSet(kindOption)) {
#ifdef Q_OS_WIN
        return usageError(QStringLiteral("--folder is for Linux: Windows' browsers read the "
                                         "registry"));
#endif
        if (parser.value(folderOption).isEmpty()
            || (kind != QLatin1String("chromium") && kind != QLatin1String("firefox"))) {
            return usageError(QStringLiteral("--folder and --kind chromium|firefox go together"));
        }
        // Relative to where it was started, whoever it then acts as.
        options.folder =
            QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(folderOption)));
        options.folderIsFirefox = kind == QLatin1String("firefox");
    }
    const bool dryRun = parser.isSet(dryRunOption);
    const bool forAllUsers = parser.isSet(systemOption);
    QString prefix;
    if (forAllUsers || parser.isSet(prefixOption)) {
#ifdef Q_OS_WIN
        return usageError(QStringLiteral("--system and --prefix are for Linux: Windows' "
                                         "installers register for all users"));
#endif
        if (parser.isSet(prefixOption) && parser.value(prefixOption).isEmpty()) {
            return usageError(QStringLiteral("--prefix needs a folder"));
        }
        if (parser.isSet(prefixOption) && parser.isSet(manifestDirOption)) {
            return usageError(QStringLiteral("--prefix and --manifest-dir do not go together"));
        }
        if (forAllUsers
            && (parser.isSet(manifestDirOption) || !options.folder.isEmpty()
                || options.allowFlatpakSpawn)) {
            return usageError(QStringLiteral("--system goes with --register, --unregister, "
                                             "--dry-run and --prefix alone"));
        }
        if (parser.isSet(prefixOption)) {
            prefix = QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(prefixOption)));
        }
    }
#ifndef Q_OS_WIN
    // A path Qt cannot name exactly is one no manifest can name either.
    for (int i = 1; i < argc; ++i) {
        if (QFile::encodeName(QFile::decodeName(argv[i])) != QByteArray(argv[i])) {
            printLine(stderr, QStringLiteral("failed: the argument %1 is not valid UTF-8, which a "
                                             "manifest cannot name")
                                  .arg(QFile::decodeName(argv[i])));
            return 1;
        }
    }
    // For all users, as root: no account is taken on, and no home plays a
    // part.
    if (forAllUsers) {
        return carryOutPlan(planForAllUsers(Installation(prefix), options.unregister), dryRun);
    }
    // The installation's manifests, through the same checks as any others.
    if (!prefix.isEmpty()) {
        options.manifestDir = Installation(prefix).data;
    }
    // The same of the folders it reads from the environment: such a path
    // would be written as another one.
    for (const char *variable : {"XDG_CONFIG_HOME", "CHROME_CONFIG_HOME"}) {
        const QByteArray value = qgetenv(variable);
        if (QFile::encodeName(QFile::decodeName(value)) != value) {
            printLine(stderr, QStringLiteral("failed: %1 (%2) is not valid UTF-8, which a manifest "
                                             "cannot name")
                                  .arg(QLatin1String(variable), QFile::decodeName(value)));
            return 1;
        }
    }
#endif

    QString error;
    if (!takeOnAccount(&error)) {
        return refuse(error);
    }
    if (options.allowFlatpakSpawn) {
        options.flatpak = QStandardPaths::findExecutable(QStringLiteral("flatpak"));
    }
#ifndef Q_OS_WIN
    if (actingAsAdministrator()) {
        if (const int refused = checkRootsOwnSetup(options)) {
            return refused;
        }
    }
    // An installation reached through a folder another account could
    // change could be swapped under the account: refused before anything.
    if (!prefix.isEmpty()) {
        if (const QString why =
                changeableUnder(QFile::encodeName(prefix), PathPolicy::actingAccount());
            !why.isEmpty()) {
            printLine(stderr, QStringLiteral("failed: the installation in %1 could be changed by "
                                             "others: %2")
                                  .arg(prefix, why));
            return 1;
        }
    }
    // The installation's own manifests first: the registration reads them.
    if (!prefix.isEmpty() && !options.unregister) {
        Plan manifests;
        manifests.steps = manifestsFromTemplatesSteps(
            Installation(prefix), PathPolicy::actingAccount(), &manifests.refusal);
        if (const int status = carryOutPlan(manifests, dryRun)) {
            return status;
        }
    }
#endif
    return carryOutPlan(planRegistration(options), dryRun);
}
