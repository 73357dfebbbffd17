#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include "system/path_walk.h"

// One installation of the host under its prefix (Unix), laid out as
// `cmake --install` lays it out, and the registration for all users that
// links its manifests into the browsers' folders for all users.

struct Installation
{
    // `prefix` is absolute; empty: the installation the program lies in.
    explicit Installation(const QString &prefix = QString());

    QString prefix;
    QString data;  // PREFIX/share/ostrel-browser-tunnel
    QString host;  // the host the manifests name
    QString state; // where the record for all users is kept
    QString list;  // "KIND FOLDER" lines: the folders for all users to link into

    QString manifest(const QString &kind) const; // kind: chromium or firefox
    QString manifestTemplate(const QString &kind) const;
};

// The manifests of an installation that ships templates (the tarball,
// which learns its prefix only once unpacked): each written from its
// template, naming the installation's host, through the walk with
// `policy`; with `dryRun`, only said. Nothing where there are no
// templates. False, with a "failed:" line, where a template or the host
// cannot be had or a manifest cannot be written.
bool writeManifestsFromTemplates(const Installation &installation, const PathPolicy &policy,
                                 bool dryRun);

// Registering for all users (root only): links the installation's
// manifest into each folder of its list where nothing is yet, and notes
// what it made; unregistering removes the links noted that still lead to
// our manifest, then the folders noted, where empty. Returns the exit
// status.
int registerForAllUsers(const Installation &installation, bool unregister, bool dryRun);
