#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <initializer_list>
#include <utility>

// Every problem the doctor names, with what to do about it: the one place
// these texts are written. docs/troubleshooting.md shows each pair exactly
// as it is here, and tst_doctor fails while the two differ.
//
// A word in braces, {path} say, stands for what the doctor fills in; the
// document writes it the same way.

enum class Problem
{
    NoManifest,
    ManifestElsewhere,
    UserLevelHostsOff,
    ManifestMissing,
    ManifestNotRegular,
    ManifestTooLarge,
    ManifestUnreadable,
    ManifestNotJson,
    ManifestWrongName,
    ManifestWrongType,
    ManifestNoHost,
    ManifestRelativeHost,
    ManifestMalformedOrigin,
    ManifestNoExtension,
    ManifestExtensionNotAllowed,
    HostMissingPerUser,
    HostMissingForAllUsers,
    SharedManifest,
    HostNotStarted,
    HostExited,
    HostGarbage,
    HostSilent,
    HostWrongPing,
    HostWritesMore,
    HostChangeable,
    HostUnrunnable,
    Blocked,
    PolicyMissing,
    PolicyNotRegular,
    PolicyTooLarge,
    PolicyUnreadable,
    ClientAbsent,
    ClientAbsentWindows,
    TmpdirNoFolder,
    BrowserTmpdirNoFolder,
    BrowserTmpdirClientAbsent,
    BrowserTmpdirClientRunning,
    ClientForeign,
    HostExitedSaying,
    HostLibraryMissing,
    HostNotOursPerUser,
    HostNotOursForAllUsers,
    HostNoexec,
    ClientEndpointHeld,
    ManifestFirefoxForm,
    ManifestChromiumForm,
    NoBrowserFound,
    PolicyFolderUnreadable,
    ProfileUnreadable,
    ExtensionNotAllowed,
    FirefoxExtensionNotAllowed,
    UnpackedExtensionNotAllowed,
    AppArmorConfined,
    SelinuxConfined,
    ConfinementUnread,
    AppArmorComplaining,
    SelinuxPermissive,
    FlatpakSpawnNotAllowed,
    FlatpakProxyNotAllowed,
    FlatpakNotFound,
    FlatpakRightsUnreadable,
    RunningFolderNoManifest,
    RunningFolderManifestBroken,
    RunningFolderUnknown,
    SnapStartsNoHosts,
    PortalMissing,
    PortalNotAllowed,
    PortalPermissionUnreadable,
};

struct ProblemText
{
    Problem problem;
    QStringView text;   // what is wrong
    QStringView advice; // what to do about it
};

// The whole table, in the order of the document.
const QList<ProblemText> &problemTexts();

// The problem's text and advice, each {word} replaced by its value. The
// values are put in as they are, in one pass: a path holding "%1" or
// "{path}" is shown as written.
using Filling = std::initializer_list<std::pair<QStringView, QString>>;
struct ProblemReport; // report.h
ProblemReport problemReport(Problem problem, Filling filling = {});
// The same as one sentence, as the report prints it.
QString problemText(Problem problem, Filling filling = {});
