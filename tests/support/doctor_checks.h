#pragma once

// What every test of the doctor checks of what the doctor printed, on each
// platform: that each report matches its schema (kept here for the test
// doctor_report_schema) and that each problem is in
// docs/troubleshooting.md. The including test defines OSTREL_SOURCE_DIR.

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

// The problems of `all` ("browser: text") that docs/troubleshooting.md does
// not give: each of its table's first cells is a pattern, its italic words
// standing for anything, followed by the advice.
inline QStringList undocumented(const QStringList &all)
{
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> list;
        const QByteArray page =
            readFile(QStringLiteral(OSTREL_SOURCE_DIR "/docs/troubleshooting.md"));
        for (const QByteArray &line : page.split('\n')) {
            if (!line.startsWith("| ") || line.startsWith("| Problem")
                || line.startsWith("| ---")) {
                continue;
            }
            QString cell = QString::fromUtf8(line.mid(2, line.indexOf(" | ") - 2));
            cell.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                .replace(QStringLiteral("&gt;"), QStringLiteral(">"));
            QString pattern = QRegularExpression::escape(cell);
            pattern.replace(QRegularExpression(QStringLiteral(R"(\\\*[^*]+?\\\*)")),
                            QStringLiteral(".+"));
            list.append(QRegularExpression(QLatin1Char('^') + pattern + QStringLiteral("( |$)")));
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
