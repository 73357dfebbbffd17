#include "doctor/client_identity.h"

#include <pwd.h>
#include <unistd.h>

PeerCheck checkClientFor(const QLocalSocket &socket, QString *account)
{
    // The doctor already acts as the account whose setup it examines (see
    // takeOnExaminedAccount): the client must be that account's.
    uid_t peer = uid_t(-1);
    const PeerCheck check = checkPeerFor(socket, geteuid(), &peer);
    const passwd *owner = peer == uid_t(-1) ? nullptr : getpwuid(peer);
    *account =
        owner ? QString::fromLocal8Bit(owner->pw_name) : QStringLiteral("uid %1").arg(qint64(peer));
    return check;
}
