#pragma once

#include "bridge/peer_check.h"

#include <QString>

class QLocalSocket;

// The host's own check of who serves the endpoint, made for the account
// whose setup the doctor examines, and the name of the serving account
// where it can be told.
PeerCheck checkClientFor(const QLocalSocket &socket, QString *account);
