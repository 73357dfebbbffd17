#pragma once

#include "bridge/browser_tunnel_service.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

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

    // Whether handling `request` may contact the client application, as its
    // command's entry in the table says; false for a name the table lacks.
    static bool contactsClient(const QJsonObject &request);

    // The names of every command the host answers, in the table's order.
    static QStringList commandNames();

private:
    using Handler = QJsonObject (BrowserTunnelNativeHost::*)(const QString &id,
                                                             const QJsonObject &request);

    // One command of docs/extension-protocol.md.
    struct Command
    {
        const char *name; // matched exactly: the whole name, case and all
        Handler handler;
        bool reachesClient; // handling it probes or talks to the client application
    };

    // The one list of the commands: dispatch, contactsClient and the
    // document checks (tests/packaging/command_table.py) all read it.
    static const Command commandTable[];

    static const Command *findCommand(const QString &name);

    // The response to a request whose id has been read, before its size is
    // checked.
    QJsonObject dispatch(const QString &id, const QJsonObject &request);

    QJsonObject ping(const QString &id, const QJsonObject &request);

    // "hello": whether the Ostrel Client can be reached now, our version and
    // the tunnel protocols we announce.
    QJsonObject hello(const QString &id, const QJsonObject &request);

    // The tunnel commands, the only ones that read the payload.
    QJsonObject startTunnel(const QString &id, const QJsonObject &request);
    QJsonObject tunnelStatus(const QString &id, const QJsonObject &request);
    QJsonObject stopTunnel(const QString &id, const QJsonObject &request);

    // Serves the tunnel commands and keeps the table of started sessions
    // for as long as this host lives.
    BrowserTunnelService m_service;
};
