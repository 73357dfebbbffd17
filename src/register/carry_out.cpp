#include "register/plan.h"

#include "register/steps.h"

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

int carryOut(const Plan &plan, bool dryRun)
{
    const bool noting = !dryRun && makesSomething(plan);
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
                    return carryOutStep(action, dryRun, made);
                }
            },
            step.action);
        status = done ? status : 1;
        previousDone = done;
    }
    if (noting && !noteMade(plan, before, made)) {
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
