#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The permissions a portal keeps for the user, as the permission store
// (xdg-permission-store) writes them: one file a table, in
// $XDG_DATA_HOME/flatpak/db, a GVariant database. Its root table holds a
// table "main", which maps each id to a value of type (va{sas}): data of
// the portal's own, and for each application the permissions it has.
// Only that one lookup is read here, every offset checked against the
// bytes there are: a file the store did not write is unreadable, never
// read past its end.

struct StoredPermission
{
    bool readable = false;
    QString why;             // where not readable, what is wrong with it
    bool found = false;      // whether the id has permissions for the application
    QStringList permissions; // those permissions
};

// The permissions of `application` for `id` in the table file `table`.
StoredPermission storedPermission(const QByteArray &table, const QString &id,
                                  const QString &application);
