#pragma once

#include "bridge/browser_tunnel_service.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

// Turns one request from the browser extension into exactly one response.
// Requests carry "id", "command" and "payload"; responses carry "id", "ok"
// and either "result" or "error".
class BrowserTunnelNativeHost : public QObject
{
    Q_OBJECT

public:
    explicit BrowserTunnelNativeHost(QObject *parent = nullptr);

    // Never fails: every request, however malformed, gets a response, and
    // never one larger than a browser accepts.
    QJsonObject handleMessage(const QJsonObject &request);

    QJsonObject makeResponse(const QString &id, bool ok, const QJsonObject &result,
                             const QString &error) const;

    // Whether handling `request` may contact the client application: "hello"
    // probes it, and the start and status commands talk to it.
    static bool contactsClient(const QJsonObject &request);

private:
    // The response to a request whose id has been read, before its size is
    // checked.
    QJsonObject dispatch(const QString &id, const QJsonObject &request);

    // "hello": whether the Ostrel Client can be reached now, our version and
    // the tunnel protocols we announce.
    QJsonObject hello(const QString &id) const;

    // Serves the tunnel commands and keeps the table of started sessions
    // for as long as this host lives.
    BrowserTunnelService m_service;
};
