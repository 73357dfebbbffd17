#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>

// Registering the host with the browsers of one account: the native
// messaging manifest written in each browser's per-user folder (Windows:
// the key under HKEY_CURRENT_USER each reads, leading to a manifest of the
// manifests installed beside the program), for every browser of the table
// the account has; or, when
// unregistering, taken away again: only what registering wrote.
//
// Everything is worked out first, as a plan of steps, and only then
// carried out, so that --dry-run can show exactly what would be done.

struct RegisterOptions
{
    bool unregister = false;
    // Lets Flatpak browsers that need the wrapper run programs outside
    // their sandbox (flatpak override).
    bool allowFlatpakSpawn = false;
    // The flatpak program that does it, found once on PATH and then run by
    // that path alone; empty where there is none.
    QString flatpak;
    // The manifests to hand out: DIR/chromium and DIR/firefox. Empty: the
    // installed ones (registration.cpp, registration_win.cpp say where).
    QString manifestDir;
    // Only this folder, as a browser of the given kind reads it; empty:
    // every browser of the table.
    QString folder;
    bool folderIsFirefox = false;
};

struct Step
{
    enum class Kind
    {
        Write,             // `path` becomes `content`, with `mode`; missing folders are made
        Remove,            // the file at `path`
        Say,               // `text`, on standard output
        Fail,              // "failed: `text`", on standard error; the exit status becomes 1
        AllowFlatpakSpawn, // flatpak override for the application `path`
        RemoveFolder,      // the folder `path` registering made, where it is empty now
        SetKey,            // Windows: the default value of the key `path` becomes `text`
        RemoveKey,         // Windows: the key `path`
    };
    Kind kind;
    QString path;
    QByteArray content;
    int mode = 0644;
    QString text;
    // Left out when the step before it could not be carried out: a manifest
    // naming a wrapper that could not be written, say.
    bool needsPrevious = false;
};

// Steps that only speak: a line on standard output, or a "failed:" one.
inline Step sayStep(const QString &text, bool needsPrevious = false)
{
    return {Step::Kind::Say, {}, {}, 0, text, needsPrevious};
}
inline Step failStep(const QString &text)
{
    return {Step::Kind::Fail, {}, {}, 0, text, false};
}

// One line of what the program says, in UTF-8, on `stream`.
inline void printLine(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// Carries out a step that only speaks: false for a "failed:" one.
inline bool speak(const Step &step)
{
    if (step.kind == Step::Kind::Fail) {
        printLine(stderr, QStringLiteral("failed: ") + step.text);
        return false;
    }
    printLine(stdout, step.text);
    return true;
}

struct Plan
{
    // Non-empty: nothing can be done (the host is not installed, say), and
    // this says why.
    QString refusal;
    QList<Step> steps;
};

// Works out what registering or unregistering would do for the account the
// program now acts for (after takeOnAccount), reading but writing nothing.
Plan planRegistration(const RegisterOptions &options);

// Carries the plan out, saying what it did; or, with `dryRun`, only says
// what it would do. Returns the exit status: 0, or 1 when a step failed.
int carryOut(const Plan &plan, bool dryRun);
