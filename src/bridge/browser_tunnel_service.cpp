/*
 * Answers the browser's start, status and stop requests with JSON objects, asking the client
 * application through exchangeLine for the first two. A start that the client accepts and that can
 * be delivered is recorded in m_sessions under the browser's session id, and a stop removes that
 * entry. A status does not consult m_sessions: it reports what the client says at that moment.
 */
#include "bridge/browser_tunnel_service.h"

#include "bridge/client_service_channel.h"

namespace {

// Starting a tunnel may take the client application a while; a status
// question must not keep the browser waiting.
constexpr int StartConnectTimeoutMs = 2000;
// With its connect limit, a start is allowed 52 s in all, a status 2.5 s.
constexpr int StartReplyTimeoutMs = 50000;
constexpr int StatusConnectTimeoutMs = 1000;
constexpr int StatusReplyTimeoutMs = 1500;

QJsonObject failure(const QString &error)
{
    return {{QLatin1String("ok"), false}, {QLatin1String("error"), error}};
}

} // namespace

BrowserTunnelService::BrowserTunnelService(QObject *parent) : QObject(parent) {}

// Returns the client's reply whole, even one whose ok is false; failure() words only the cases in
// which no reply was obtained or asked for.
QJsonObject BrowserTunnelService::start(const QJsonObject &payload,
                                        const std::function<bool(const QJsonObject &)> &deliverable)
{
    const QString browserSessionId = payload.value(QLatin1String("browserSessionId")).toString();
    if (browserSessionId.isEmpty()) {
        return failure(QStringLiteral("Invalid browser tunnel request"));
    }

    // Location and token are passed on as they are; the client application
    // judges them.
    const QJsonObject request{
        {QLatin1String("command"), QStringLiteral("start")},
        {QLatin1String("country"), payload.value(QLatin1String("location"))
                                       .toObject()
                                       .value(QLatin1String("country"))
                                       .toString()},
        {QLatin1String("account_token"), payload.value(QLatin1String("accountToken")).toString()},
    };
    const ClientExchange exchange =
        exchangeLine(request, StartConnectTimeoutMs, StartReplyTimeoutMs);

    switch (exchange.status) {
    case ClientExchangeStatus::NotConnected:
        return failure(QStringLiteral("Start Ostrel Client before using Browser Tunnel"));
    case ClientExchangeStatus::NoReply:
        return failure(QStringLiteral("Ostrel Client did not connect in time"));
    case ClientExchangeStatus::Replied:
        break;
    }

    const QJsonObject &reply = exchange.reply;
    // A missing ok counts as false. deliverable is asked only once the client has accepted, and an
    // empty function counts as yes. If it returns false, no session is recorded, yet the reply is
    // still returned.
    if (reply.value(QLatin1String("ok")).toBool(false) && (!deliverable || deliverable(reply))) {
        // toInt() gives 0 for a missing, fractional or out-of-range port;
        // the cast keeps the low 16 bits.
        m_sessions.insert(browserSessionId,
                          {browserSessionId, reply.value(QLatin1String("protocol")).toString(),
                           static_cast<quint16>(reply.value(QLatin1String("port")).toInt(0))});
    }
    return reply;
}

QJsonObject BrowserTunnelService::status(const QString &browserSessionId)
{
    const ClientExchange exchange =
        exchangeLine({{QLatin1String("command"), QStringLiteral("status")}}, StatusConnectTimeoutMs,
                     StatusReplyTimeoutMs);
    const QJsonObject &reply = exchange.reply;
    if (exchange.status != ClientExchangeStatus::Replied
        || !reply.value(QLatin1String("ok")).toBool(false)) {
        // No connection, no reply and a refusal look alike to the caller: connected is false, with
        // no protocol or session id.
        return {{QLatin1String("connected"), false}};
    }
    // Only these keys of the client's answer reach the browser.
    return {
        {QLatin1String("connected"), reply.value(QLatin1String("connected")).toBool(false)},
        {QLatin1String("protocol"), reply.value(QLatin1String("protocol")).toString()},
        {QLatin1String("browserSessionId"), browserSessionId},
    };
}

// Sends the client nothing, and gives the same answer for an id that was not recorded.
QJsonObject BrowserTunnelService::stop(const QString &browserSessionId)
{
    m_sessions.remove(browserSessionId);
    return {{QLatin1String("stopped"), true}};
}
