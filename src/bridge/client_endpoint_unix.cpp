#include "bridge/client_endpoint.h"
#include "system/local_accounts.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Whether the server's socket is bound at exactly the path we connected to.
// A link planted in a shared folder leads elsewhere, and the server's
// address says where: read from the connection itself, after the fact, it
// cannot be swapped between a check and the connect.
bool boundAtConnectedPath(int descriptor, const QLocalSocket &socket)
{
    sockaddr_un address = {};
    socklen_t size = sizeof address;
    if (getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &size) != 0
        || address.sun_family != AF_UNIX || size <= offsetof(sockaddr_un, sun_path)) {
        return false;
    }
    const size_t pathSize = size - offsetof(sockaddr_un, sun_path);
    const QByteArray bound(address.sun_path, qsizetype(strnlen(address.sun_path, pathSize)));
    return !bound.isEmpty() && bound == QFile::encodeName(socket.fullServerName());
}

} // namespace

QString clientEndpointPath()
{
    // Qt puts a socket named without a path in the temporary folder.
    return QDir::tempPath() + QLatin1Char('/') + QLatin1String(BrowserTunnelServerName);
}

bool endpointFollowsTmpdir()
{
    return true;
}

PeerCheck checkPeer(const QLocalSocket &socket, QString *account)
{
    const int descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0) {
        return PeerCheck::Untrusted;
    }
    // The socket file lives in a directory every local user can write to,
    // so another account could have created it first.
#if defined(SO_PEERCRED)
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof credentials) {
        return PeerCheck::Untrusted;
    }
    const uid_t peer = credentials.uid;
#else
    uid_t peer = 0;
    gid_t peerGroup = 0;
    if (getpeereid(descriptor, &peer, &peerGroup) != 0) {
        return errno == ENOTCONN ? PeerCheck::Gone : PeerCheck::Untrusted;
    }
#endif
    if (account) {
        *account = accountNameOf(peer);
    }
    // Our own user's server is ours wherever the path led. Root serves many
    // sockets, so one of root's is the client application only when it is
    // bound at the endpoint's own path, not reached through another
    // account's link to some other daemon.
    if (peer == geteuid()) {
        return PeerCheck::Trusted;
    }
    if (peer == 0 && boundAtConnectedPath(descriptor, socket)) {
        return PeerCheck::Trusted;
    }
    return PeerCheck::Untrusted;
}
