#include "bridge/client_service_channel.h"

#include "bridge/peer_check.h"

#include <QJsonDocument>
#include <QLocalSocket>

#include <algorithm>
#include <optional>

namespace {

QString serverName()
{
    return QString::fromLatin1(BrowserTunnelServerName);
}

// Connects and checks who serves the endpoint. The account token must never
// reach a process of another user who got to the name first.
std::optional<PeerCheck> connectToClient(QLocalSocket &socket, int connectTimeoutMs)
{
    socket.connectToServer(serverName(), QIODeviceBase::ReadWrite);
    if (!socket.waitForConnected(connectTimeoutMs)) {
        return std::nullopt;
    }
    return checkPeer(socket);
}

} // namespace

bool probeClientService()
{
    QLocalSocket socket;
    const bool reachable = connectToClient(socket, ProbeConnectTimeoutMs) == PeerCheck::Trusted;
    socket.abort();
    return reachable;
}

ClientExchange exchangeLine(const QJsonObject &request, int connectTimeoutMs, int replyTimeoutMs)
{
    QLocalSocket socket;
    const std::optional<PeerCheck> peer = connectToClient(socket, connectTimeoutMs);
    if (peer == PeerCheck::Gone) {
        // It accepted and closed before a word: the same as closing after
        // our request, whatever the race between its close and our check.
        return {ClientExchangeStatus::NoReply, {}};
    }
    if (peer != PeerCheck::Trusted) {
        return {ClientExchangeStatus::NotConnected, {}};
    }

    // The reply limit runs once, from the write; pieces arriving late do not
    // extend it. A write that did not go through shows up as NoReply.
    const QDeadlineTimer deadline(replyTimeoutMs);
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    socket.flush();
    return readClientReply(socket, deadline);
}

ClientExchange readClientReply(QIODevice &device, const QDeadlineTimer &deadline)
{
    QByteArray line;
    qsizetype searchFrom = 0;
    bool lastRound = false;
    for (;;) {
        // Never hold more than one byte past the cap, however much the peer
        // sends. Only what is buffered is read: once the peer has closed,
        // a local socket stays open while its inner socket does not, and
        // reading past the buffer would print a warning.
        const qint64 available = device.bytesAvailable();
        if (available > 0) {
            line +=
                device.read(std::min<qint64>(available, MaxClientReplyLength + 1 - line.size()));
        }
        const qsizetype lineFeed = line.indexOf('\n', searchFrom);
        if (lineFeed >= 0) {
            line.truncate(lineFeed + 1); // the first line wins
            break;
        }
        if (line.size() > MaxClientReplyLength) {
            return {ClientExchangeStatus::Replied, {}};
        }
        searchFrom = line.size();
        if (lastRound) {
            break;
        }
        // Everything buffered has been taken: wait for more. A false wait
        // means the peer closed or the limit passed. A line the peer was
        // still writing when the limit passed is no reply at all; one it
        // ended by closing is the reply, and one more round takes whatever
        // arrived with the close.
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0) {
            return {ClientExchangeStatus::NoReply, {}};
        }
        lastRound = !device.waitForReadyRead(static_cast<int>(remaining));
        if (lastRound && deadline.hasExpired()) {
            return {ClientExchangeStatus::NoReply, {}};
        }
    }

    if (line.isEmpty()) {
        return {ClientExchangeStatus::NoReply, {}};
    }
    return {ClientExchangeStatus::Replied, QJsonDocument::fromJson(line).object()};
}
