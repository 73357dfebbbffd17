#include "doctor/report.h"

#include <QJsonArray>
#include <QJsonValue>

#include <iterator>

namespace {

// Each state as both writers name it, in the order of ClientState.
constexpr QLatin1String stateNames[] = {
    QLatin1String("running"),
    QLatin1String("absent"),
    QLatin1String("foreign"),
};
static_assert(std::size(stateNames) == int(ClientState::Foreign) + 1);

QLatin1String stateName(ClientState state)
{
    return stateNames[int(state)];
}

// --- JSON ----------------------------------------------------------------
// Written through QJsonObject, which sorts the keys: readers and the
// documents see them in that order.

QJsonArray problemsJson(const QList<ProblemReport> &problems)
{
    QJsonArray sentences;
    for (const ProblemReport &problem : problems) {
        sentences.append(problem.sentence());
    }
    return sentences;
}

QJsonArray extensionsJson(const QList<ExtensionReport> &extensions)
{
    QJsonArray list;
    for (const ExtensionReport &extension : extensions) {
        list.append(QJsonObject{{QStringLiteral("id"), extension.id},
                                {QStringLiteral("name"), extension.name},
                                {QStringLiteral("profile"), extension.profile},
                                {QStringLiteral("unpacked"), extension.unpacked.isEmpty()
                                                                 ? QJsonValue(QJsonValue::Null)
                                                                 : QJsonValue(extension.unpacked)},
                                {QStringLiteral("allowed"), extension.allowed}});
    }
    return list;
}

QJsonObject browserJson(const BrowserReport &browser)
{
    QJsonObject json{{QStringLiteral("browser"), browser.browser},
                     {QStringLiteral("installed"), browser.installed},
                     {QStringLiteral("running"), browser.running},
                     {QStringLiteral("manifest"),
                      browser.manifest.isEmpty() ? QJsonValue::Null : QJsonValue(browser.manifest)},
                     {QStringLiteral("hostResponds"), browser.hostResponds},
                     {QStringLiteral("problems"), problemsJson(browser.problems)}};
    if (browser.installed || browser.running) {
        json.insert(QStringLiteral("foldersRead"), QJsonArray::fromStringList(browser.foldersRead));
        json.insert(QStringLiteral("profiles"), QJsonArray::fromStringList(browser.profiles));
        json.insert(QStringLiteral("extensions"), extensionsJson(browser.extensions));
    }
    if (!browser.startsHostsThrough.isEmpty()) {
        json.insert(QStringLiteral("startsHostsThrough"), browser.startsHostsThrough);
    }
    if (browser.hostResponds) {
        json.insert(QStringLiteral("hostVersion"), browser.hostVersion);
    }
    if (!browser.confinement.isEmpty()) {
        json.insert(QStringLiteral("confinement"), browser.confinement);
    }
    if (!browser.notes.isEmpty()) {
        json.insert(QStringLiteral("notes"), problemsJson(browser.notes));
    }
    return json;
}

QJsonObject clientJson(const ClientReport &client)
{
    return {{QStringLiteral("endpoint"), client.endpoint},
            {QStringLiteral("state"), stateName(client.state)},
            {QStringLiteral("account"), client.state == ClientState::Foreign
                                            ? QJsonValue(client.account)
                                            : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("problems"), problemsJson(client.problems)}};
}

// --- Text ----------------------------------------------------------------

// Every string of the report may hold what others wrote: a process's
// environment, a manifest's fields, a path, a host's answer. None may
// reach the terminal as it is: an escape sequence, a line feed forging
// a line of the report's own, or a control that turns text around.
QString shown(const QString &outside)
{
    QString text;
    text.reserve(outside.size());
    for (const QChar c : outside) {
        const char16_t u = c.unicode();
        if (u == u'\n') {
            text += QStringLiteral("\\n");
        } else if (u == u'\t') {
            text += QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) {
            text += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else if ((u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) || u == 0x2028
                   || u == 0x2029) {
            // Bidirectional controls reorder what follows them, and the
            // line and paragraph separators end a line on some terminals:
            // either could make the report say what it does not.
            text += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            text += c;
        }
    }
    return text;
}

QString problemsText(const QList<ProblemReport> &problems,
                     QLatin1String kind = QLatin1String("problem"))
{
    QString text;
    for (const ProblemReport &problem : problems) {
        text += QStringLiteral("  ") + kind + QStringLiteral(": ") + shown(problem.sentence())
                + QLatin1Char('\n');
    }
    return text;
}

// The profiles read, and each extension they list that asks for native
// messaging, where there are such.
QString extensionsText(const BrowserReport &browser)
{
    QString text;
    QStringList profiles;
    for (const QString &profile : browser.profiles) {
        profiles.append(shown(profile));
    }
    if (!profiles.isEmpty()) {
        text += QStringLiteral("  profiles read: ") + profiles.join(QStringLiteral(", "))
                + QLatin1Char('\n');
    }
    for (const ExtensionReport &extension : browser.extensions) {
        text += QStringLiteral("  extension: ") + shown(extension.id);
        if (!extension.name.isEmpty()) {
            text += QStringLiteral(" (") + shown(extension.name) + u')';
        }
        text += QStringLiteral(" in ") + shown(extension.profile);
        if (!extension.unpacked.isEmpty()) {
            text += QStringLiteral(", unpacked from ") + shown(extension.unpacked);
        }
        text += extension.allowed            ? QStringLiteral(": allowed by the manifest\n")
                : browser.manifest.isEmpty() ? QStringLiteral(": no manifest to allow it\n")
                                             : QStringLiteral(": not allowed by the manifest\n");
    }
    return text;
}

QString browserText(const BrowserReport &browser)
{
    QString text = shown(browser.browser);
    if (!browser.installed && !browser.running) {
        return text + QStringLiteral(": not installed\n");
    }
    text += browser.running ? QStringLiteral(" (running):\n") : QStringLiteral(":\n");
    QStringList read;
    for (const QString &folder : browser.foldersRead) {
        read.append(shown(folder));
    }
    text += QStringLiteral("  looks in: ") + read.join(QStringLiteral(", ")) + QLatin1Char('\n');
    if (!browser.startsHostsThrough.isEmpty()) {
        text += QStringLiteral("  starts hosts through: ") + shown(browser.startsHostsThrough)
                + QStringLiteral(" (no right to run programs outside its sandbox needed)\n");
    }
    text += QStringLiteral("  manifest: ")
            + (browser.manifest.isEmpty() ? QStringLiteral("none") : shown(browser.manifest))
            + QLatin1Char('\n');
    if (browser.hostResponds) {
        text += QStringLiteral("  host: answers, version ") + shown(browser.hostVersion)
                + QLatin1Char('\n');
    }
    if (!browser.confinement.isEmpty()) {
        text += QStringLiteral("  confined: ") + shown(browser.confinement) + QLatin1Char('\n');
    }
    return text + extensionsText(browser) + problemsText(browser.problems)
           + problemsText(browser.notes, QLatin1String("note"));
}

QString clientText(const ClientReport &client)
{
    return QStringLiteral("Ostrel Client: ") + stateName(client.state) + QStringLiteral(" (")
           + shown(client.endpoint) + QStringLiteral(")\n") + problemsText(client.problems);
}

// --- The verdict ---------------------------------------------------------

// One problem, and whose it is as the verdict names it: a browser's name,
// the client's, or none for one of no one browser.
struct OwnedProblem
{
    QString owner;
    ProblemReport problem;
};

// Every problem in the report's order, the first the one to mend first:
// those of no one browser, each browser's, then the client's.
QList<OwnedProblem> everyProblem(const DoctorReport &report)
{
    QList<OwnedProblem> all;
    for (const ProblemReport &problem : report.problems) {
        all.append({{}, problem});
    }
    for (const BrowserReport &browser : report.browsers) {
        for (const ProblemReport &problem : browser.problems) {
            all.append({browser.browser, problem});
        }
    }
    if (report.client) {
        for (const ProblemReport &problem : report.client->problems) {
            all.append({QStringLiteral("Ostrel Client"), problem});
        }
    }
    return all;
}

bool examined(const BrowserReport &browser)
{
    return browser.installed || browser.running;
}

// What was checked, where nothing was found wrong.
QString checkedText(const DoctorReport &report)
{
    QStringList names;
    for (const BrowserReport &browser : report.browsers) {
        if (!examined(browser)) {
            continue;
        }
        const qsizetype profiles = browser.profiles.size();
        names.append(shown(browser.browser)
                     + (profiles == 0   ? QString()
                        : profiles == 1 ? QStringLiteral(" (1 profile read)")
                                        : QStringLiteral(" (%1 profiles read)").arg(profiles)));
    }
    if (report.client) {
        names.append(QStringLiteral("the Ostrel Client"));
    }
    QString text = names.isEmpty() ? QStringLiteral("nothing") : names.takeLast();
    if (!names.isEmpty()) {
        text = names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + text;
    }
    if (!report.client) {
        text += QStringLiteral("; not the Ostrel Client (--no-client)");
    }
    return QStringLiteral("Checked: ") + text + QStringLiteral(".\n");
}

// The verdict the text report begins with: how many problems, one line
// each, and what to do first; or that there are none, and what was
// checked.
QString verdictText(const DoctorReport &report)
{
    const QList<OwnedProblem> problems = everyProblem(report);
    if (problems.isEmpty()) {
        return QStringLiteral("Verdict: no problem found.\n") + checkedText(report)
               + QLatin1Char('\n');
    }
    QString text = problems.size() == 1
                       ? QStringLiteral("Verdict: 1 problem.\n")
                       : QStringLiteral("Verdict: %1 problems.\n").arg(problems.size());
    for (const OwnedProblem &owned : problems) {
        text += QStringLiteral("  ")
                + (owned.owner.isEmpty() ? QString() : shown(owned.owner) + QStringLiteral(": "))
                + shown(owned.problem.text) + QLatin1Char('\n');
    }
    return text + QStringLiteral("Do first: ") + shown(problems.first().problem.advice)
           + QStringLiteral("\n\n");
}

QJsonObject verdictJson(const DoctorReport &report)
{
    const QList<OwnedProblem> problems = everyProblem(report);
    QStringList checked;
    for (const BrowserReport &browser : report.browsers) {
        if (examined(browser)) {
            checked.append(browser.browser);
        }
    }
    return {{QStringLiteral("problemCount"), int(problems.size())},
            {QStringLiteral("doFirst"), problems.isEmpty()
                                            ? QJsonValue(QJsonValue::Null)
                                            : QJsonValue(problems.first().problem.advice)},
            {QStringLiteral("browsersChecked"), QJsonArray::fromStringList(checked)}};
}

} // namespace

bool hasProblems(const DoctorReport &report)
{
    return !everyProblem(report).isEmpty();
}

QJsonObject reportJson(const DoctorReport &report)
{
    QJsonArray browsers;
    for (const BrowserReport &browser : report.browsers) {
        browsers.append(browserJson(browser));
    }
    return {{QStringLiteral("reportVersion"), ReportVersion},
            {QStringLiteral("browsers"), browsers},
            {QStringLiteral("client"),
             report.client ? QJsonValue(clientJson(*report.client)) : QJsonValue()},
            {QStringLiteral("problems"), problemsJson(report.problems)},
            {QStringLiteral("verdict"), verdictJson(report)}};
}

QString describe(const DoctorReport &report, bool all)
{
    QString text = verdictText(report);
    for (const ProblemReport &problem : report.problems) {
        text += QStringLiteral("problem: ") + shown(problem.sentence()) + QLatin1Char('\n');
    }
    for (const BrowserReport &browser : report.browsers) {
        if (all || browser.installed || browser.running) {
            text += browserText(browser);
        }
    }
    if (report.client) { // left out with --no-client
        text += clientText(*report.client);
    }
    return text;
}
