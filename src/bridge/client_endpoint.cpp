#include "bridge/client_endpoint.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

namespace {

// How long to wait before trying again when the client's accept queue is
// full: short beside every connect limit, long enough that the retries cost
// next to no CPU.
constexpr qint64 BusyEndpointPauseMs = 10;

} // namespace

std::optional<PeerCheck> connectToClient(QLocalSocket &socket, int connectTimeoutMs,
                                         QString *account)
{
    // Who serves the endpoint is checked before anything is sent: the
    // account token must never reach a process of another user who got to
    // the name first.
    const QDeadlineTimer deadline(connectTimeoutMs);
    socket.connectToServer(QLatin1String(BrowserTunnelServerName), QIODeviceBase::ReadWrite);
    // The connect either succeeds or fails at once, except when the client's
    // accept queue is full: then the socket stays connecting. Qt's
    // waitForConnected would retry it without pause until the limit (its
    // poll wakes at once on a socket that is not connected yet), using a
    // whole core. So the attempt is dropped and made afresh after a pause.
    while (socket.state() == QLocalSocket::ConnectingState && !deadline.hasExpired()) {
        socket.abort();
        QThread::msleep(static_cast<unsigned long>(
            std::clamp<qint64>(deadline.remainingTime(), 0, BusyEndpointPauseMs)));
        socket.connectToServer(QLatin1String(BrowserTunnelServerName), QIODeviceBase::ReadWrite);
    }
    if (socket.state() != QLocalSocket::ConnectedState) {
        socket.abort();
        return std::nullopt;
    }
    return checkPeer(socket, account);
}
