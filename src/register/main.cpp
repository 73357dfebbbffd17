// ostrel-browser-tunnel-register: registers the host with the browsers of
// one account, or with --unregister removes it again.
//
//   ostrel-browser-tunnel-register [--register | --unregister] [--dry-run]
//                                  [--allow-flatpak-spawn] [--manifest-dir DIR]
//                                  [--folder DIR --kind chromium|firefox]
//   ostrel-browser-tunnel-register --version | --help
//
// Exit status: 0 when all was done, 1 when something failed (each failure
// on a "failed:" line) or nothing could be done, 2 on bad usage.

#include "browsers/account.h"
#include "browsers/files.h"
#include "ostrel_names.h"
#include "register/registration.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

const char me[] = "ostrel-browser-tunnel-register";

void usage(FILE *stream)
{
    std::fprintf(
        stream,
        "usage: %s [--register | --unregister] [--dry-run] [--allow-flatpak-spawn]\n"
        "       %*s [--manifest-dir DIR]\n"
        "       %s [--register | --unregister] [--dry-run] --folder DIR --kind chromium|firefox\n"
        "       %s --version | --help\n"
        "Registers the native messaging host " OSTREL_NATIVE_HOST_NAME " with this user's "
        "browsers.\n"
        "  --register             write the manifests (the default)\n"
        "  --unregister           remove what registering wrote, and the folders it made\n"
        "  --dry-run              print what would be written or removed, and change nothing\n"
        "  --allow-flatpak-spawn  also let Flatpak browsers run programs outside their\n"
        "                         sandbox, which their wrapper needs (any program, as you)\n"
        "  --manifest-dir DIR     read the manifests to write out from DIR/chromium and\n"
        "                         DIR/firefox instead of the installed ones\n"
        "  --folder DIR           only DIR, as a browser of KIND reads it (a browser\n"
        "  --kind KIND            started with --user-data-dir); KIND chromium or firefox\n"
        "  --version              print the name and version, and stop\n"
        "  --help                 print this, and stop\n",
        me, int(sizeof me - 1), "", me, me);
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

// Root for itself: every folder it writes in must be root's alone. What
// another account could change is refused, or left out where the default
// serves.
int checkRootsOwnSetup(RegisterOptions &options)
{
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    if (home.isEmpty()) {
        return refuse(QStringLiteral("HOME is not set"));
    }
    if (!changeableByOthers(home).isEmpty()) {
        return refuse(QStringLiteral("HOME (%1) is not root's alone: run this as the user it "
                                     "belongs to")
                          .arg(home));
    }
    for (const char *variable : {"XDG_CONFIG_HOME", "CHROME_CONFIG_HOME"}) {
        const QString value = QString::fromLocal8Bit(qgetenv(variable));
        if (!value.isEmpty() && !changeableByOthers(value).isEmpty()) {
            printLine(stderr, QStringLiteral("%1: %2 (%3) is not root's alone: not used")
                                  .arg(QLatin1String(me), QLatin1String(variable), value));
            qunsetenv(variable);
        }
    }
    if (!options.folder.isEmpty() && !changeableByOthers(options.folder).isEmpty()) {
        return refuse(QStringLiteral("%1 is not root's alone: run this as the user it belongs to")
                          .arg(options.folder));
    }
    return 0;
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
    const QCommandLineOption versionOption(QStringLiteral("version"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({registerOption, unregisterOption, dryRunOption, allowSpawnOption,
                       manifestDirOption, folderOption, kindOption, versionOption, helpOption});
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
#endif

    QString error;
    if (!takeOnAccount(&error)) {
        return refuse(error);
    }
    if (actingAsAdministrator()) {
        if (const int refused = checkRootsOwnSetup(options)) {
            return refused;
        }
    }
    const Plan plan = planRegistration(options);
    if (!plan.refusal.isEmpty()) {
        return refuse(plan.refusal);
    }
    return carryOut(plan, parser.isSet(dryRunOption));
}
