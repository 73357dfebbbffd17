#include "doctor/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <windows.h>

#include <tlhelp32.h>

bool takeOnExaminedAccount(QString *)
{
    // Each Windows account runs its own doctor: nothing to switch.
    return true;
}

bool examiningAsAdministrator()
{
    return false;
}

QString changeableByOthers(const QString &)
{
    return {};
}

FileRead readBoundedFile(const QString &path, qint64 limit, QByteArray *content)
{
    content->clear();
    const QFileInfo info(path);
    if (!info.exists()) {
        return FileRead::Missing;
    }
    if (!info.isFile()) {
        return FileRead::NotRegular;
    }
    if (info.size() > limit) {
        return FileRead::TooLarge;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return FileRead::Unreadable;
    }
    const QByteArray text = file.read(limit + 1);
    if (text.size() > limit) {
        return FileRead::TooLarge;
    }
    *content = text;
    return FileRead::Read;
}

bool somethingAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

struct HostRun::Group
{
    HANDLE job = nullptr;
};

namespace {

// Lets every thread of a process that was created suspended run.
void resumeThreads(DWORD processId)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != processId) {
            continue;
        }
        if (const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            ResumeThread(thread);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
}

} // namespace

HostRun::HostRun(QProcess &process, const QString &program, const QStringList &arguments)
    : m_process(process), m_group(std::make_unique<Group>())
{
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // The host goes into a job that kills all it holds when its last handle
    // closes. It starts suspended, so that it cannot start anything before
    // it is in the job, and runs once it is.
    m_group->job = CreateJobObjectW(nullptr, nullptr);
    if (m_group->job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(m_group->job, JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
        m_process.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments *arguments) {
                arguments->flags |= CREATE_SUSPENDED;
            });
    }
    m_process.start(program, arguments);
    const DWORD processId = DWORD(m_process.processId());
    if (m_group->job && processId != 0) {
        if (const HANDLE handle =
                OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, processId)) {
            AssignProcessToJobObject(m_group->job, handle);
            CloseHandle(handle);
        }
        resumeThreads(processId);
    }
}

HostRun::~HostRun()
{
    if (m_group->job) {
        TerminateJobObject(m_group->job, 1);
        CloseHandle(m_group->job);
    }
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QList<RunningProgram> runningPrograms(const QStringList &)
{
    return {}; // a named pipe's name does not depend on TMPDIR
}
