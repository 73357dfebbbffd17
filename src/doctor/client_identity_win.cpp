#include "doctor/client_identity.h"

PeerCheck checkClientFor(const QLocalSocket &socket, QString *account)
{
    // The pipe's owner is what the host checks; naming it is left for later.
    *account = QStringLiteral("another account");
    return checkPeer(socket);
}
