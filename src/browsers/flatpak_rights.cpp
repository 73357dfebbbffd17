#include "browsers/flatpak_rights.h"

#include "browsers/browser_table.h"
#include "system/account.h"
#include "system/files.h"

#include <QProcessEnvironment>

#include <algorithm>
#include <optional>

namespace {

// One key file as GLib reads it: each group's keys and their raw values,
// the last of a key winning and a group named twice read as one.
using Group = QHash<QString, QByteArray>;
using KeyFile = QHash<QString, Group>;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A group header "[name]", spaces allowed after it; its name holds no
// bracket and no control character.
bool groupName(const QByteArray &line, QString *name)
{
    if (!line.startsWith('[')) {
        return false;
    }
    const qsizetype close = line.indexOf(']');
    if (close < 0) {
        return false;
    }
    for (qsizetype i = close + 1; i < line.size(); ++i) {
        if (line.at(i) != ' ' && line.at(i) != '\t') {
            return false;
        }
    }
    const QByteArray inside = line.mid(1, close - 1);
    const bool plain = std::none_of(inside.begin(), inside.end(),
                                    [](char c) { return uchar(c) < 0x20 || c == '['; });
    *name = QString::fromUtf8(inside);
    return plain && !inside.isEmpty();
}

// A key as GLib takes one: a name without brackets, perhaps followed by
// a locale in brackets.
bool isKeyName(const QByteArray &key)
{
    const qsizetype open = key.indexOf('[');
    const QByteArray name = open < 0 ? key : key.left(open);
    if (name.isEmpty() || name.contains(']') || name.endsWith(' ')) {
        return false;
    }
    if (open < 0) {
        return true;
    }
    const QByteArray locale = key.mid(open + 1);
    return locale.endsWith(']') && !locale.chopped(1).contains('[')
           && !locale.chopped(1).contains(']');
}

// Why `text` is no key file; empty where it is one, then in `file`.
QString parseKeyFile(const QByteArray &text, KeyFile *file)
{
    if (QString::fromUtf8(text).toUtf8() != text) {
        return QStringLiteral("it is not valid UTF-8");
    }
    std::optional<QString> group; // the group the lines so far are in
    int number = 0;
    for (QByteArray line : text.split('\n')) {
        ++number;
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        qsizetype start = 0;
        while (start < line.size() && isSpace(line.at(start))) {
            ++start;
        }
        line = line.mid(start);
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        QString name;
        if (groupName(line, &name)) {
            (*file)[name]; // a group without keys is there too
            group = name;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (line.startsWith('[') || equals <= 0) {
            return QStringLiteral("line %1 is not a group, a key or a comment").arg(number);
        }
        if (!group) {
            return QStringLiteral("line %1 is a key before any group").arg(number);
        }
        const QByteArray key = line.left(equals).trimmed();
        if (!isKeyName(key)) {
            return QStringLiteral("line %1 has no valid key").arg(number);
        }
        QByteArray value = line.mid(equals + 1);
        value = value.mid(
            std::distance(value.cbegin(), std::find_if_not(value.cbegin(), value.cend(), isSpace)));
        (*file)[*group].insert(QString::fromUtf8(key), value);
    }
    return {};
}

// A value's escapes undone; the pieces of a list split at ";" (kept as
// "\;"). False where an escape is one GLib refuses.
bool unescaped(const QByteArray &raw, bool list, QList<QByteArray> *pieces)
{
    QByteArray piece;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (list && c == ';') {
            pieces->append(piece);
            piece.clear();
            continue;
        }
        if (c != '\\') {
            piece.append(c);
            continue;
        }
        if (++i == raw.size()) {
            return false;
        }
        static const QHash<char, char> escapes{
            {'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};
        if (escapes.contains(raw.at(i))) {
            piece.append(escapes.value(raw.at(i)));
        } else if (list && raw.at(i) == ';') {
            piece.append(';');
        } else {
            return false;
        }
    }
    if (!piece.isEmpty() || !list) {
        pieces->append(piece);
    }
    return true;
}

// A bus name flatpak takes in [Session Bus Policy]: a well-known name,
// or one ending in ".*" that stands for the names below it.
bool isBusName(QString name)
{
    if (name.endsWith(QLatin1String(".*"))) {
        name.chop(2);
    }
    if (name.isEmpty() || name.size() > 255) {
        return false;
    }
    const QStringList elements = name.split(u'.');
    if (elements.size() < 2) {
        return false;
    }
    // ASCII alone: QChar's digits and letters take in every script's.
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    for (const QString &element : elements) {
        if (element.isEmpty() || digit(element.front())) {
            return false;
        }
        for (const QChar c : element) {
            if (!(digit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'
                  || c == u'-')) {
                return false;
            }
        }
    }
    return true;
}

const QHash<QByteArray, BusPolicy> &policyNames()
{
    static const QHash<QByteArray, BusPolicy> names{{"none", BusPolicy::None},
                                                    {"see", BusPolicy::See},
                                                    {"talk", BusPolicy::Talk},
                                                    {"own", BusPolicy::Own}};
    return names;
}

QString readSessionBusPolicy(const Group &group, BusPolicyLayer *layer)
{
    QStringList keys = group.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString &key : std::as_const(keys)) {
        if (!isBusName(key)) {
            return QStringLiteral("\"%1\" in [Session Bus Policy] is no bus name").arg(key);
        }
        QList<QByteArray> value;
        // A value flatpak cannot read or does not know sets nothing.
        if (unescaped(group.value(key), false, &value) && policyNames().contains(value.value(0))) {
            layer->names.append({key, policyNames().value(value.value(0))});
        }
    }
    return {};
}

// The account's installation and the system's, as flatpak finds them.
QStringList installations(const QString &root)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString user = environment.value(QStringLiteral("FLATPAK_USER_DIR"));
    if (user.isEmpty()) {
        QString data = environment.value(QStringLiteral("XDG_DATA_HOME"));
        if (data.isEmpty()) {
            data = homeFolder() + QStringLiteral("/.local/share");
        }
        user = data + QStringLiteral("/flatpak");
    }
    QString system = environment.value(QStringLiteral("FLATPAK_SYSTEM_DIR"));
    if (system.isEmpty()) {
        system = QStringLiteral("/var/lib/flatpak");
    }
    return {user, root + system};
}

QString whyUnread(FileRead read)
{
    const QString reason = fileReadReason(read);
    return reason.isEmpty() ? QStringLiteral("it cannot be read") : reason;
}

// Applies the file at `path`. An override flatpak cannot load, there or
// not, it takes as none; one it loads and cannot parse stops it. Root,
// for itself, reads none that another account could have changed, or put
// there: what it says is not root's to go by.
bool applyFile(const QString &path, bool optional, FlatpakRights &rights)
{
    QByteArray text;
    QString changeable;
    const FileRead read = actingAsAdministrator()
                              ? readBoundedFileJudged(path, MaxReadFileLength, &text, &changeable)
                              : readBoundedFile(path, MaxReadFileLength, &text);
    if (!changeable.isEmpty()) {
        rights.unread = path;
        rights.why = changeable;
        return false;
    }
    if (optional && read != FileRead::Read && read != FileRead::TooLarge) {
        return true;
    }
    BusPolicyLayer layer;
    const QString why =
        read == FileRead::Read ? parseBusPolicyLayer(text, &layer) : whyUnread(read);
    if (!why.isEmpty()) {
        rights.unread = path;
        rights.why = why;
        return false;
    }
    rights.rights.apply(layer);
    return true;
}

} // namespace

QString parseBusPolicyLayer(const QByteArray &text, BusPolicyLayer *layer)
{
    KeyFile file;
    if (const QString why = parseKeyFile(text, &file); !why.isEmpty()) {
        return why;
    }
    const auto context = file.constFind(QStringLiteral("Context"));
    if (context != file.constEnd() && context->contains(QStringLiteral("sockets"))) {
        QList<QByteArray> sockets;
        if (!unescaped(context->value(QStringLiteral("sockets")), true, &sockets)) {
            return QStringLiteral("its [Context] sockets cannot be read");
        }
        for (const QByteArray &socket : std::as_const(sockets)) {
            if (socket == "session-bus") {
                layer->fullBus = BusPolicyLayer::FullBus::Granted;
            } else if (socket == "!session-bus") {
                layer->fullBus = BusPolicyLayer::FullBus::Taken;
            }
        }
    }
    const auto policy = file.constFind(QStringLiteral("Session Bus Policy"));
    return policy == file.constEnd() ? QString() : readSessionBusPolicy(*policy, layer);
}

void SessionBusRights::apply(const BusPolicyLayer &layer)
{
    if (layer.fullBus != BusPolicyLayer::FullBus::Unsaid) {
        fullBus = layer.fullBus == BusPolicyLayer::FullBus::Granted;
    }
    for (const auto &[name, policy] : layer.names) {
        names.insert(name, policy);
    }
}

bool SessionBusRights::mayTalkTo(const QString &name) const
{
    if (fullBus) {
        return true;
    }
    for (auto entry = names.constBegin(); entry != names.constEnd(); ++entry) {
        const QString &key = entry.key();
        const bool below = key.endsWith(QLatin1String(".*"))
                           && (name.startsWith(key.chopped(1)) || name == key.chopped(2));
        if ((key == name || below) && entry.value() >= BusPolicy::Talk) {
            return true;
        }
    }
    return false;
}

FlatpakRights readFlatpakRights(const QString &id, const QString &root)
{
    FlatpakRights rights;
    const QStringList folders = installations(root);
    QString installation;
    for (const QString &folder : folders) {
        const QString metadata =
            folder + QStringLiteral("/app/") + id + QStringLiteral("/current/active/metadata");
        if (somethingAt(metadata)) {
            installation = folder;
            break;
        }
        rights.lookedFor.append(metadata);
    }
    if (installation.isEmpty()) {
        return rights;
    }
    rights.found = true;
    rights.lookedFor.clear();
    rights.userInstallation = installation == folders.at(0);
    QList<QPair<QString, bool>> files{
        {installation + QStringLiteral("/app/") + id + QStringLiteral("/current/active/metadata"),
         false}};
    // The system's first, so that the account's have the last word.
    const QStringList layers = rights.userInstallation ? QStringList{folders.at(0)}
                                                       : QStringList{folders.at(1), folders.at(0)};
    for (const QString &folder : std::as_const(layers)) {
        files.append({folder + QStringLiteral("/overrides/global"), true});
        files.append({folder + QStringLiteral("/overrides/") + id, true});
    }
    for (const auto &[path, optional] : std::as_const(files)) {
        if (!applyFile(path, optional, rights)) {
            rights.rights = {}; // what the layers before said is not what holds
            break;
        }
    }
    return rights;
}
