// ostrel-browser-tunnel-doctor: says why a browser cannot reach the host.
//
//   ostrel-browser-tunnel-doctor [--json] [--all] [--no-client] [--extension-id ID]...
//                                [--root DIR] [--folder DIR --kind chromium|firefox]
//   ostrel-browser-tunnel-doctor --version | --help
//
// Exit status: 0 when no problem was found, 1 when one was, 2 on bad usage.

#include "doctor/doctor.h"
#include "ostrel_names.h"
#include "system/account.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdio>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

int usage(const char *error)
{
    if (error) {
        std::fprintf(stderr, "ostrel-browser-tunnel-doctor: %s\n", error);
    }
    std::fprintf(error ? stderr : stdout,
                 "usage: ostrel-browser-tunnel-doctor [--json] [--all] [--no-client]\n"
                 "                                    [--extension-id ID]... [--root DIR]\n"
                 "                                    [--folder DIR --kind chromium|firefox]\n"
                 "       ostrel-browser-tunnel-doctor --version | --help\n"
                 "Says, for every browser installed or running, whether it can reach the native\n"
                 "messaging host " OSTREL_NATIVE_HOST_NAME ", and whether the Ostrel Client is\n"
                 "running.\n"
                 "Exit status: 0 when no problem was found, 1 when one was, 2 on bad usage.\n"
                 "  --json             print the report as one JSON object\n"
                 "  --all              show every browser the doctor knows, also those neither\n"
                 "                     installed nor running (--json always holds them all)\n"
                 "  --no-client        leave the Ostrel Client out: check the browsers and host\n"
                 "                     alone\n"
                 "  --extension-id ID  the extension that must be allowed (by default the ones\n"
                 "                     this build allows); 32 letters a to p for the Chromium\n"
                 "                     family, anything else for Firefox. Given, the installed\n"
                 "                     extensions of profiles it leaves out are not named\n"
                 "  --root DIR         read the folders for all users, the policies, the\n"
                 "                     hosts their manifests name and the running browsers'\n"
                 "                     confinement (proc, sys, etc/apparmor.d) under DIR (a\n"
                 "                     container image, say)\n"
                 "  --folder DIR       check only the manifest folder DIR, as a browser of the\n"
                 "  --kind KIND        kind chromium or firefox reads it (a browser started\n"
                 "                     with --user-data-dir, a portable browser)\n"
                 "  --version          print the name and version, and stop\n"
                 "  --help             print this, and stop\n");
    return error ? 2 : 0;
}

// The bytes --folder was given as, which Qt's decoding loses where they
// are not UTF-8: the last one given, as the parser takes it. Windows gives
// its arguments in UTF-16, which Qt keeps.
QByteArray folderBytes(int argc, char **argv)
{
    QByteArray bytes;
#ifndef Q_OS_WIN
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        // Both spellings count because the parser is set to read `-folder` as `--folder`. The
        // value is stepped over along with its option, so a folder that is itself called
        // `--folder` is not read as another option.
        if ((argument == "--folder" || argument == "-folder") && i + 1 < argc) {
            bytes = argv[++i];
        } else if (argument.startsWith("--folder=") || argument.startsWith("-folder=")) {
            // Cut at the first equals sign, so `--folder=/a=b` gives `/a=b`.
            bytes = argument.mid(argument.indexOf('=') + 1);
        }
    }
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
#endif
    return bytes;
}

// The options, as the parser knows them by name.
void addOptions(QCommandLineParser &parser)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(
        {QCommandLineOption(QStringLiteral("json")), QCommandLineOption(QStringLiteral("all")),
         QCommandLineOption(QStringLiteral("no-client")),
         QCommandLineOption(QStringLiteral("extension-id"), {}, QStringLiteral("ID")),
         QCommandLineOption(QStringLiteral("root"), {}, QStringLiteral("DIR")),
         QCommandLineOption(QStringLiteral("folder"), {}, QStringLiteral("DIR")),
         QCommandLineOption(QStringLiteral("kind"), {}, QStringLiteral("KIND")),
         QCommandLineOption(QStringLiteral("version")),
         QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")})});
}

// The exit status where the command line asks for no examination: bad
// usage, --help or --version.
std::optional<int> parse(QCommandLineParser &parser)
{
    addOptions(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
        const QStringList unknown = parser.unknownOptionNames();
        return usage(qPrintable(unknown.isEmpty()
                                    ? parser.errorText()
                                    : QStringLiteral("unknown option --") + unknown.first()));
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usage(
            qPrintable(QStringLiteral("unknown argument ") + parser.positionalArguments().first()));
    }
    if (parser.isSet(QStringLiteral("help"))) {
        return usage(nullptr);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("ostrel-browser-tunnel-doctor " OSTREL_VERSION "\n");
        return 0;
    }
    return std::nullopt;
}

// --root, absolute: the doctor may change its working folder. The exit
// status where it is refused.
std::optional<int> readRoot(const QCommandLineParser &parser, DoctorOptions &options)
{
    if (!parser.isSet(QStringLiteral("root"))) {
        return std::nullopt;
    }
#ifdef Q_OS_WIN
    return usage("--root is for Linux: Windows' browsers read the registry");
#endif
    options.root = QDir(parser.value(QStringLiteral("root"))).absolutePath();
    if (!QFileInfo(options.root).isDir()) {
        return usage(qPrintable(QStringLiteral("--root %1 is no folder").arg(options.root)));
    }
    while (options.root.endsWith(QLatin1Char('/'))) {
        options.root.chop(1);
    }
    return std::nullopt;
}

// --folder and --kind, which go together. The exit status where they do not.
std::optional<int> readFolderKind(const QCommandLineParser &parser, DoctorOptions &options)
{
    const QString folder = parser.value(QStringLiteral("folder"));
    const QString kind = parser.value(QStringLiteral("kind"));
    if (folder.isEmpty() != kind.isEmpty()
        || (!kind.isEmpty() && kind != QLatin1String("chromium")
            && kind != QLatin1String("firefox"))) {
        return usage("--folder and --kind chromium|firefox go together");
    }
    options.folderIsFirefox = kind == QLatin1String("firefox");
    return std::nullopt;
}

// The extensions that must be allowed, those given or else this build's,
// each of the family its form says.
void readExtensionIds(QStringList ids, DoctorOptions &options)
{
    options.extensionIdsGiven = !ids.isEmpty();
    if (ids.isEmpty()) {
        ids = QString::fromLatin1(OSTREL_CHROMIUM_EXTENSION_IDS ";" OSTREL_FIREFOX_EXTENSION_IDS)
                  .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    static const QRegularExpression chromiumId(QStringLiteral("^[a-p]{32}$"));
    for (const QString &id : std::as_const(ids)) {
        (chromiumId.match(id).hasMatch() ? options.chromiumExtensionIds
                                         : options.firefoxExtensionIds)
            .append(id);
    }
}

// Takes on the account the doctor acts for, then opens --folder with its
// rights. A relative --folder is the user's, from where the doctor was
// started: taking on an account changes the working folder. The exit
// status where either fails.
std::optional<int> actFor(const QString &folder, QByteArray folderGiven, DoctorOptions &options)
{
    QString folderName = folder;
    if (!folder.isEmpty() && QDir::isRelativePath(folder)) {
        folderName = QDir::currentPath() + u'/' + folder;
        if (!folderGiven.isEmpty() && !folderGiven.startsWith('/')) {
            folderGiven = QFile::encodeName(QDir::currentPath()) + '/' + folderGiven;
        }
    }
    QString error;
    if (!takeOnAccount(&error)) {
        std::fprintf(stderr, "ostrel-browser-tunnel-doctor: %s\n", qPrintable(error));
        return 2;
    }
    if (!folder.isEmpty() && !useFolder(options, folderName, folderGiven, &error)) {
        return usage(qPrintable(error));
    }
    return std::nullopt;
}

// Examines, prints the report and gives the exit status.
int printReport(const DoctorOptions &options, bool json, bool all)
{
#ifdef Q_OS_WIN
    // The report is UTF-8: a console showing another code page would mangle
    // every path that is not ASCII.
    SetConsoleOutputCP(CP_UTF8);
#endif
    const DoctorReport report = examine(options);
    const QByteArray output =
        json ? QJsonDocument(reportJson(report)).toJson(QJsonDocument::Indented)
             : describe(report, all).toUtf8();
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fflush(stdout); // before anything at exit can end the process
    return hasProblems(report) ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    if (const std::optional<int> status = parse(parser)) {
        return *status;
    }
    DoctorOptions options;
    options.checkClient = !parser.isSet(QStringLiteral("no-client"));
    if (const std::optional<int> status = readRoot(parser, options)) {
        return *status;
    }
    if (const std::optional<int> status = readFolderKind(parser, options)) {
        return *status;
    }
    readExtensionIds(parser.values(QStringLiteral("extension-id")), options);
    const QString folder = parser.value(QStringLiteral("folder"));
    if (const std::optional<int> status = actFor(folder, folderBytes(argc, argv), options)) {
        return *status;
    }
    return printReport(options, parser.isSet(QStringLiteral("json")),
                       parser.isSet(QStringLiteral("all")));
}
