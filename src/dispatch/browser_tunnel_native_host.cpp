#include "dispatch/browser_tunnel_native_host.h"

#include "bridge/client_service_channel.h"
#include "protocol/native_messaging.h"

#include <QCoreApplication>
#include <QJsonArray>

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

QJsonObject BrowserTunnelNativeHost::dispatch(const QString &id, const QJsonObject &request)
{
    // value() and not operator[]: on a non-const object operator[] inserts
    // the key it is asked for.
    const QString command = request.value(QLatin1String("command")).toString();

    if (id.isEmpty() || command.isEmpty()) {
        return makeResponse(id, false, {}, QStringLiteral("Invalid native message"));
    }

    // Exact, case-sensitive matching on the whole name.
    if (command == QLatin1String("hello")) {
        return hello(id);
    }

    // Only the tunnel commands read the payload.
    const auto payload = [&request] { return request.value(QLatin1String("payload")).toObject(); };
    const auto sessionId = [&payload] {
        return payload().value(QLatin1String("browserSessionId")).toString();
    };
    if (command == QLatin1String("startBrowserTunnel")) {
        // A successful start passes the client's reply on whole; a failed
        // one only its error text. The session is recorded only when that
        // reply can reach the browser.
        const QJsonObject started = m_service.start(payload(), [&](const QJsonObject &reply) {
            return fitsNativeMessage(makeResponse(id, true, reply, {}));
        });
        return makeResponse(id, started.value(QLatin1String("ok")).toBool(false), started,
                            started.value(QLatin1String("error")).toString());
    }
    if (command == QLatin1String("stopBrowserTunnel")) {
        return makeResponse(id, true, m_service.stop(sessionId()), {});
    }
    if (command == QLatin1String("getBrowserTunnelStatus")) {
        return makeResponse(id, true, m_service.status(sessionId()), {});
    }
    if (command == QLatin1String("ping")) {
        return makeResponse(id, true, {}, {});
    }
    return makeResponse(id, false, {}, QStringLiteral("Unsupported native command"));
}

bool BrowserTunnelNativeHost::contactsClient(const QJsonObject &request)
{
    const QString command = request.value(QLatin1String("command")).toString();
    return command == QLatin1String("hello") || command == QLatin1String("startBrowserTunnel")
           || command == QLatin1String("getBrowserTunnelStatus");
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

QJsonObject BrowserTunnelNativeHost::hello(const QString &id) const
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
