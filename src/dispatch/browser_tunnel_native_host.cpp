#include "dispatch/browser_tunnel_native_host.h"

#include "bridge/client_service_channel.h"
#include "protocol/native_messaging.h"

#include <QCoreApplication>
#include <QJsonArray>

namespace {

QJsonObject payloadOf(const QJsonObject &request)
{
    return request.value(QLatin1String("payload")).toObject();
}

QString sessionIdOf(const QJsonObject &request)
{
    return payloadOf(request).value(QLatin1String("browserSessionId")).toString();
}

} // namespace

BrowserTunnelNativeHost::BrowserTunnelNativeHost(QObject *parent) : QObject(parent) {}

QJsonObject BrowserTunnelNativeHost::handleMessage(const QJsonObject &request)
{
    const QString id = request.value(QLatin1String("id")).toString();
    const QJsonObject response = dispatch(id, request);
    if (fitsNativeMessage(response)) {
        return response;
    }
    // A browser closes the port on a frame over 1 MiB, and every request
    // queued behind this one would go with it: say so instead. When even
    // that does not fit, the id is what is too long; the extension matches
    // responses by their order on the port.
    const QString tooLarge = QStringLiteral("Native response too large");
    const QJsonObject refusal = makeResponse(id, false, {}, tooLarge);
    return fitsNativeMessage(refusal) ? refusal : makeResponse({}, false, {}, tooLarge);
}

// Read by tests/packaging/command_table.py as well: keep each entry in this
// form, {"name", &BrowserTunnelNativeHost::handler, reachesClient}.
const BrowserTunnelNativeHost::Command BrowserTunnelNativeHost::commandTable[] = {
    {"ping", &BrowserTunnelNativeHost::ping, false},
    {"hello", &BrowserTunnelNativeHost::hello, true},
    {"startBrowserTunnel", &BrowserTunnelNativeHost::startTunnel, true},
    {"getBrowserTunnelStatus", &BrowserTunnelNativeHost::tunnelStatus, true},
    {"stopBrowserTunnel", &BrowserTunnelNativeHost::stopTunnel, false},
};

const BrowserTunnelNativeHost::Command *BrowserTunnelNativeHost::findCommand(const QString &name)
{
    for (const Command &command : commandTable) {
        if (name == QLatin1String(command.name)) {
            return &command;
        }
    }
    return nullptr;
}

QJsonObject BrowserTunnelNativeHost::dispatch(const QString &id, const QJsonObject &request)
{
    // value() and not operator[]: on a non-const object operator[] inserts
    // the key it is asked for.
    const QString command = request.value(QLatin1String("command")).toString();

    if (id.isEmpty() || command.isEmpty()) {
        return makeResponse(id, false, {}, QStringLiteral("Invalid native message"));
    }
    if (const Command *entry = findCommand(command)) {
        return (this->*entry->handler)(id, request);
    }
    return makeResponse(id, false, {}, QStringLiteral("Unsupported native command"));
}

bool BrowserTunnelNativeHost::contactsClient(const QJsonObject &request)
{
    const Command *entry = findCommand(request.value(QLatin1String("command")).toString());
    return entry && entry->reachesClient;
}

QStringList BrowserTunnelNativeHost::commandNames()
{
    QStringList names;
    for (const Command &command : commandTable) {
        names.append(QLatin1String(command.name));
    }
    return names;
}

QJsonObject BrowserTunnelNativeHost::makeResponse(const QString &id, bool ok,
                                                  const QJsonObject &result,
                                                  const QString &error) const
{
    QJsonObject response{{QLatin1String("id"), id}, {QLatin1String("ok"), ok}};
    if (ok) {
        response.insert(QLatin1String("result"), result);
    } else {
        response.insert(QLatin1String("error"), error);
    }
    return response;
}

QJsonObject BrowserTunnelNativeHost::ping(const QString &id, const QJsonObject &)
{
    return makeResponse(id, true, {}, {});
}

QJsonObject BrowserTunnelNativeHost::hello(const QString &id, const QJsonObject &)
{
    // One probe serves both flags; nothing is remembered for the next hello.
    const bool available = probeClientService();
    const QJsonObject result{
        {QLatin1String("available"), available},
        {QLatin1String("version"), QCoreApplication::applicationVersion()},
        {QLatin1String("browserTunnelSupported"), available},
        {QLatin1String("protocols"),
         QJsonArray{QStringLiteral("awg31"), QStringLiteral("wireguard"),
                    QStringLiteral("vless-reality")}},
    };
    return makeResponse(id, true, result, {});
}

QJsonObject BrowserTunnelNativeHost::startTunnel(const QString &id, const QJsonObject &request)
{
    // A successful start passes the client's reply on whole; a failed one
    // only its error text. The session is recorded only when that reply
    // can reach the browser.
    const QJsonObject started = m_service.start(payloadOf(request), [&](const QJsonObject &reply) {
        return fitsNativeMessage(makeResponse(id, true, reply, {}));
    });
    return makeResponse(id, started.value(QLatin1String("ok")).toBool(false), started,
                        started.value(QLatin1String("error")).toString());
}

QJsonObject BrowserTunnelNativeHost::tunnelStatus(const QString &id, const QJsonObject &request)
{
    return makeResponse(id, true, m_service.status(sessionIdOf(request)), {});
}

QJsonObject BrowserTunnelNativeHost::stopTunnel(const QString &id, const QJsonObject &request)
{
    return makeResponse(id, true, m_service.stop(sessionIdOf(request)), {});
}
