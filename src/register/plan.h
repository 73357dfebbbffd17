#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <variant>

// What the register program does, in every scope (one account, all users,
// a prefix), worked out first as data by a planner that reads but writes
// nothing, and only then carried out by the one executor: --dry-run prints
// the very steps it would carry out, and the tests check plans as data.
//
// Each step names its path once; the executor walks it afresh, as the
// account the program acts for, and does the step at the folder it
// checked.

namespace step {

// `path` becomes `content`, with `mode`, in one step; the folders missing
// above it are made (0755) and noted in the record.
struct Write
{
    QString path;
    QByteArray content;
    int mode = 0644;
};
// A link at `path` to `target`, made only where nothing is; the folders
// missing above it are made and noted, and the link is noted.
struct Link
{
    QString path;
    QByteArray target;
};
// The file at `path`, found to be ours when the plan was made.
struct Remove
{
    QString path;
};
// The link at `path`, only while it leads to one of `targets`.
struct Unlink
{
    QString path;
    QList<QByteArray> targets;
};
// The folder at `path`, which the record says was made, where it is empty.
struct RemoveFolder
{
    QString path;
};
// flatpak override --user --talk-name=org.freedesktop.Flatpak
// `application`, run by the path `flatpak` found when the plan was made.
struct AllowFlatpakSpawn
{
    QString application;
    QString flatpak;
};
// Windows: the default value of the key `key` becomes `value`.
struct SetKey
{
    QString key;
    QString value;
};
// Windows: the key `key`.
struct RemoveKey
{
    QString key;
};
// A line on standard output.
struct Say
{
    QString text;
};
// "ostrel-browser-tunnel-register: `text`" on standard error; the exit
// status stays as it is.
struct Warn
{
    QString text;
};
// "failed: `text`" on standard error; the exit status becomes 1.
struct Fail
{
    QString text;
};

} // namespace step

using Action = std::variant<step::Write, step::Link, step::Remove, step::Unlink, step::RemoveFolder,
                            step::AllowFlatpakSpawn, step::SetKey, step::RemoveKey, step::Say,
                            step::Warn, step::Fail>;

struct Step
{
    Action action;
    // Left out when the step before it could not be carried out: a manifest
    // naming a wrapper that could not be written, say.
    bool needsPrevious = false;
    // Where it cannot be carried out, the run stops there: the steps after
    // it rely on it (links to a manifest being written, say).
    bool required = false;
};

// Where a scope notes what it made, so that unregistering takes away
// exactly that: the links and the folders, each file a list of paths
// ended by NUL bytes (a path may hold a line feed), read back through the
// walk. Empty: nothing of that kind is noted (Windows notes nothing).
struct RecordFiles
{
    QString links;
    QString folders;
    // Earlier versions' text records, read as well and removed once the
    // record is written: "LINK TARGET" lines, and a folder a line.
    QString oldLinks;
    QString oldFolders;
};

struct Plan
{
    // Non-empty: nothing can be done (the host is not installed, say), and
    // this says why.
    QString refusal;
    QList<Step> steps;
    RecordFiles record;
};

// Carries the plan out, saying what it did; or, with `dryRun`, only says
// what it would do. Before anything is made, the record notes what is
// about to be made; where it cannot, nothing is. Returns the exit status:
// 0, or 1 when a step failed.
int carryOut(const Plan &plan, bool dryRun);

// What a dry run of the plan prints, a line for each step: "would ..." for
// each that acts, and the text of each that speaks.
QStringList describe(const Plan &plan);

// One line of what the program says, in UTF-8, on `stream`.
void printLine(FILE *stream, const QString &text);

// Steps that only speak.
inline Step sayStep(const QString &text, bool needsPrevious = false)
{
    return {step::Say{text}, needsPrevious};
}
inline Step failStep(const QString &text)
{
    return {step::Fail{text}};
}
