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
#include <optional>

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

// The options, each by its names and the name of its value where it takes
// one.
const struct
{
    const char *name;
    const char *shortName;
    const char *valueName;
} optionTable[] = {
    {"register", nullptr, nullptr},   {"unregister", nullptr, nullptr},
    {"dry-run", nullptr, nullptr},    {"allow-flatpak-spawn", nullptr, nullptr},
    {"manifest-dir", nullptr, "DIR"}, {"folder", nullptr, "DIR"},
    {"kind", nullptr, "KIND"},        {"system", nullptr, nullptr},
    {"prefix", nullptr, "DIR"},       {"version", nullptr, nullptr},
    {"help", "h", nullptr},
};

// What the command line asks for.
struct CommandLine
{
    RegisterOptions options;
    bool dryRun = false;
    bool forAllUsers = false;
    QString prefix;
};

bool isSet(const QCommandLineParser &parser, const char *name)
{
    return parser.isSet(QLatin1String(name));
}

// A path as given, relative to where the program was started, whoever it
// then acts as.
QString absolutePath(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// The command line parsed against the option table; the exit status
// instead on bad usage, --help or --version.
std::optional<int> parseCommandLine(QCommandLineParser &parser)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const auto &option : optionTable) {
        QStringList names{QLatin1String(option.name)};
        if (option.shortName) {
            names.prepend(QLatin1String(option.shortName));
        }
        parser.addOption(QCommandLineOption(
            names, {}, option.valueName ? QString(QLatin1String(option.valueName)) : QString()));
    }
    if (!parser.parse(QCoreApplication::arguments())) {
        return usageError(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("unknown argument ")
                          + parser.positionalArguments().first());
    }
    if (isSet(parser, "help")) {
        usage(stdout);
        return 0;
    }
    if (isSet(parser, "version")) {
        std::printf("%s " OSTREL_VERSION "\n", me);
        return 0;
    }
    return std::nullopt;
}

// --folder and --kind into options; the exit status instead on bad usage.
std::optional<int> readFolder(const QCommandLineParser &parser, RegisterOptions &options)
{
    if (!isSet(parser, "folder") && !isSet(parser, "kind")) {
        return std::nullopt;
    }
#ifdef Q_OS_WIN
    return usageError(QStringLiteral("--folder is for Linux: Windows' browsers read the "
                                     "registry"));
#endif
    const QString kind = parser.value(QStringLiteral("kind"));
    if (parser.value(QStringLiteral("folder")).isEmpty()
        || (kind != QLatin1String("chromium") && kind != QLatin1String("firefox"))) {
        return usageError(QStringLiteral("--folder and --kind chromium|firefox go together"));
    }
    options.folder = absolutePath(parser.value(QStringLiteral("folder")));
    options.folderIsFirefox = kind == QLatin1String("firefox");
    return std::nullopt;
}

// --system and --prefix into line, checked against the other options; the
// exit status instead on bad usage.
std::optional<int> readScope(const QCommandLineParser &parser, CommandLine &line)
{
    line.forAllUsers = isSet(parser, "system");
    if (!line.forAllUsers && !isSet(parser, "prefix")) {
        return std::nullopt;
    }
#ifdef Q_OS_WIN
    return usageError(QStringLiteral("--system and --prefix are for Linux: Windows' "
                                     "installers register for all users"));
#endif
    if (isSet(parser, "prefix") && parser.value(QStringLiteral("prefix")).isEmpty()) {
        return usageError(QStringLiteral("--prefix needs a folder"));
    }
    if (isSet(parser, "prefix") && isSet(parser, "manifest-dir")) {
        return usageError(QStringLiteral("--prefix and --manifest-dir do not go together"));
    }
    if (line.forAllUsers
        && (isSet(parser, "manifest-dir") || !line.options.folder.isEmpty()
            || line.options.allowFlatpakSpawn)) {
        return usageError(QStringLiteral("--system goes with --register, --unregister, "
                                         "--dry-run and --prefix alone"));
    }
    if (isSet(parser, "prefix")) {
        line.prefix = absolutePath(parser.value(QStringLiteral("prefix")));
    }
    return std::nullopt;
}

// The command line read into line; the exit status instead on bad usage,
// --help or --version.
std::optional<int> readCommandLine(CommandLine &line)
{
    QCommandLineParser parser;
    if (const std::optional<int> status = parseCommandLine(parser)) {
        return status;
    }
    RegisterOptions &options = line.options;
    // The last of --register and --unregister counts, as in most tools.
    options.unregister = isSet(parser, "unregister")
                         && parser.optionNames().lastIndexOf(QStringLiteral("unregister"))
                                > parser.optionNames().lastIndexOf(QStringLiteral("register"));
    options.allowFlatpakSpawn = isSet(parser, "allow-flatpak-spawn");
    if (isSet(parser, "manifest-dir")) {
        options.manifestDir = absolutePath(parser.value(QStringLiteral("manifest-dir")));
    }
    if (const std::optional<int> status = readFolder(parser, options)) {
        return status;
    }
    line.dryRun = isSet(parser, "dry-run");
    return readScope(parser, line);
}

#ifndef Q_OS_WIN
// A path Qt cannot name exactly is one no manifest can name either: 1, and
// said, for such an argument.
int checkArgumentsNameable(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (QFile::encodeName(QFile::decodeName(argv[i])) != QByteArray(argv[i])) {
            printLine(stderr, QStringLiteral("failed: the argument %1 is not valid UTF-8, which a "
                                             "manifest cannot name")
                                  .arg(QFile::decodeName(argv[i])));
            return 1;
        }
    }
    return 0;
}

// The same of the folders it reads from the environment: such a path
// would be written as another one.
int checkEnvironmentNameable()
{
    // The folders the browsers read, and those a Flatpak browser's rights
    // are read from.
    for (const char *variable : {"XDG_CONFIG_HOME", "CHROME_CONFIG_HOME", "XDG_DATA_HOME",
                                 "FLATPAK_USER_DIR", "FLATPAK_SYSTEM_DIR"}) {
        const QByteArray value = qgetenv(variable);
        if (QFile::encodeName(QFile::decodeName(value)) != value) {
            printLine(stderr, QStringLiteral("failed: %1 (%2) is not valid UTF-8, which a manifest "
                                             "cannot name")
                                  .arg(QLatin1String(variable), QFile::decodeName(value)));
            return 1;
        }
    }
    return 0;
}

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
    // The folders the browsers read, and those a Flatpak browser's rights
    // are read from.
    for (const char *variable : {"XDG_CONFIG_HOME", "CHROME_CONFIG_HOME", "XDG_DATA_HOME",
                                 "FLATPAK_USER_DIR", "FLATPAK_SYSTEM_DIR"}) {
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

// An installation reached through a folder another account could change
// could be swapped under the account: refused before anything.
int checkInstallationSafeFromOthers(const QString &prefix)
{
    if (prefix.isEmpty()) {
        return 0;
    }
    if (const QString why = changeableUnder(QFile::encodeName(prefix), PathPolicy::actingAccount());
        !why.isEmpty()) {
        printLine(stderr, QStringLiteral("failed: the installation in %1 could be changed by "
                                         "others: %2")
                              .arg(prefix, why));
        return 1;
    }
    return 0;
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

#ifndef Q_OS_WIN
// For all users, as root: no account is taken on, and no home plays a
// part.
int registerForAllUsers(const CommandLine &line)
{
    return carryOutPlan(planForAllUsers(Installation(line.prefix), line.options.unregister),
                        line.dryRun);
}

// The installation's own manifests first: the registration reads them.
int writeInstallationManifests(const CommandLine &line)
{
    if (line.prefix.isEmpty() || line.options.unregister) {
        return 0;
    }
    Plan manifests;
    manifests.steps = manifestsFromTemplatesSteps(Installation(line.prefix),
                                                  PathPolicy::actingAccount(), &manifests.refusal);
    return carryOutPlan(manifests, line.dryRun);
}
#endif

// For one account: the one it runs as, or the one root runs it for
// (takeOnAccount).
int registerForThisAccount(CommandLine line)
{
    RegisterOptions &options = line.options;
#ifndef Q_OS_WIN
    // The installation's manifests, through the same checks as any others.
    if (!line.prefix.isEmpty()) {
        options.manifestDir = Installation(line.prefix).data;
    }
    if (const int status = checkEnvironmentNameable()) {
        return status;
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
    if (const int status = checkInstallationSafeFromOthers(line.prefix)) {
        return status;
    }
    if (const int status = writeInstallationManifests(line)) {
        return status;
    }
#endif
    return carryOutPlan(planRegistration(options), line.dryRun);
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
    CommandLine line;
    if (const std::optional<int> status = readCommandLine(line)) {
        return *status;
    }
#ifndef Q_OS_WIN
    if (const int status = checkArgumentsNameable(argc, argv)) {
        return status;
    }
    if (line.forAllUsers) {
        return registerForAllUsers(line);
    }
#endif
    return registerForThisAccount(line);
}
