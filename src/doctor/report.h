#pragma once

#include "doctor/problems.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The doctor's report, as examine finds it, and its two writers: the text
// a person reads and the JSON object --json prints. Both say the same; what
// either shows comes from here and nowhere else.

// The version of the --json report's layout. Readers check it: it goes up
// whenever a field is removed or changes its meaning, never for a field
// added. docs/schema/doctor-report.json describes the layout.
constexpr int ReportVersion = 1;

// One problem, each {word} of its text and advice filled in.
struct ProblemReport
{
    Problem kind = Problem::NoManifest;
    QString text;   // what is wrong
    QString advice; // what to do about it

    // As the report prints it: the text, then the advice.
    QString sentence() const { return text + u' ' + advice; }

    bool operator==(const ProblemReport &other) const
    {
        return kind == other.kind && text == other.text && advice == other.advice;
    }
    bool operator!=(const ProblemReport &other) const { return !(*this == other); }
};

// An extension a profile of the browser lists that asks for native
// messaging.
struct ExtensionReport
{
    QString id;
    QString name;         // as its manifest gives it; may be empty
    QString profile;      // the profile folder listing it
    QString unpacked;     // the folder an unpacked one is loaded from; else empty
    bool allowed = false; // by the manifest the browser uses
};

// One browser, in the steps it takes to start the host. Of a browser
// neither installed nor running only its name is reported: nothing else is
// looked at.
struct BrowserReport
{
    // Its name in the table, or "folder <DIR>" for --folder, or for a running
    // browser examined in the folder its start moved it to, "<name> with
    // <what moved it>".
    QString browser;
    bool installed = false;
    bool running = false;       // a program of it runs as this account
    QStringList foldersRead;    // the manifest folders it reads (Windows: keys), in its order
    QString startsHostsThrough; // a program that starts hosts for it; empty: none
    QString manifest;           // the manifest it would use; empty: none
    bool hostResponds = false;
    QString hostVersion;  // what the host's hello gave, where it responds
    QStringList profiles; // the profile folders read
    QList<ExtensionReport> extensions;
    QString confinement; // the AppArmor or SELinux label confining it, where one does
    QList<ProblemReport> problems;
    // What matters but keeps nothing from working today: no problem, and
    // not counted in the verdict.
    QList<ProblemReport> notes;
};

enum class ClientState
{
    Running, // a client this account's host trusts serves the endpoint
    Absent,  // nothing serves it
    Foreign, // another account serves it or owns its socket file; the host sends it nothing
};

// The Ostrel Client, as the host would find it.
struct ClientReport
{
    QString endpoint; // where it was looked for
    ClientState state = ClientState::Absent;
    QString account; // who serves or holds the endpoint: only where Foreign
    QList<ProblemReport> problems;
};

struct DoctorReport
{
    // The table's order, then those examined in a moved folder; or the one
    // --folder names.
    QList<BrowserReport> browsers;
    std::optional<ClientReport> client; // none where it was left out (--no-client)
    QList<ProblemReport> problems;      // those of no one browser: none of them found
};

// Whether the report holds any problem: the doctor's exit status.
bool hasProblems(const DoctorReport &report);

// The report as --json prints it: "reportVersion"; "browsers", each with
// "browser", "installed", "running", "manifest" (null for none),
// "hostResponds" and "problems", and where installed or running
// "foldersRead", "profiles" and "extensions" (and "startsHostsThrough",
// "hostVersion", "confinement" and "notes" where there are such); "client", with "endpoint",
// "state", "account" (null unless Foreign) and "problems", or null; "problems", those of no one
// browser; and "verdict": "problemCount", "doFirst" (the first problem's advice, or null) and
// "browsersChecked". Each problem is its sentence.
QJsonObject reportJson(const DoctorReport &report);

// The same report for a person to read, with everything others could have
// written escaped. It begins with the verdict: how many problems, each on
// a line, and the advice of the first; or that there are none, and what
// was checked. The browsers neither installed nor running are left out
// but with `all` (--all): each would say only that.
QString describe(const DoctorReport &report, bool all = false);
