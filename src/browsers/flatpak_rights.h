#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What a Flatpak application may do on the session bus, settled as flatpak
// settles it each time it starts the application: the installed
// application's own metadata, then the overrides over it, each file a key
// file whose [Context] sockets and [Session Bus Policy] say what it grants
// or takes away. The doctor asks it whether our wrapper can run the host
// outside the sandbox, and the register program whether it must ask for
// that right: both read it here, the same way.

// The bus names our Flatpak browsers need: flatpak-spawn --host asks the
// first to start the host, the browser asks the second's proxy to.
inline constexpr char flatpakBusName[] = "org.freedesktop.Flatpak";
inline constexpr char nativeMessagingProxyBusName[] = "org.freedesktop.NativeMessagingProxy";

// A name's policy, each granting what the one before it does.
enum class BusPolicy
{
    None,
    See,
    Talk,
    Own,
};

// What one key file says of the session bus.
struct BusPolicyLayer
{
    // [Context] sockets: session-bus (the whole bus, unfiltered) granted,
    // taken away with "!", or not said.
    enum class FullBus
    {
        Unsaid,
        Granted,
        Taken,
    };
    FullBus fullBus = FullBus::Unsaid;
    // [Session Bus Policy], a name (or "prefix.*") and its policy, in the
    // file's order; values flatpak does not know are left out, as it
    // leaves them out.
    QList<QPair<QString, BusPolicy>> names;
};

// The layer `text` holds; empty, or why flatpak refuses the whole file
// (it then starts the application not at all): not a key file as GLib
// reads one, or a [Session Bus Policy] key that is no bus name.
QString parseBusPolicyLayer(const QByteArray &text, BusPolicyLayer *layer);

// The layers, merged in the order they were applied: a later file's word
// on the whole bus, and on each name, replaces an earlier one's.
struct SessionBusRights
{
    bool fullBus = false;
    QHash<QString, BusPolicy> names;

    void apply(const BusPolicyLayer &layer);
    // Whether it may call `name`: the whole bus, or the highest policy of
    // the entries that match it (itself, or a "prefix.*" above it), as the
    // bus proxy that filters the sandbox's bus takes them.
    bool mayTalkTo(const QString &name) const;
};

// An application's rights as read, or why they could not be.
struct FlatpakRights
{
    bool found = false;            // its metadata is in one of the installations
    bool userInstallation = false; // that one is the account's own
    QStringList lookedFor;         // the metadata files looked for, where none was found
    QString unread;                // a file of them that could not be read, where one
    QString why;                   // what was wrong with it
    SessionBusRights rights;       // none, where a file was not read
};

// The rights of the installed application `id`: the account's installation
// (FLATPAK_USER_DIR, else $XDG_DATA_HOME/flatpak) where it holds the
// application, else the system's (FLATPAK_SYSTEM_DIR, else
// /var/lib/flatpak, under `root`). The system's overrides, global then the
// application's, apply only to an application installed for the system;
// the account's, global then the application's, to both.
FlatpakRights readFlatpakRights(const QString &id, const QString &root);
