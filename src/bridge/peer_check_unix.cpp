#include "bridge/peer_check.h"

#include <QLocalSocket>

#include <cerrno>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

PeerCheck checkPeer(const QLocalSocket &socket)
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
    return peer == geteuid() || peer == 0 ? PeerCheck::Trusted : PeerCheck::Untrusted;
}
