#pragma once

#include "system/files.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The files registration writes and the doctor reads back: native
// messaging manifests, read and written with a real JSON parser and
// writer, and the one format of the wrapper through which a Flatpak
// browser runs the host outside its sandbox.

// A manifest as read from `path`: `read` says whether the file could be
// read at all; `valid` whether it then holds a JSON object.
struct ManifestRead
{
    FileRead read = FileRead::Missing;
    bool valid = false;
    QJsonObject manifest;
};
// Every manifest is parsed here, from what `read` found: `text`.
ManifestRead manifestFrom(FileRead read, const QByteArray &text);
// With `changeable`, judged as readBoundedFileJudged does, in the same walk.
ManifestRead readManifest(const QString &path, QString *changeable = nullptr);

// A manifest's text as registration writes it.
QByteArray manifestText(const QJsonObject &manifest);

// The first line after "#!/bin/sh" of every wrapper of ours: unregistering
// removes only a file that carries it.
inline constexpr char wrapperMarker[] =
    "# Runs the Ostrel Browser Tunnel host outside the Flatpak sandbox.";

// A wrapper that runs `host` outside the sandbox through flatpak-spawn,
// with the arguments the browser gives it.
QByteArray wrapperText(const QString &host);

// Whether `text` is a wrapper of ours: our marker as a whole line among its
// first three.
bool isOurWrapper(const QByteArray &text);

// The host a wrapper of ours runs; empty where `text` is no such wrapper.
QString hostOfWrapper(const QByteArray &text);
