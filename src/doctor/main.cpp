// ostrel-browser-tunnel-doctor: says why a browser cannot reach the host.
//
//   ostrel-browser-tunnel-doctor [--json] [--no-client] [--extension-id ID]...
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

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

int usage(const char *error)
{
    if (error) {
        std::fprintf(stderr, "ostrel-browser-tunnel-doctor: %s\n", error);
    }
    std::fprintf(
        error ? stderr : stdout,
        "usage: ostrel-browser-tunnel-doctor [--json] [--no-client] [--extension-id ID]...\n"
        "                                    [--root DIR] [--folder DIR --kind chromium|firefox]\n"
        "       ostrel-browser-tunnel-doctor --version | --help\n"
        "Says, for every browser installed, whether it can reach the native messaging\n"
        "host " OSTREL_NATIVE_HOST_NAME ", and whether the Ostrel Client is running.\n"
        "Exit status: 0 when no problem was found, 1 when one was, 2 on bad usage.\n"
        "  --json             print the report as one JSON object\n"
        "  --no-client        leave the Ostrel Client out: check the browsers and host\n"
        "                     alone\n"
        "  --extension-id ID  the extension that must be allowed (by default the ones\n"
        "                     this build allows); 32 letters a to p for the Chromium\n"
        "                     family, anything else for Firefox\n"
        "  --root DIR         read the folders for all users, the policies and the\n"
        "                     hosts their manifests name under DIR (a container\n"
        "                     image, say)\n"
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
        if ((argument == "--folder" || argument == "-folder") && i + 1 < argc) {
            bytes = argv[++i];
        } else if (argument.startsWith("--folder=") || argument.startsWith("-folder=")) {
            bytes = argument.mid(argument.indexOf('=') + 1);
        }
    }
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
#endif
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    const QCommandLineOption noClientOption(QStringLiteral("no-client"));
    const QCommandLineOption idOption(QStringLiteral("extension-id"), {}, QStringLiteral("ID"));
    const QCommandLineOption rootOption(QStringLiteral("root"), {}, QStringLiteral("DIR"));
    const QCommandLineOption folderOption(QStringLiteral("folder"), {}, QStringLiteral("DIR"));
    const QCommandLineOption kindOption(QStringLiteral("kind"), {}, QStringLiteral("KIND"));
    const QCommandLineOption versionOption(QStringLiteral("version"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({jsonOption, noClientOption, idOption, rootOption, folderOption, kindOption,
                       versionOption, helpOption});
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
    if (parser.isSet(helpOption)) {
        return usage(nullptr);
    }
    if (parser.isSet(versionOption)) {
        std::printf("ostrel-browser-tunnel-doctor " OSTREL_VERSION "\n");
        return 0;
    }

    DoctorOptions options;
    const bool json = parser.isSet(jsonOption);
    options.checkClient = !parser.isSet(noClientOption);
    QStringList ids = parser.values(idOption);
    if (parser.isSet(rootOption)) {
#ifdef Q_OS_WIN
        return usage("--root is for Linux: Windows' browsers read the registry");
#endif
        // Absolute: the doctor may change its working folder.
        options.root = QDir(parser.value(rootOption)).absolutePath();
        if (!QFileInfo(options.root).isDir()) {
            return usage(qPrintable(QStringLiteral("--root %1 is no folder").arg(options.root)));
        }
        while (options.root.endsWith(QLatin1Char('/'))) {
            options.root.chop(1);
        }
    }
    const QString folder = parser.value(folderOption);
    const QString kind = parser.value(kindOption);
    if (folder.isEmpty() != kind.isEmpty()
        || (!kind.isEmpty() && kind != QLatin1String("chromium")
            && kind != QLatin1String("firefox"))) {
        return usage("--folder and --kind chromium|firefox go together");
    }
    options.folderIsFirefox = kind == QLatin1String("firefox");
    if (ids.isEmpty()) {
        ids = QString::fromLatin1(OSTREL_CHROMIUM_EXTENSION_IDS ";" OSTREL_FIREFOX_EXTENSION_IDS)
                  .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    static const QRegularExpression chromiumId(QStringLiteral("^[a-p]{32}$"));
    for (const QString &id : ids) {
        (chromiumId.match(id).hasMatch() ? options.chromiumExtensionIds
                                         : options.firefoxExtensionIds)
            .append(id);
    }

    // A relative --folder is the user's, from where the doctor was started:
    // taking on an account changes the working folder. It is opened only
    // afterwards, with that account's rights.
    QString folderName = folder;
    QByteArray folderGiven = folderBytes(argc, argv);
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
#ifdef Q_OS_WIN
    // The report is UTF-8: a console showing another code page would mangle
    // every path that is not ASCII.
    SetConsoleOutputCP(CP_UTF8);
#endif
    const QJsonObject report = examine(options);
    const QByteArray output =
        json ? QJsonDocument(report).toJson(QJsonDocument::Indented) : describe(report).toUtf8();
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fflush(stdout); // before anything at exit can end the process
    return hasProblems(report) ? 1 : 0;
}
