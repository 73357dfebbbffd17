#include "bridge/client_service_channel.h"

#include "bridge/client_endpoint.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <optional>

namespace {

// How long to pause after a wait that failed while the peer is still there.
constexpr qint64 FalseWakePauseMs = 10;

// Whether the other end may still send: a local socket until it has left
// the connected state or seen its peer's close; any other device (a test's)
// while it is open.
bool peerStillConnected(const QIODevice &device)
{
    if (const auto *socket = qobject_cast<const QLocalSocket *>(&device)) {
        return socket->state() == QLocalSocket::ConnectedState
               && socket->error() != QLocalSocket::PeerClosedError;
    }
    return device.isOpen();
}

// Takes what is buffered onto `line`, never more than one byte past the
// cap, however much the peer sends. Only what is buffered is read: once
// the peer has closed, a local socket stays open while its inner socket
// does not, and reading past the buffer would print a warning.
void takeBuffered(QIODevice &device, QByteArray &line)
{
    const qint64 available = device.bytesAvailable();
    if (available > 0) {
        line += device.read(std::min<qint64>(available, MaxClientReplyLength + 1 - line.size()));
    }
}

// What waiting for more of the reply came to.
enum class Wait
{
    More,    // more may be buffered: read again
    Closed,  // the peer has closed: what arrived with the close is the last
    Expired, // the limit passed
};

// Waits, within the limit, for more of the reply or the peer's close.
Wait waitForMore(QIODevice &device, const QDeadlineTimer &deadline)
{
    const qint64 remaining = deadline.remainingTime();
    if (remaining == 0) {
        return Wait::Expired;
    }
    if (device.waitForReadyRead(static_cast<int>(remaining))) {
        return Wait::More;
    }
    if (deadline.hasExpired()) {
        return Wait::Expired;
    }
    // A false wait is not proof of a close. On Windows QLocalSocket's
    // wait gives up at once, without waiting, whenever its pipe reader
    // has no read queued at that moment (Qt's qlocalsocket_win.cpp: the
    // poller's "waitForClose"), and leaves the socket's state to tell
    // whether the pipe really closed. Only a socket that has left the
    // connected state, or seen its peer close, has been closed;
    // otherwise wait again, pausing briefly so that a wait that keeps
    // failing at once does not spin.
    //
    // Under Wine a wait also ends early, for a reason no caller can
    // mend: Qt queues every read after the first from a thread-pool
    // thread, Windows cancels the I/O a thread started when that thread
    // exits, and Wine retires an idle pool thread some five seconds
    // after its last work (error 995, ERROR_OPERATION_ABORTED, seen
    // here). Qt then closes the socket, which has left the connected
    // state by the time we look. The first read, queued from this
    // thread, is never cancelled so.
    if (!peerStillConnected(device)) {
        return Wait::Closed;
    }
    QThread::msleep(static_cast<unsigned long>(
        std::clamp<qint64>(deadline.remainingTime(), 0, FalseWakePauseMs)));
    return Wait::More;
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
        takeBuffered(device, line);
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
        // Everything buffered has been taken: wait for more. A line the
        // peer was still writing when the limit passed is no reply at all;
        // one it ended by closing is the reply, and one more round takes
        // whatever arrived with the close.
        const Wait wait = waitForMore(device, deadline);
        if (wait == Wait::Expired) {
            return {ClientExchangeStatus::NoReply, {}};
        }
        lastRound = wait == Wait::Closed;
    }

    if (line.isEmpty()) {
        return {ClientExchangeStatus::NoReply, {}};
    }
    // Parsed as the browser's messages are, so that the client's strings
    // reach the browser as the client sent them.
    ClientExchange exchange{ClientExchangeStatus::Replied, {}};
    parseJsonObject(line, exchange.reply);
    return exchange;
}
