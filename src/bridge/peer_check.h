#pragma once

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
