// Arbitrary bytes as a Flatpak application's metadata or override: read as
// a key file, and what it grants on the session bus asked of the names our
// browsers need. A file refused grants nothing.

#include "browsers/flatpak_rights.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    BusPolicyLayer layer;
    const QString why = parseBusPolicyLayer(text, &layer);
    SessionBusRights rights;
    if (why.isEmpty()) {
        rights.apply(layer);
    }
    const bool spawn = rights.mayTalkTo(QLatin1String(flatpakBusName));
    const bool proxy = rights.mayTalkTo(QLatin1String(nativeMessagingProxyBusName));
    if (!why.isEmpty() && (spawn || proxy)) {
        std::abort();
    }
    return 0;
}
