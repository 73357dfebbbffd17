#pragma once

class QLocalSocket;

// Whether the process serving the connected endpoint may receive our
// secrets: on Unix it must run as our own user or as root; on Windows the
// pipe must belong to our own user, LocalSystem or the Administrators group.
// A peer whose identity cannot be read is not trusted.
bool isTrustedPeer(const QLocalSocket &socket);
