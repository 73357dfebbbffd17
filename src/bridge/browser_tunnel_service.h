#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

// A browser session for which the Ostrel Client started a tunnel.
struct BrowserTunnelSession
{
    QString browserSessionId;
    QString protocol;
    quint16 port = 0;
};

// The three tunnel operations, carried out through the client channel. Each
// returns an object that states success or failure in its own keys.
class BrowserTunnelService : public QObject
{
    Q_OBJECT

public:
    explicit BrowserTunnelService(QObject *parent = nullptr);

    // Asks the client application to start a tunnel for the payload's
    // "browserSessionId", in the "country" of its "location", with its
    // "accountToken". Returns the client's reply unchanged, or an object
    // with "ok" false and the host's own "error". Holds the caller for up
    // to 52 seconds. A successful start is recorded only when `deliverable`
    // (when given) accepts the reply: a session the browser never hears of
    // must leave no trace.
    QJsonObject start(const QJsonObject &payload,
                      const std::function<bool(const QJsonObject &reply)> &deliverable = {});

    // Asks the client application for the tunnel state: "connected",
    // "protocol" and the id passed in, or only "connected" false.
    QJsonObject status(const QString &browserSessionId);

    // Forgets the session; the client application's tunnel is left alone.
    QJsonObject stop(const QString &browserSessionId);

    // The sessions whose start succeeded, by id; read-only.
    const QHash<QString, BrowserTunnelSession> &sessions() const { return m_sessions; }

private:
    QHash<QString, BrowserTunnelSession> m_sessions;
};
