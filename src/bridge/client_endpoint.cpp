#include "bridge/client_endpoint.h"

#include <QLocalSocket>

std::optional<PeerCheck> connectToClient(QLocalSocket &socket, int connectTimeoutMs,
                                         QString *account)
{
    // Who serves the endpoint is checked before anything is sent: the
    // account token must never reach a process of another user who got to
    // the name first.
    socket.connectToServer(QLatin1String(BrowserTunnelServerName), QIODeviceBase::ReadWrite);
    if (!socket.waitForConnected(connectTimeoutMs)) {
        return std::nullopt;
    }
    return checkPeer(socket, account);
}
