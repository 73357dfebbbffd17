#include "register/plan.h"

#include "register/steps.h"

#include <QFile>

#include <type_traits>

void printLine(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

namespace {

bool speak(const step::Say &step)
{
    printLine(stdout, step.text);
    return true;
}

bool speak(const step::Warn &step)
{
    printLine(stderr, QStringLiteral("ostrel-browser-tunnel-register: ") + step.text);
    return true;
}

bool speak(const step::Fail &step)
{
    printLine(stderr, QStringLiteral("failed: ") + step.text);
    return false;
}

// What a dry run says of one step: what carrying it out would do.
QString wouldDo(const Action &action)
{
    struct Say
    {
        QString operator()(const step::Write &step)
        {
            return QStringLiteral("would write ") + step.path;
        }
        QString operator()(const step::Link &step)
        {
            return QStringLiteral("would link %1 to %2")
                .arg(step.path, QFile::decodeName(step.target));
        }
        QString operator()(const step::Remove &step)
        {
            return QStringLiteral("would remove ") + step.path;
        }
        QString operator()(const step::Unlink &step)
        {
            return QStringLiteral("would remove ") + step.path;
        }
        QString operator()(const step::RemoveFolder &step)
        {
            return QStringLiteral("would remove the folder %1, where empty").arg(step.path);
        }
        QString operator()(const step::AllowFlatpakSpawn &step)
        {
            return QStringLiteral("would run flatpak override --user "
                                  "--talk-name=org.freedesktop.Flatpak ")
                   + step.application;
        }
        QString operator()(const step::SetKey &step)
        {
            return QStringLiteral("would write ") + step.key;
        }
        QString operator()(const step::RemoveKey &step)
        {
            return QStringLiteral("would remove ") + step.key;
        }
        QString operator()(const step::Say &step) { return step.text; }
        QString operator()(const step::Warn &step)
        {
            return QStringLiteral("ostrel-browser-tunnel-register: ") + step.text;
        }
        QString operator()(const step::Fail &step)
        {
            return QStringLiteral("failed: ") + step.text;
        }
    };
    return std::visit(Say(), action);
}

// Whether a plan makes anything: only then is the record noted first.
bool makesSomething(const Plan &plan)
{
    for (const Step &step : plan.steps) {
        if (std::holds_alternative<step::Write>(step.action)
            || std::holds_alternative<step::Link>(step.action)) {
            return true;
        }
    }
    return false;
}

} // namespace

QStringList describe(const Plan &plan)
{
    QStringList lines;
    for (const Step &step : plan.steps) {
        lines.append(wouldDo(step.action));
    }
    return lines;
}

int carryOut(const Plan &plan, bool dryRun)
{
    if (dryRun) {
        // Only the speaking steps can fail: the rest say what they would do.
        int status = 0;
        for (const Step &step : plan.steps) {
            const bool toStderr = std::holds_alternative<step::Warn>(step.action)
                                  || std::holds_alternative<step::Fail>(step.action);
            printLine(toStderr ? stderr : stdout, wouldDo(step.action));
            status = std::holds_alternative<step::Fail>(step.action) ? 1 : status;
        }
        std::fflush(stdout);
        return status;
    }
    const bool noting = makesSomething(plan);
    Made before;
    if (noting && !noteBeforeMaking(plan, &before)) {
        std::fflush(stdout);
        return 1;
    }
    int status = 0;
    bool previousDone = true;
    Made made;
    for (const Step &step : plan.steps) {
        if (step.needsPrevious && !previousDone) {
            continue; // stays not done, for any step that needs this one
        }
        const bool done = std::visit(
            [&](const auto &action) {
                using Kind = std::decay_t<decltype(action)>;
                if constexpr (
                    std::is_same_v<
                        Kind,
                        step::
                            Say> || std::is_same_v<Kind, step::Warn> || std::is_same_v<Kind, step::Fail>) {
                    return speak(action);
                } else {
                    return carryOutStep(action, made);
                }
            },
            step.action);
        status = done ? status : 1;
        previousDone = done;
        if (!done && step.required) {
            break;
        }
    }
    if (noting && !noteMade(plan, before, made)) {
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
