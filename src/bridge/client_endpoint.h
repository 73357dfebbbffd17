#pragma once

#include "ostrel_names.h"

#include <QString>

#include <optional>

class QLocalSocket;

// The Ostrel Client's local endpoint: where it is, reaching it within a
// given time, and who serves it. The host reaches the client through this
// alone, and the doctor checks the client the same way. Each platform's
// part is in a file of its own (client_endpoint_unix.cpp,
// client_endpoint_win.cpp).

// Resolved by QLocalSocket: on Unix a socket file in the temporary directory
// (TMPDIR), on Windows a named pipe.
inline constexpr char BrowserTunnelServerName[] = OSTREL_ENDPOINT_NAME;

// How long a probe waits for the endpoint to accept.
constexpr int ProbeConnectTimeoutMs = 400;

// Where this process looks for the endpoint, whether or not anything serves
// it: on Unix the socket file in its TMPDIR, so that a process with another
// TMPDIR looks elsewhere; on Windows the named pipe, the same for every
// process.
QString clientEndpointPath();
bool endpointFollowsTmpdir();

enum class PeerCheck
{
    Trusted,
    Untrusted,
    // The peer closed the connection before its identity could be read.
    // Nothing has been sent, so nothing is at stake: it only left early.
    Gone,
};

// Connects `socket` to the endpoint and checks who serves it (checkPeer);
// nothing when no server accepted within `connectTimeoutMs`. Nothing is
// sent.
std::optional<PeerCheck> connectToClient(QLocalSocket &socket, int connectTimeoutMs,
                                         QString *account = nullptr);

// Whether the process serving the connected endpoint may receive our
// secrets: on Unix it must run as our own user, or as root with its socket
// bound at the very path we connected to (not reached through a link); on
// Windows the pipe must belong to our own user, LocalSystem or the
// Administrators group.
// A peer whose identity cannot be read for any other reason is not trusted.
// Where `account` is given, it receives the name of the account that serves
// the endpoint (only the doctor asks: the host never looks up an account).
PeerCheck checkPeer(const QLocalSocket &socket, QString *account = nullptr);
