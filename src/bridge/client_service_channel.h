#pragma once

#include "bridge/client_endpoint.h"
#include "protocol/native_messaging.h"

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QString>

class QIODevice;

// The only code that talks to the Ostrel Client. Each call opens its own
// connection to the client's local endpoint and drops it before returning:
// one compact JSON line out, at most one line back.

// The most we read of a reply that has not ended its line: what a browser
// accepts from a host in one message.
constexpr qsizetype MaxClientReplyLength = MaxNativeMessageLength;

enum class ClientExchangeStatus
{
    NotConnected, // nobody (or nobody we trust) serves the endpoint
    NoReply,      // connected, but no reply data before the close or the limit
    Replied,      // `reply` holds the reply; empty when it was unusable
};

struct ClientExchange
{
    ClientExchangeStatus status = ClientExchangeStatus::NotConnected;
    QJsonObject reply;
};

// True when the endpoint accepts a connection within 400 ms from a process
// of our own user (or the system's). Nothing is sent.
bool probeClientService();

// Sends `request` as one line and reads one reply line.
ClientExchange exchangeLine(const QJsonObject &request, int connectTimeoutMs, int replyTimeoutMs);

// Reads one reply line from `device` until a line feed, the end of the data
// or `deadline`, whichever comes first. Data that the peer's close ended
// without a line feed is the line; no data at all, or a line still
// unfinished at the deadline, is NoReply. A line that is not a JSON object,
// or longer than MaxClientReplyLength, is an empty reply.
ClientExchange readClientReply(QIODevice &device, const QDeadlineTimer &deadline);
