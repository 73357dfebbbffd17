#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include "register/plan.h"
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

// The steps that write the manifests of an installation that ships
// templates (the tarball, which learns its prefix only once unpacked):
// each from its template, naming the installation's host, read with
// `policy`. None where there are no templates; with the reason in
// `refusal`, none where a template cannot be had.
QList<Step> manifestsFromTemplatesSteps(const Installation &installation, const PathPolicy &policy,
                                        QString *refusal);

// Registering for all users (root only): the installation's manifests
// written from its templates, where it has them, and a link to its
// manifest in each folder of its list where nothing is yet, each noted in
// the installation's record; unregistering: the links the record names
// that still lead to our manifest, the record, then the folders it names,
// where empty. Only what registering for all users could have made is
// taken from the record.
Plan planForAllUsers(const Installation &installation, bool unregister);
