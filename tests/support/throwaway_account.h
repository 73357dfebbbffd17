#pragma once

// An account of the machine's made for one test and removed with it: what
// another user, hostile or not, can do beside a program that root runs.
// Unix, and only as root, with useradd and setpriv.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

class ThrowawayAccount
{
public:
    ThrowawayAccount() = default;
    ~ThrowawayAccount()
    {
        // The test ends the account's processes it started before this:
        // userdel refuses an account that still runs one.
        if (!m_name.isEmpty()) {
            QProcess::execute(QStringLiteral("userdel"), {m_name});
        }
    }
    ThrowawayAccount(const ThrowawayAccount &) = delete;
    ThrowawayAccount &operator=(const ThrowawayAccount &) = delete;

    // Why an account cannot be made here; empty where it can.
    static QString unavailable()
    {
        if (::geteuid() != 0) {
            return QStringLiteral("needs root, to make an account");
        }
        for (const char *tool : {"useradd", "userdel", "setpriv"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
                return QStringLiteral("needs %1").arg(QLatin1String(tool));
            }
        }
        return {};
    }

    // Makes an account named for `tag` and a random word, its home at
    // `home` (rwxr-xr-x, as homes often are).
    bool make(const QString &tag, const QString &home)
    {
        // Not the pid: a test in a process namespace of its own has the
        // same small pid as every other such test running beside it.
        const QString name =
            QStringLiteral("ostrel-%1-%2")
                .arg(tag)
                .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        if (QProcess::execute(QStringLiteral("useradd"),
                              {QStringLiteral("--create-home"), QStringLiteral("--home-dir"), home,
                               QStringLiteral("--shell"), QStringLiteral("/bin/sh"), name})
            != 0) {
            return false;
        }
        m_name = name;
        m_home = home;
        struct stat info;
        if (::stat(QFile::encodeName(home).constData(), &info) != 0 || info.st_uid == 0) {
            return false;
        }
        m_uid = info.st_uid;
        m_gid = info.st_gid;
        return ::chmod(QFile::encodeName(home).constData(), 0755) == 0;
    }

    QString name() const { return m_name; }
    QString home() const { return m_home; }
    QString path(const QString &below) const { return m_home + u'/' + below; }
    uid_t uid() const { return m_uid; }

    // The command prefix that runs a program as the account, with its own
    // group alone.
    QStringList launcher() const
    {
        return {QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups")};
    }

    // Runs `script` with sh as the account, in its home; true where it
    // succeeded.
    bool run(const QString &script) const
    {
        QProcess shell;
        shell.setWorkingDirectory(m_home);
        const QStringList command =
            launcher() + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-ec"), script};
        shell.start(command.first(), command.mid(1));
        return shell.waitForFinished(60000) && shell.exitStatus() == QProcess::NormalExit
               && shell.exitCode() == 0;
    }

private:
    QString m_name;
    QString m_home;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

} // namespace TestSupport
