// Arbitrary bytes as the permission store's table, read for our host and
// Firefox from Snap: never past its end, and named unreadable with a reason
// wherever it is not read.

#include "doctor/permission_store.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray table(reinterpret_cast<const char *>(data), qsizetype(size));
    const StoredPermission stored = storedPermission(
        table, QStringLiteral("org.ostrel.browser_tunnel"), QStringLiteral("snap.firefox"));
    if (stored.readable != stored.why.isEmpty() || (stored.found && !stored.readable)
        || (!stored.found && !stored.permissions.isEmpty())) {
        std::abort();
    }
    return 0;
}
