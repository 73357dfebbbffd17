#include "doctor/permission_store.h"

#include <QList>

#include <optional>

namespace {

// The layout of a GVariant database (gvdb-format.h of GLib's gvdb): a
// header, then hash tables whose items point at keys and values by
// offsets from the start of the file, little-endian.
constexpr qint64 HeaderSize = 24;
constexpr qint64 ItemSize = 24;
constexpr quint32 Signature0 = 0x72615647; // "GVar"
constexpr quint32 Signature1 = 0x746e6169; // "iant"
constexpr quint32 NoParent = 0xffffffff;
constexpr int MaxKeyDepth = 64;
const QByteArray entryType = QByteArrayLiteral("(va{sas})");

// Bytes [start, end) of the file.
struct Span
{
    qint64 start = 0;
    qint64 end = 0;
    qint64 size() const { return end - start; }
};

struct Item
{
    quint32 parent = NoParent;
    Span key;      // its own part of the key; the parent's comes first
    char type = 0; // 'v' a value, 'H' a table
    Span value;
};

class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}
    bool has(qint64 at, qint64 length) const
    {
        return at >= 0 && length >= 0 && at <= m_bytes.size() && length <= m_bytes.size() - at;
    }
    bool has(const Span &span) const
    {
        return span.start <= span.end && has(span.start, span.size());
    }
    // A little-endian number of `size` bytes (1, 2 or 4) at `at`, which
    // the caller has checked.
    quint32 number(qint64 at, int size) const
    {
        quint32 value = 0;
        for (int i = size - 1; i >= 0; --i) {
            value = value << 8 | uchar(m_bytes.at(at + i));
        }
        return value;
    }
    QByteArray bytes(const Span &span) const { return m_bytes.mid(span.start, span.size()); }
    // The same without a copy: a table's items may all name one long key.
    QByteArrayView view(const Span &span) const
    {
        return QByteArrayView(m_bytes).sliced(span.start, span.size());
    }
    char at(qint64 offset) const { return m_bytes.at(offset); }

private:
    const QByteArray &m_bytes;
};

// The items of the hash table at `table`: its header, its Bloom filter
// and buckets, which a full scan needs not, then its items.
std::optional<QList<Item>> items(const Reader &file, const Span &table)
{
    if (!file.has(table) || table.size() < 8) {
        return std::nullopt;
    }
    const qint64 bloomWords = file.number(table.start, 4) & ((1u << 27) - 1);
    const qint64 buckets = file.number(table.start + 4, 4);
    const qint64 first = table.start + 8 + 4 * bloomWords + 4 * buckets;
    if (first > table.end || (table.end - first) % ItemSize != 0) {
        return std::nullopt;
    }
    QList<Item> list;
    for (qint64 at = first; at < table.end; at += ItemSize) {
        Item item;
        item.parent = file.number(at + 4, 4);
        const Span key{file.number(at + 8, 4),
                       qint64(file.number(at + 8, 4)) + file.number(at + 12, 2)};
        item.type = file.at(at + 14);
        item.value = {file.number(at + 16, 4), file.number(at + 20, 4)};
        if (!file.has(key) || !file.has(item.value)) {
            return std::nullopt;
        }
        item.key = key;
        list.append(item);
    }
    return list;
}

// Whether the whole key of `item`, its parents' parts first, is `key`;
// none where its chain of parents is damaged. Matched from the end, part
// by part, so that no whole key is put together: a table that is not the
// store's may chain long parts into keys of megabytes, item after item.
std::optional<bool> hasKey(const Reader &file, const QList<Item> &list, const Item &item,
                           QByteArrayView key)
{
    bool same = key.endsWith(file.view(item.key));
    qsizetype left = key.size() - item.key.size();
    quint32 parent = item.parent;
    for (int depth = 0; parent != NoParent; ++depth) {
        if (parent >= quint32(list.size()) || depth == MaxKeyDepth) {
            return std::nullopt;
        }
        const Span &part = list.at(parent).key;
        same = same && left >= part.size() && key.first(left).endsWith(file.view(part));
        left -= part.size();
        parent = list.at(parent).parent;
    }
    return same && left == 0;
}

// The item of `list` whose whole key is `key`.
std::optional<Item> lookup(const Reader &file, const QList<Item> &list, const QByteArray &key)
{
    for (const Item &item : list) {
        const std::optional<bool> found = hasKey(file, list, item, key);
        if (!found) {
            return std::nullopt;
        }
        if (*found) {
            return item;
        }
    }
    return std::nullopt;
}

// GVariant's framing offsets are as wide as the container needs.
int offsetSize(qint64 size)
{
    return size > 0xffff ? 4 : size > 0xff ? 2 : 1;
}

// The elements of an array of variable-size elements aligned to 1 byte
// (strings, and {sas}): their ends are listed after them.
std::optional<QList<Span>> elements(const Reader &file, const Span &array)
{
    QList<Span> list;
    if (array.size() == 0) {
        return list;
    }
    const int width = offsetSize(array.size());
    if (array.size() < width) {
        return std::nullopt;
    }
    const qint64 lastEnd = file.number(array.end - width, width);
    if (lastEnd > array.size() || (array.size() - lastEnd) % width != 0
        || array.size() == lastEnd) {
        return std::nullopt;
    }
    qint64 start = 0;
    for (qint64 at = array.start + lastEnd; at < array.end; at += width) {
        const qint64 end = file.number(at, width);
        if (end < start || end > lastEnd) {
            return std::nullopt;
        }
        list.append({array.start + start, array.start + end});
        start = end;
    }
    return list;
}

// A string: its bytes, ended by its one NUL.
std::optional<QByteArray> string(const Reader &file, const Span &span)
{
    const QByteArray bytes = file.bytes(span);
    if (bytes.isEmpty() || bytes.indexOf('\0') != bytes.size() - 1) {
        return std::nullopt;
    }
    return bytes.chopped(1);
}

// A dictionary entry {sas}: the key, its end listed last, then the array.
std::optional<std::pair<QByteArray, Span>> entry(const Reader &file, const Span &span)
{
    const int width = offsetSize(span.size());
    if (span.size() <= width) {
        return std::nullopt;
    }
    const qint64 keyEnd = file.number(span.end - width, width);
    if (keyEnd > span.size() - width) {
        return std::nullopt;
    }
    const std::optional<QByteArray> key = string(file, {span.start, span.start + keyEnd});
    if (!key) {
        return std::nullopt;
    }
    return std::pair{*key, Span{span.start + keyEnd, span.end - width}};
}

// The a{sas} of a stored (va{sas}), itself stored as a variant: the
// value's bytes, a NUL, and its type.
std::optional<Span> permissionsOf(const Reader &file, const Span &value)
{
    const QByteArray bytes = file.bytes(value);
    const qsizetype nul = bytes.lastIndexOf('\0');
    if (nul < 0 || bytes.mid(nul + 1) != entryType) {
        return std::nullopt;
    }
    // The tuple: the data (a variant, 8-aligned from the start), then the
    // array, and the data's end, which is all it lists.
    const Span tuple{value.start, value.start + nul};
    const int width = offsetSize(tuple.size());
    if (tuple.size() < width) {
        return std::nullopt;
    }
    const qint64 dataEnd = file.number(tuple.end - width, width);
    if (dataEnd > tuple.size() - width) {
        return std::nullopt;
    }
    return Span{tuple.start + dataEnd, tuple.end - width};
}

StoredPermission unreadable(const char *why)
{
    StoredPermission permission;
    permission.why = QString::fromLatin1(why);
    return permission;
}

// The value the table "main" holds for `id`, as a span of the file, where
// it holds one (`present`).
std::optional<Span> mainValue(const Reader &file, const QByteArray &id, bool &present,
                              StoredPermission &result)
{
    if (!file.has(0, HeaderSize) || file.number(0, 4) != Signature0
        || file.number(4, 4) != Signature1 || file.number(8, 4) != 0) {
        result = unreadable(
            "it does not begin as a GVariant database of this machine's byte order does");
        return std::nullopt;
    }
    const std::optional<QList<Item>> root = items(file, {file.number(16, 4), file.number(20, 4)});
    const std::optional<Item> main = root ? lookup(file, *root, "main") : std::nullopt;
    const std::optional<QList<Item>> ids =
        main && main->type == 'H' ? items(file, main->value) : std::nullopt;
    if (!ids) {
        result = unreadable("its table of ids is missing or damaged");
        return std::nullopt;
    }
    const std::optional<Item> found = lookup(file, *ids, id);
    if (found && found->type != 'v') {
        result = unreadable("the entry of the id is no value");
        return std::nullopt;
    }
    present = found.has_value();
    return found ? found->value : Span{};
}

} // namespace

StoredPermission storedPermission(const QByteArray &table, const QString &id,
                                  const QString &application)
{
    const Reader file(table);
    StoredPermission result;
    bool present = false;
    const std::optional<Span> value = mainValue(file, id.toUtf8(), present, result);
    if (!value) {
        return result;
    }
    result.readable = true;
    if (!present) {
        return result; // nothing stored for the id
    }
    const std::optional<Span> permissions = permissionsOf(file, *value);
    const std::optional<QList<Span>> applications =
        permissions ? elements(file, *permissions) : std::nullopt;
    if (!applications) {
        return unreadable("the entry of the id is damaged");
    }
    for (const Span &span : *applications) {
        const auto pair = entry(file, span);
        const std::optional<QList<Span>> strings =
            pair ? elements(file, pair->second) : std::nullopt;
        if (!strings) {
            return unreadable("the entry of the id is damaged");
        }
        if (pair->first != application.toUtf8()) {
            continue;
        }
        result.found = true;
        for (const Span &text : *strings) {
            const std::optional<QByteArray> permission = string(file, text);
            if (!permission) {
                return unreadable("the entry of the id is damaged");
            }
            result.permissions.append(QString::fromUtf8(*permission));
        }
    }
    return result;
}
