#include "doctor/client_identity.h"

#include <QByteArray>

#include <pwd.h>
#include <unistd.h>

PeerCheck checkClientFor(const QLocalSocket &socket, QString *account)
{
    uid_t user = geteuid();
    const QByteArray sudoUser = qgetenv("SUDO_USER");
    if (user == 0 && !sudoUser.isEmpty()) {
        if (const passwd *entry = getpwnam(sudoUser.constData())) {
            user = entry->pw_uid;
        }
    }
    uid_t peer = uid_t(-1);
    const PeerCheck check = checkPeerFor(socket, user, &peer);
    const passwd *owner = peer == uid_t(-1) ? nullptr : getpwuid(peer);
    *account =
        owner ? QString::fromLocal8Bit(owner->pw_name) : QStringLiteral("uid %1").arg(qint64(peer));
    return check;
}
