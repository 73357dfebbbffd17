#pragma once

#include <QtGlobal>

class QLocalSocket;

enum class PeerCheck
{
    Trusted,
    Untrusted,
    // The peer closed the connection before its identity could be read.
    // Nothing has been sent, so nothing is at stake: it only left early.
    Gone,
};

// Whether the process serving the connected endpoint may receive our
// secrets: on Unix it must run as our own user, or as root with its socket
// bound at the very path we connected to (not reached through a link); on
// Windows the pipe must belong to our own user, LocalSystem or the
// Administrators group.
// A peer whose identity cannot be read for any other reason is not trusted.
PeerCheck checkPeer(const QLocalSocket &socket);

#ifdef Q_OS_UNIX
#include <sys/types.h>

// The same check made on behalf of `user` rather than of ourselves (the
// doctor, run through sudo, checks for the user who ran it). When `peer` is
// given, it receives the serving account's id, where that could be read.
PeerCheck checkPeerFor(const QLocalSocket &socket, uid_t user, uid_t *peer = nullptr);
#endif
