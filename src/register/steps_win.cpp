#include "register/steps.h"

#include <string>

#include <windows.h>

// On Windows the steps are keys under HKEY_CURRENT_USER; nothing is made
// on disk, and nothing is noted.

namespace {

// The key's path under HKEY_CURRENT_USER, as the registry functions take it.
std::wstring subkey(const QString &key)
{
    return key.section(QLatin1Char('\\'), 1).toStdWString();
}

} // namespace

// Read with the registry's own functions: QSettings would make the key it
// reads.
QString keyValue(const QString &key)
{
    wchar_t value[4096];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, subkey(key).c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &size)
        != ERROR_SUCCESS) {
        return {};
    }
    return QString::fromWCharArray(value);
}

namespace {

bool setKeyValue(const QString &key, const QString &value)
{
    const std::wstring text = value.toStdWString();
    return RegSetKeyValueW(HKEY_CURRENT_USER, subkey(key).c_str(), nullptr, REG_SZ, text.c_str(),
                           DWORD((text.size() + 1) * sizeof(wchar_t)))
           == ERROR_SUCCESS;
}

} // namespace

bool carryOutStep(const step::SetKey &step, Made &)
{
    if (!setKeyValue(step.key, step.value)) {
        printLine(stderr, QStringLiteral("failed: cannot write %1").arg(step.key));
        return false;
    }
    printLine(stdout, QStringLiteral("wrote %1").arg(step.key));
    return true;
}

bool carryOutStep(const step::RemoveKey &step, Made &)
{
    // The key itself, as registering made it: QSettings would leave it
    // behind empty.
    const LSTATUS deleted = RegDeleteKeyW(HKEY_CURRENT_USER, subkey(step.key).c_str());
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
        printLine(stderr, QStringLiteral("failed: cannot remove %1").arg(step.key));
        return false;
    }
    printLine(stdout, QStringLiteral("removed %1").arg(step.key));
    return true;
}

namespace {

bool unplanned()
{
    printLine(stderr, QStringLiteral("failed: a step that Windows' registration never plans"));
    return false;
}

} // namespace

bool carryOutStep(const step::Write &, Made &)
{
    return unplanned();
}
bool carryOutStep(const step::Link &, Made &)
{
    return unplanned();
}
bool carryOutStep(const step::Remove &, Made &)
{
    return unplanned();
}
bool carryOutStep(const step::Unlink &, Made &)
{
    return unplanned();
}
bool carryOutStep(const step::RemoveFolder &, Made &)
{
    return unplanned();
}
bool carryOutStep(const step::AllowFlatpakSpawn &, Made &)
{
    return unplanned();
}

bool noteBeforeMaking(const Plan &, Made *)
{
    return true;
}

bool noteMade(const Plan &, const Made &, const Made &)
{
    return true;
}
