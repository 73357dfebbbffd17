#pragma once

// What every test of the doctor checks of what the doctor printed, on each
// platform: that each report matches its schema (kept here for the test
// doctor_report_schema) and that each problem is in
// docs/troubleshooting.md, with its advice. The including test defines
// OSTREL_SOURCE_DIR.

#include "support/test_support.h"

#include <QtTest>

#include <algorithm>

namespace TestSupport {

// Every report the doctor prints here is kept, as printed, in the folder
// OSTREL_DOCTOR_REPORTS names, where the test doctor_report_schema checks
// each against docs/schema/doctor-report.json.
inline void keepReport(const QByteArray &printed)
{
    const QString folder = qEnvironmentVariable("OSTREL_DOCTOR_REPORTS");
    if (folder.isEmpty()) {
        return;
    }
    QTemporaryFile file(folder + QStringLiteral("/report-XXXXXX.json"));
    file.setAutoRemove(false);
    QVERIFY2(file.open() && file.write(printed) == printed.size(), qPrintable(file.fileName()));
}

// The rows of docs/troubleshooting.md's table: each problem, as its first
// cell gives it, and what to do, as its second does, both exactly as the
// doctor prints them (the Markdown escapes "&lt;", "&gt;" and "\|" read
// back), a {word} standing for what it fills in.
inline QList<std::pair<QString, QString>> documentedProblems()
{
    QList<std::pair<QString, QString>> rows;
    const QByteArray page = readFile(QStringLiteral(OSTREL_SOURCE_DIR "/docs/troubleshooting.md"));
    for (const QByteArray &line : page.split('\n')) {
        if (!line.startsWith("| ") || line.startsWith("| Problem") || line.startsWith("| ---")) {
            continue;
        }
        QStringList cells = QString::fromUtf8(line).split(QStringLiteral(" | "));
        for (QString &cell : cells) {
            cell.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                .replace(QStringLiteral("\\|"), QStringLiteral("|"));
        }
        rows.append({cells.value(0).mid(2), cells.value(1)});
    }
    return rows;
}

// The problems of `all` ("browser: text") that docs/troubleshooting.md does
// not give, with the advice it gives for them.
inline QStringList undocumented(const QStringList &all)
{
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> list;
        for (const auto &[problem, advice] : documentedProblems()) {
            QString pattern = QRegularExpression::escape(problem + u' ' + advice);
            pattern.replace(QRegularExpression(QStringLiteral(R"(\\\{\w+\\\})")),
                            QStringLiteral(".+"));
            list.append(QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$'),
                                           QRegularExpression::DotMatchesEverythingOption));
        }
        return list;
    }();
    QStringList missing;
    for (const QString &problem : all) {
        const QString text = problem.mid(problem.indexOf(QStringLiteral(": ")) + 2);
        if (std::none_of(patterns.begin(), patterns.end(), [&text](const QRegularExpression &p) {
                return p.match(text).hasMatch();
            })) {
            missing.append(text);
        }
    }
    return patterns.isEmpty() ? QStringList{QStringLiteral("no docs/troubleshooting.md")} : missing;
}

} // namespace TestSupport
